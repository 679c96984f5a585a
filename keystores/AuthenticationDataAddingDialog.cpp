/*
 * Runs a login entry form whose two password fields show only asterisks, while the real bytes sit
 * in passwordBytes and confirmationBytes. A line edit that gains focus becomes the target through
 * eventFilter and setTarget, and keyPress sends the on-screen keys to that target. After a change
 * updateState checks the fields and switches the Ok button and the keyboard's Enter key together.
 * The editing form reuses all of this and fills the fields only once the base constructor has
 * built the widgets that updateState touches.
 */
#include "keystores/AuthenticationDataAddingDialog.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "device/ByteHelpers.h"
#include "pin/LineEdit.h"
#include "pin/VirtualKeyboard.h"

namespace NS_AuthenticationDataStorageDialog {

namespace {

// Control codes that arrive through the same char signal as printable keys, so keyPress must pick
// them out before it treats a key as text.
enum KeyCode : char { Backspace = 8, Tab = 9, Enter = 10, ClearField = 24 };
// Size of the password field in bytes. It sets the reserved capacity and also bounds the appends
// in keyPress and takePassword, so these limits have to change together.
constexpr int kPasswordField = 128;

// Emptying keeps the reserved capacity, so no unwiped copy is left in a freed block.
void litterAndEmpty(QByteArray* bytes)
{
    mlitter(bytes->data(), bytes->size());
    bytes->resize(0);
}

}  // namespace

AuthenticationDataAddingDialog::AuthenticationDataAddingDialog(const GroupHash& groups, unsigned int groupNumber,
                                                               QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Authentication data adding"));
    // Appending within the reserved capacity never moves the bytes.
    passwordBytes.reserve(kPasswordField);
    confirmationBytes.reserve(kPasswordField);

    groupComboBox = new QComboBox(this);
    groupComboBox->setObjectName(QStringLiteral("groupComboBox"));
    descLineEdit = createLineEdit(1, 256, "descLineEdit");
    urlLineEdit = createLineEdit(0, 256, "urlLineEdit");
    loginLineEdit = createLineEdit(1, 128, "loginLineEdit");
    passwordLineEdit = createLineEdit(0, kPasswordField, "passwordLineEdit");
    confirmationLineEdit = createLineEdit(0, kPasswordField, "confirmationLineEdit");
    // Saved before any field is highlighted, so that setTarget and eventFilter can put the normal
    // look back.
    lineEditStyleSheet = descLineEdit->styleSheet();
    // The password fields ignore the computer's keyboard on purpose; say so where the keys are.
    auto* keyboardHint = new QLabel(tr("Typing on the computer keyboard is off in the password fields: use the keys "
                                       "below."),
                                    this);
    keyboardHint->setObjectName(QStringLiteral("keyboardHintLabel"));
    keyboardHint->setAlignment(Qt::AlignHCenter);
    keyboardHint->setWordWrap(true);
    for (LineEdit* edit : {passwordLineEdit, confirmationLineEdit}) {
        // Read-only blocks typing and pasting by the user, but setText still works, which is how
        // keyPress and takePassword show the asterisks.
        edit->setReadOnly(true);
        edit->setEchoMode(QLineEdit::Password);
        edit->setAccessibleDescription(keyboardHint->text());
        connect(edit, &QLineEdit::selectionChanged, this, &AuthenticationDataAddingDialog::lineEditDeselet);
    }
    // The password fields are left out here, so code that changes their bytes has to call
    // updateState itself.
    for (LineEdit* edit : {descLineEdit, urlLineEdit, loginLineEdit})
        connect(edit, &QLineEdit::textChanged, this,
                static_cast<void (AuthenticationDataAddingDialog::*)(const QString&)>(
                    &AuthenticationDataAddingDialog::updateState));

    buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    connect(buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);

    keyboard = new VirtualKeyboard(this, VirtualKeyboard::Keys::Text);
    keyboard->setObjectName(QStringLiteral("keyboard"));
    connect(keyboard, &VirtualKeyboard::keyPressed, this, &AuthenticationDataAddingDialog::keyPress);

    auto* grid = new QGridLayout;
    const std::pair<QString, QWidget*> rows[] = {
        {tr("Group"), groupComboBox},       {tr("Description"), descLineEdit},
        {tr("Website"), urlLineEdit},       {tr("Login"), loginLineEdit},
        {tr("Password"), passwordLineEdit}, {tr("Password confirmation"), confirmationLineEdit},
    };
    int row = 0;
    for (const auto& [text, field] : rows) {
        auto* label = new QLabel(text, this);
        label->setBuddy(field);
        grid->addWidget(label, row, 0, Qt::AlignRight);
        grid->addWidget(field, row, 1);
        ++row;
    }
    grid->setColumnMinimumWidth(1, 320);

    auto* layout = new QVBoxLayout(this);
    // Keeps the dialog at the size its layout asks for, so the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addLayout(grid);
    layout->setAlignment(grid, Qt::AlignHCenter);
    layout->addSpacing(10);
    layout->addWidget(buttonBox, 0, Qt::AlignHCenter);
    layout->addWidget(keyboardHint);
    layout->addWidget(keyboard, 0, Qt::AlignHCenter);

    initGroupComboBox(groups, groupNumber);
    // Each call places the second widget after the first, so the pairs have to be chained in this
    // order.
    setTabOrder(groupComboBox, descLineEdit);
    setTabOrder(descLineEdit, urlLineEdit);
    setTabOrder(urlLineEdit, loginLineEdit);
    setTabOrder(loginLineEdit, passwordLineEdit);
    setTabOrder(passwordLineEdit, confirmationLineEdit);
    setTabOrder(confirmationLineEdit, keyboard);
    setTabOrder(keyboard, buttonBox);
    // The focus starts outside the line edits, so there is no target yet and on-screen character
    // keys do nothing until a field is entered.
    groupComboBox->setFocus();
    updateState();
}

AuthenticationDataAddingDialog::~AuthenticationDataAddingDialog()
{
    litterAndEmpty(&passwordBytes);
    litterAndEmpty(&confirmationBytes);
}

LineEdit* AuthenticationDataAddingDialog::createLineEdit(int minimum, int maximum, const char* name)
{
    auto* edit = new LineEdit(minimum, maximum, this);
    edit->setObjectName(QLatin1String(name));
    edit->installEventFilter(this);
    return edit;
}

// Returns the byte array behind a password field, or null for a plain field. keyPress uses the
// null to tell the two kinds apart.
QByteArray* AuthenticationDataAddingDialog::bytesOf(const LineEdit* edit)
{
    if (edit == passwordLineEdit)
        return &passwordBytes;
    if (edit == confirmationLineEdit)
        return &confirmationBytes;
    return nullptr;
}

void AuthenticationDataAddingDialog::initGroupComboBox(const GroupHash& groups, unsigned int groupNumber)
{
    groupComboBox->clear();
    groupComboBox->addItem(tr("General"), QVariant::fromValue<quint32>(GeneralGroupNumber));
    QStringList labels = groups.keys();
    // A hash yields its keys in no fixed order, so they are sorted to keep the list stable between
    // openings.
    std::sort(labels.begin(), labels.end());
    int selected = 0;
    for (const QString& label : labels) {
        const quint32 number = groups.value(label)->number;
        groupComboBox->addItem(label, QVariant::fromValue<quint32>(number));
        // Item 0 is General and stays selected when no number matches. With Bank = 7 and Work = 3,
        // asking for 3 gives General, Bank, Work and selects index 2.
        if (number == groupNumber)
            selected = groupComboBox->count() - 1;
    }
    groupComboBox->setCurrentIndex(selected);
}

// Reads the number stored with the item, since its position in the sorted list says nothing about
// the group.
unsigned int AuthenticationDataAddingDialog::groupId() const
{
    if (groupComboBox->currentIndex() < 0)
        return GeneralGroupNumber;
    return groupComboBox->currentData().value<quint32>();
}

QString AuthenticationDataAddingDialog::groupName() const
{
    return groupComboBox->currentText();
}

QString AuthenticationDataAddingDialog::desc() const
{
    return descLineEdit->text();
}

QString AuthenticationDataAddingDialog::url() const
{
    return urlLineEdit->text();
}

QString AuthenticationDataAddingDialog::login() const
{
    return loginLineEdit->text();
}

void AuthenticationDataAddingDialog::updateState(const QString&)
{
    // sender() is the edited field only when a signal brought us here; on a direct call it is null
    // and only the state is refreshed.
    if (auto* edit = qobject_cast<LineEdit*>(sender()))
        edit->cutToMaximum();
    updateState();
}

void AuthenticationDataAddingDialog::updateState()
{
    auto longEnough = [](const LineEdit* edit) {
        // Lengths are compared in UTF-8 bytes, not characters: "é" counts as 2.
        return edit->text().toUtf8().size() >= edit->minimumTextLengthInBytes();
    };
    // Two empty byte arrays compare equal, so an entry without a password is accepted.
    const bool ready = groupComboBox->currentIndex() >= 0 && longEnough(descLineEdit) && longEnough(loginLineEdit)
                       && !descLineEdit->text().isEmpty() && !loginLineEdit->text().isEmpty()
                       && passwordBytes == confirmationBytes;
    buttonBox->button(QDialogButtonBox::Ok)->setEnabled(ready);
    keyboard->setEnterButtonEnabled(ready);
}

void AuthenticationDataAddingDialog::lineEditDeselet()
{
    // Deselecting can signal another selection change; the hasSelectedText check ends that chain.
    if (auto* edit = qobject_cast<QLineEdit*>(sender()); edit && edit->hasSelectedText())
        edit->deselect();
}

bool AuthenticationDataAddingDialog::eventFilter(QObject* watched, QEvent* event)
{
    auto* edit = qobject_cast<LineEdit*>(watched);
    if (edit && event->type() == QEvent::FocusIn) {
        setTarget(edit);
    } else if (edit && event->type() == QEvent::FocusOut) {
        // The field that takes the keys stays marked while the keyboard has the focus.
        QWidget* now = QApplication::focusWidget();
        // Only the highlight is dropped here. The target itself stays set, so on-screen keys still
        // reach the last field entered.
        if (!now || (now != keyboard && !keyboard->isAncestorOf(now)))
            edit->setStyleSheet(lineEditStyleSheet);
    }
    return QDialog::eventFilter(watched, event);
}

void AuthenticationDataAddingDialog::setTarget(LineEdit* edit)
{
    if (target && target != edit)
        target->setStyleSheet(lineEditStyleSheet);
    target = edit;
    target->setStyleSheet(QStringLiteral("QLineEdit { background-color: aqua; }"));
}

void AuthenticationDataAddingDialog::tabKeyPress()
{
    QWidget* focused = QApplication::focusWidget();
    if (!focused)
        return;
    if (target && keyboard->isAncestorOf(focused)) {
        // Worked from the computer's keyboard: the next field takes the keys, the focus
        // stays on the key.
        const QList<LineEdit*> fields = {descLineEdit, urlLineEdit, loginLineEdit, passwordLineEdit,
                                         confirmationLineEdit};
        // Wraps around: from the confirmation at index 4, (4 + 1) % 5 gives 0, the description.
        setTarget(fields.at((fields.indexOf(target) + 1) % fields.size()));
        return;
    }
    // With the focus outside the keyboard, a real Tab press is imitated and Qt moves the focus
    // along the tab order. sendEvent delivers at once, so an event on the stack is enough.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
    QApplication::sendEvent(focused, &press);
}

void AuthenticationDataAddingDialog::keyPress(char c)
{
    if (c == Tab) {
        tabKeyPress();
        return;
    }
    if (c == Enter) {
        // The key obeys the same condition as the Ok button, so an incomplete form cannot be
        // accepted this way.
        if (buttonBox->button(QDialogButtonBox::Ok)->isEnabled())
            accept();
        return;
    }
    if (!target)
        return;
    QByteArray* bytes = bytesOf(target);
    const QString text = target->text();
    if (c == Backspace) {
        if (text.isEmpty())
            return;
        if (bytes && !bytes->isEmpty()) {
            // The last byte is overwritten before chop, which only shortens the array and would
            // leave the byte in the buffer.
            mlitter(bytes->data() + bytes->size() - 1, 1);
            bytes->chop(1);
        }
        target->setText(text.left(text.size() - 1));
    } else if (c == ClearField) {
        if (bytes)
            litterAndEmpty(bytes);
        target->clear();
    } else if (bytes) {
        if (bytes->size() >= kPasswordField)
            return;
        bytes->append(c);
        // One asterisk per byte keeps the shown length equal to the stored one, which Backspace
        // relies on when it shortens both by one.
        target->setText(QString(bytes->size(), QLatin1Char('*')));
    } else {
        if (text.toUtf8().size() + 1 >= target->maximumTextLengthInBytes())
            return;
        target->setText(text + QLatin1Char(c));
    }
    // Plain fields have already refreshed the state through textChanged.
    if (bytes)
        updateState();
}

void AuthenticationDataAddingDialog::takePassword(unsigned char* password)
{
    litterAndEmpty(&passwordBytes);
    litterAndEmpty(&confirmationBytes);
    // Stops at the first zero byte or after 128 bytes, so a completely filled field needs no
    // terminator. The bytes "ab" and then 0 give two stored bytes and two asterisks.
    for (int i = 0; i < kPasswordField && password[i] != 0; ++i) {
        passwordBytes.append(char(password[i]));
        confirmationBytes.append(char(password[i]));
        // Must follow both appends, which still read this byte.
        mlitter(password + i, 1);
    }
    const QString stars(passwordBytes.size(), QLatin1Char('*'));
    passwordLineEdit->setText(stars);
    confirmationLineEdit->setText(stars);
    updateState();
}

AuthenticationDataEditingDialog::AuthenticationDataEditingDialog(const GroupHash& groups, unsigned int groupNumber,
                                                                 const QString& description, const QString& website,
                                                                 const QString& login, unsigned char* password,
                                                                 QWidget* parent)
    : AuthenticationDataAddingDialog(groups, groupNumber, parent)
{
    // These calls emit textChanged, so overlong texts go through cutToMaximum just as typed ones
    // do.
    descLineEdit->setText(description);
    urlLineEdit->setText(website);
    loginLineEdit->setText(login);
    takePassword(password);
}

AuthenticationDataEditingDialog::~AuthenticationDataEditingDialog() = default;

}  // namespace NS_AuthenticationDataStorageDialog
