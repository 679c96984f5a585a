/*
 * Collects PINs through an on-screen keyboard: a key arrives at keyPress(), which changes the byte
 * buffer of the active row and shows one asterisk per byte in its field. The constructor builds
 * the rows that the type calls for. The event filter makes the focused field active, and
 * activate() keeps field and buffer paired. After a change isPINReady_() checks the lengths and
 * the confirmation and enables OK and Enter to match. The end of the entry is reported by the
 * completed signal. Buffers are overwritten with random bytes before they are emptied or freed.
 */
#include "pin/PinWidget.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QVBoxLayout>

#include <utility>

#include "pin/VirtualKeyboard.h"

namespace NS_PinDialog {

namespace {

// Keys that act instead of typing: keyPress() compares its character with these and appends what
// is left over to the active buffer.
enum KeyCode : char { Backspace = 8, Tab = 9, Enter = 10, ClearField = 24 };

// Overwrites bytes [from, size) with random bytes through a volatile pointer, so the
// compiler cannot drop the stores before the memory is released or reused.
void litterBytes(QByteArray* buffer, int from = 0)
{
    // data() detaches a shared QByteArray, so this reaches the original bytes only while nobody
    // holds another copy of the buffer.
    volatile char* bytes = buffer->data();
    for (int i = from; i < buffer->size(); ++i)
        bytes[i] = char(QRandomGenerator::system()->generate());
}

// Emptying keeps the reserved capacity: the bytes never move to a fresh allocation
// that would leave an unwiped copy behind.
void litterAndEmpty(QByteArray* buffer)
{
    litterBytes(buffer);
    buffer->resize(0);
}

QString asterisks(const QByteArray* buffer)
{
    return QString(buffer->size(), QLatin1Char('*'));
}

}  // namespace

PinWidget::PinWidget(PinDialogType type, int minLength, QWidget* parent, QDialogButtonBox::StandardButtons buttons)
    : QWidget(parent), type_(type), minLength(minLength)
{
    // Queued connections and signal spies need these signal argument types to be known by name at
    // run time.
    qRegisterMetaType<NS_PinDialog::Login>("NS_PinDialog::Login");
    qRegisterMetaType<QDialogButtonBox::StandardButtons>("QDialogButtonBox::StandardButtons");

    invalidPINLabel = new QLabel(this);
    invalidPINLabel->setObjectName(QStringLiteral("invalidPINLabel"));
    invalidPINLabel->setStyleSheet(QStringLiteral("color: rgb(255, 0, 0);"));
    invalidPINLabel->hide();

    // The fields ignore the computer's keyboard on purpose; say so where the keys are.
    keyboardHintLabel = new QLabel(tr("Typing on the computer keyboard is off here: use the keys below."), this);
    keyboardHintLabel->setObjectName(QStringLiteral("keyboardHintLabel"));
    keyboardHintLabel->setAlignment(Qt::AlignHCenter);

    keyboard = new VirtualKeyboard(this);
    keyboard->setObjectName(QStringLiteral("keyboard"));
    connect(keyboard, &VirtualKeyboard::keyPressed, this, &PinWidget::keyPress);
    connect(keyboard, &VirtualKeyboard::keysFocused, this, &PinWidget::keyboardFocused);

    buttonBox = new QDialogButtonBox(buttons, this);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    // An unused button box is hidden, not left out, so isPINReady_() and the tab order below can
    // use it without a null test.
    if (buttons != QDialogButtonBox::NoButton)
        connect(buttonBox, &QDialogButtonBox::clicked, this, &PinWidget::standardButtonClick);
    else
        buttonBox->hide();

    // Both limits must be set before the rows are built, because createPINEnterEntity() uses them
    // for the tool tip and for the space it reserves.
    currentMaxLength = 16;
    newMaxLength = 16;

    const bool alarm = isAlarmType();
    // createPINEnterEntity() sets the member pointers through its reference parameters. A row that
    // the form lacks keeps null pointers, and the other methods tell by them which rows exist.
    auto addCurrentRow = [&](const QString& text) {
        createPINEnterEntity(text, currentLabel, currentLineEdit, currentLayout, currentPIN, currentMaxLength, false);
        currentLabel->setObjectName(QStringLiteral("currentLabel"));
        currentLineEdit->setObjectName(QStringLiteral("currentLineEdit"));
    };
    // The PIN and its confirmation share one limit and one tool tip rule, so what fits the first
    // field also fits the second.
    auto addNewRows = [&](const QString& newText, const QString& confirmText) {
        createPINEnterEntity(newText, newLabel, newLineEdit, newLayout, newPINBuffer, newMaxLength, alarm);
        newLabel->setObjectName(QStringLiteral("newLabel"));
        newLineEdit->setObjectName(QStringLiteral("newLineEdit"));
        createPINEnterEntity(confirmText, confirmLabel, confirmLineEdit, confirmLayout, confirmPIN, newMaxLength,
                             alarm);
        confirmLabel->setObjectName(QStringLiteral("confirmLabel"));
        confirmLineEdit->setObjectName(QStringLiteral("confirmLineEdit"));
    };

    switch (type) {
    case UserPINEnter:
        addCurrentRow(tr("User PIN"));
        break;
    case AdminPINEnter:
        addCurrentRow(tr("Administrator PIN"));
        break;
    case UserPINSet:
        addNewRows(tr("User PIN"), tr("User PIN confirmation"));
        break;
    case AdminPINSet:
        addNewRows(tr("Administrator PIN"), tr("Administrator PIN confirmation"));
        break;
    case UserPINResetByAdmin:
        addCurrentRow(tr("Current administrator PIN"));
        addNewRows(tr("New user PIN"), tr("New user PIN confirmation"));
        break;
    case UserPINResetByUser:
        addCurrentRow(tr("Current user PIN"));
        addNewRows(tr("New user PIN"), tr("New user PIN confirmation"));
        break;
    case UserPINResetByAdminOrUser:
        loginLabel = new QLabel(tr("Login"), this);
        loginLabel->setObjectName(QStringLiteral("loginLabel"));
        loginComboBox = new QComboBox(this);
        loginComboBox->setObjectName(QStringLiteral("loginComboBox"));
        // login() reads this data, not the index or the translated text, so the order of the items
        // can change without changing its answer.
        loginComboBox->addItem(tr("administrator"), QVariant::fromValue(Administrator));
        loginComboBox->addItem(tr("user"), QVariant::fromValue(User));
        loginComboBox->setToolTip(tr("Select login"));
        loginComboBox->installEventFilter(this);
        loginLabel->setBuddy(loginComboBox);
        loginLayout = new QHBoxLayout;
        loginLayout->addWidget(loginLabel, 0, Qt::AlignRight);
        loginLayout->addWidget(loginComboBox, 0, Qt::AlignLeft);
        // The label stays empty until loginChange() names the PIN that belongs to the chosen
        // login.
        addCurrentRow(QString());
        addNewRows(tr("New user PIN"), tr("New user PIN confirmation"));
        break;
    case AdminPINReset:
        addCurrentRow(tr("Current administrator PIN"));
        addNewRows(tr("New administrator PIN"), tr("New administrator PIN confirmation"));
        break;
    case AlarmPINSet:
        addNewRows(tr("Alarm PIN"), tr("Alarm PIN confirmation"));
        break;
    case AlarmPINReset:
        addCurrentRow(tr("User PIN"));
        addNewRows(tr("Alarm PIN"), tr("Alarm PIN confirmation"));
        break;
    }

    // This must follow the switch, since loginChange() needs the current row. The first item added
    // is already current, so setCurrentIndex(0) changes nothing and sends no signal; the direct
    // call fills in the label.
    if (loginComboBox) {
        connect(loginComboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &PinWidget::loginChange);
        loginComboBox->setCurrentIndex(0);
        loginChange(0);
        comboBoxStyleSheet = loginComboBox->styleSheet();
    }

    auto* layout = new QVBoxLayout(this);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    for (QHBoxLayout* row : {loginLayout, currentLayout, newLayout, confirmLayout})
        if (row)
            layout->addLayout(row);
    layout->addSpacing(10);
    layout->addWidget(buttonBox, 0, Qt::AlignHCenter);
    layout->addWidget(invalidPINLabel, 0, Qt::AlignRight);
    layout->addSpacing(20);
    layout->addWidget(keyboardHintLabel, 0, Qt::AlignHCenter);
    layout->addWidget(keyboard, 0, Qt::AlignHCenter);

    // The fields are built alike, so the style of one serves for all. It is saved before
    // activate() puts the focused style on a field.
    if (QLineEdit* first = currentLineEdit ? currentLineEdit : newLineEdit)
        lineEditStyleSheet = first->styleSheet();

    // Tab goes through the fields, then into the keyboard, then to the buttons.
    QWidget* previous = loginComboBox;
    for (QLineEdit* row : rows()) {
        if (previous)
            setTabOrder(previous, row);
        previous = row;
    }
    setTabOrder(previous, keyboard);
    previous = keyboard;
    for (QAbstractButton* button : buttonBox->buttons()) {
        setTabOrder(previous, button);
        previous = button;
    }
    for (QLineEdit* row : rows())
        describeCount(row);

    // Sets OK and Enter for the still empty entry. The signal goes out before a creator can
    // connect to it, so the starting state has to be read from isPINReady().
    isPINReady_();
}

PinWidget::~PinWidget()
{
    // The buffers are plain heap objects without a Qt parent, so they are deleted here, after
    // their bytes have been overwritten.
    litterAndClearPINBytesArrays();
    delete currentPIN;
    delete newPINBuffer;
    delete confirmPIN;
}

void PinWidget::createPINEnterEntity(const QString& text, QLabel*& label, QLineEdit*& lineEdit, QHBoxLayout*& layout,
                                     QByteArray*& buffer, int maxLength, bool alarmRow)
{
    label = new QLabel(text, this);
    lineEdit = new QLineEdit(this);
    // Read-only keeps the computer's keyboard from changing the text. The field holds asterisks
    // and never the PIN, so the buffer is the one place to read the entry from.
    lineEdit->setReadOnly(true);
    lineEdit->setEchoMode(QLineEdit::Password);
    lineEdit->setToolTip(text + toolTipSuffix(maxLength, alarmRow));
    label->setBuddy(lineEdit);
    // The filter sees the focus come and go, which is how a row becomes the target of the
    // on-screen keys.
    lineEdit->installEventFilter(this);
    connect(lineEdit, &QLineEdit::selectionChanged, this, &PinWidget::lineEditDeselet);

    layout = new QHBoxLayout;
    layout->addWidget(label, 0, Qt::AlignRight);
    layout->addWidget(lineEdit, 0, Qt::AlignLeft);

    buffer = new QByteArray;
    // keyPress() stops at maxLength, so 16 characters fit into these 17 bytes and append() never
    // has to move them to a new allocation.
    buffer->reserve(maxLength + 1);
}

QString PinWidget::toolTipSuffix(int maxLength, bool alarmRow) const
{
    // A negative limit means that side has none and is left out. An alarm row with limits 4 and 16
    // gives " (not set or min. 4 and max. 16 characters)".
    const QString notSet = alarmRow ? tr("not set or ", "alarm code not set or ") : QString();
    if (minLength >= 0 && maxLength >= 0)
        return tr(" (%1min. %2%3")
            .arg(notSet, QString::number(minLength), tr(" and max. %1 characters)").arg(maxLength));
    if (minLength >= 0)
        return tr(" (%1min. %2%3").arg(notSet, QString::number(minLength), tr(" characters)."));
    if (maxLength >= 0)
        return tr(" (%1max. %2 characters)").arg(notSet, QString::number(maxLength));
    return QStringLiteral(".");
}

bool PinWidget::isAlarmType() const
{
    return type_ == AlarmPINSet || type_ == AlarmPINReset;
}

Login PinWidget::login() const
{
    // Tells whose PIN the form is about; for a change this is the PIN that authorises it.
    // UserPINResetByAdmin therefore gives Administrator, while AlarmPINReset falls to User because
    // its current row asks for the user PIN.
    switch (type_) {
    case AdminPINEnter:
    case AdminPINSet:
    case UserPINResetByAdmin:
    case AdminPINReset:
        return Administrator;
    case UserPINResetByAdminOrUser: {
        const QVariant data = loginComboBox->currentData();
        return data.canConvert<Login>() ? data.value<Login>() : Administrator;
    }
    default:
        return User;
    }
}

bool PinWidget::isPINReady() const
{
    // A form with only the current row is ready once this length is reached. Where new rows exist
    // too, both parts must pass.
    if (currentPIN && currentPIN->size() < minLength)
        return false;
    if (!newPINBuffer)
        return true;
    const bool confirmed = !confirmPIN || *newPINBuffer == *confirmPIN;
    if (isAlarmType()) {
        // An empty alarm PIN means the device keeps no alarm PIN.
        const int required = (newPINBuffer->isEmpty() && confirmPIN && confirmPIN->isEmpty()) ? 0 : minLength;
        return newPINBuffer->size() >= required && confirmed;
    }
    return newPINBuffer->size() >= minLength && confirmed;
}

void PinWidget::isPINReady_()
{
    // The one place where readiness reaches the OK button, the Enter key and the signal. Call it
    // after a buffer changes, or they keep showing the earlier state.
    const bool ready = isPINReady();
    if (QPushButton* ok = buttonBox->button(QDialogButtonBox::Ok))
        ok->setEnabled(ready);
    keyboard->setEnterButtonEnabled(ready);
    emit pinCompleteChaged(ready);
}

int PinWidget::maxLengthOf(const QByteArray* buffer) const
{
    return buffer == currentPIN ? currentMaxLength : newMaxLength;
}

void PinWidget::removeLastCharacter(QLineEdit* lineEdit, QByteArray* buffer)
{
    if (buffer->isEmpty())
        return;
    // Of 5 bytes only byte 4 is overwritten, and then chop() shortens the buffer to 4. Wiping
    // after chop() would miss it, since litterBytes() stops at the size.
    litterBytes(buffer, buffer->size() - 1);
    buffer->chop(1);
    lineEdit->setText(asterisks(buffer));
    describeCount(lineEdit);
}

void PinWidget::keyPress(char c)
{
    if (c == Tab) {
        QWidget* focused = QApplication::focusWidget();
        if (focused && activeLineEdit && keyboard->isAncestorOf(focused)) {
            // Worked from the computer's keyboard: the next field takes the keys, the
            // focus stays on the key.
            const QList<QLineEdit*> all = rows();
            // Wraps round at the end: with three rows, index 2 leads to (2 + 1) % 3 = 0, the first
            // row. The list cannot be empty here, as it holds the active field.
            activate(all.at((all.indexOf(activeLineEdit) + 1) % all.size()));
            return;
        }
        if (focused) {
            // With the focus elsewhere, a made-up Tab press moves it along the order set in the
            // constructor. sendEvent() delivers it before returning, so the event can live on the
            // stack.
            QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
            QCoreApplication::sendEvent(focused, &tab);
        }
        return;
    }
    if (c == Enter) {
        // The Enter key is disabled while the entry is incomplete; a direct call must not
        // report an incomplete entry as done either.
        if (isPINReady())
            emit completed(QDialogButtonBox::Ok);
        return;
    }
    // Without an active row, as when the login box has the focus, typing and deleting do nothing.
    if (!activeLineEdit || !activeBuffer)
        return;

    switch (c) {
    case Backspace:
        removeLastCharacter(activeLineEdit, activeBuffer);
        break;
    case ClearField:
        litterAndEmpty(activeBuffer);
        activeLineEdit->clear();
        break;
    default:
        // A full buffer ignores the key: at a limit of 16 the seventeenth character is dropped,
        // and nothing needs updating.
        if (activeBuffer->size() >= maxLengthOf(activeBuffer))
            return;
        activeBuffer->append(c);
        activeLineEdit->setText(asterisks(activeBuffer));
        break;
    }
    describeCount(activeLineEdit);
    isPINReady_();
}

void PinWidget::loginChange(int index)
{
    if (!loginComboBox || !currentLabel)
        return;
    const QVariant data = loginComboBox->itemData(index);
    const Login chosen = data.canConvert<Login>() ? data.value<Login>() : Administrator;
    currentLabel->setText(chosen == User ? tr("Current user PIN") : tr("Current administrator PIN"));
    // The limit is the same for both logins, so characters typed before the switch are kept. The
    // loop would trim and wipe only what exceeds the limit.
    currentMaxLength = 16;
    while (currentPIN->size() > currentMaxLength)
        removeLastCharacter(currentLineEdit, currentPIN);
    isPINReady_();
}

void PinWidget::standardButtonClick(QAbstractButton* button)
{
    // Unlike the Enter key, a click is not checked again here: OK relies on being disabled while
    // the entry is incomplete.
    emit completed(QDialogButtonBox::StandardButtons(buttonBox->standardButton(button)));
}

void PinWidget::lineEditDeselet()
{
    // sender() is the field whose selection changed, so one slot serves the rows. The selection is
    // dropped at once.
    if (auto* lineEdit = qobject_cast<QLineEdit*>(sender()))
        lineEdit->deselect();
}

void PinWidget::showInvalidPINMessage(unsigned char attemptsLeft)
{
    // The wording follows login(), so a form with the login box names the login chosen at this
    // moment. clear() leaves the message up, which lets a retry start with empty fields below it.
    const QString message = login() == User ? tr("Wrong user PIN entered") : tr("Wrong administrator PIN entered");
    invalidPINLabel->setText(message + tr(";\nnumber of attempts left: %1").arg(unsigned(attemptsLeft)));
    invalidPINLabel->show();
}

void PinWidget::hideInvalidPINMessage()
{
    invalidPINLabel->hide();
}

void PinWidget::clear()
{
    // The buffers go first, because describeCount() and isPINReady_() read their sizes and would
    // otherwise report the old entry.
    litterAndClearPINBytesArrays();
    for (QLineEdit* lineEdit : rows()) {
        lineEdit->clear();
        describeCount(lineEdit);
    }
    // The focus goes to the top of the form. On a field, the focus event makes it active through
    // eventFilter(); on the login box, the on-screen keys have no target until a row or the
    // keyboard gets the focus.
    if (loginComboBox)
        loginComboBox->setFocus();
    else if (currentLineEdit)
        currentLineEdit->setFocus();
    else if (newLineEdit)
        newLineEdit->setFocus();
    isPINReady_();
}

void PinWidget::litterAndClearPINBytesArrays()
{
    // Wipes the bytes only. The asterisks, the counts and the OK button keep their state until
    // clear() is called, so use this alone when the entry is finished.
    for (QByteArray* buffer : {currentPIN, newPINBuffer, confirmPIN})
        if (buffer)
            litterAndEmpty(buffer);
}

bool PinWidget::eventFilter(QObject* watched, QEvent* event)
{
    const bool focusIn = event->type() == QEvent::FocusIn;
    if (focusIn || event->type() == QEvent::FocusOut) {
        if (watched == loginComboBox) {
            loginComboBox->setStyleSheet(focusIn ? focusedComboBoxStyleSheet : comboBoxStyleSheet);
            // No row takes keys while the login is being chosen; lastActiveLineEdit still
            // remembers the earlier one.
            activate(nullptr);
        } else if (auto* lineEdit = qobject_cast<QLineEdit*>(watched); lineEdit && rows().contains(lineEdit)) {
            // The field keeps the keys while the focus moves on into the keyboard.
            QWidget* now = QApplication::focusWidget();
            const bool intoKeyboard = now && (now == keyboard || keyboard->isAncestorOf(now));
            if (focusIn)
                activate(lineEdit);
            else if (!intoKeyboard && activeLineEdit == lineEdit)
                activate(nullptr);
        }
    }
    // The event is only watched: the base class gets it too, and the field handles its focus as
    // usual.
    return QWidget::eventFilter(watched, event);
}

QList<QLineEdit*> PinWidget::rows() const
{
    QList<QLineEdit*> all;
    // The order is that of the form from top to bottom. The tab order and the cycling in
    // keyPress() both depend on it.
    for (QLineEdit* lineEdit : {currentLineEdit, newLineEdit, confirmLineEdit})
        if (lineEdit)
            all << lineEdit;
    return all;
}

QByteArray* PinWidget::bufferOf(const QLineEdit* lineEdit) const
{
    // A null field may match a row that the form lacks, but that row's buffer is null as well, so
    // null still gives null.
    if (lineEdit == currentLineEdit)
        return currentPIN;
    if (lineEdit == newLineEdit)
        return newPINBuffer;
    if (lineEdit == confirmLineEdit)
        return confirmPIN;
    return nullptr;
}

void PinWidget::activate(QLineEdit* lineEdit)
{
    if (activeLineEdit && activeLineEdit != lineEdit)
        activeLineEdit->setStyleSheet(lineEditStyleSheet);
    // Field and buffer change together, so a key never reaches the bytes of one row and the
    // asterisks of another. Null clears both but leaves lastActiveLineEdit, which
    // keyboardFocused() needs to return to that row.
    activeLineEdit = lineEdit;
    activeBuffer = bufferOf(lineEdit);
    if (lineEdit) {
        lineEdit->setStyleSheet(focusedLineEditStyleSheet);
        lastActiveLineEdit = lineEdit;
    }
}

void PinWidget::keyboardFocused()
{
    // A row that kept the keys while the focus moved into the keyboard stays the target.
    // Otherwise, as when coming back from the buttons, the last used row takes them again, or the
    // first if none was used.
    if (activeLineEdit)
        return;
    const QList<QLineEdit*> all = rows();
    if (lastActiveLineEdit)
        activate(lastActiveLineEdit);
    else if (!all.isEmpty())
        activate(all.first());
}

// Screen readers read the count; the field itself shows only asterisks.
void PinWidget::describeCount(QLineEdit* lineEdit)
{
    const QByteArray* buffer = bufferOf(lineEdit);
    const int count = buffer ? buffer->size() : 0;
    // One is worded apart, since "%n characters" has no singular form without a translation. Three
    // bytes give "3 characters. " followed by the keyboard hint, whose label must therefore exist
    // before the first call.
    const QString characters = count == 1 ? tr("1 character") : tr("%n characters", nullptr, count);
    lineEdit->setAccessibleDescription(characters + QStringLiteral(". ") + keyboardHintLabel->text());
}

}  // namespace NS_PinDialog
