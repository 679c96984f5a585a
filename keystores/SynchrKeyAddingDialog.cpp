/*
 * Runs a modal dialog that collects an algorithm, a label and a key sentence typed twice on an
 * on-screen keyboard. Focus on an edit picks the target, and keyPress then sends each key either
 * to the label's text or to one of two byte buffers. The key sentence edits only ever show
 * asterisks, so the real characters live in the buffers alone. Each change ends in updateState,
 * which trims the label and enables Ok and the keyboard's Enter key together. The buffers last as
 * long as the dialog and are overwritten with random bytes before being freed.
 */
#include "keystores/SynchrKeyAddingDialog.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QVBoxLayout>

#include "pin/VirtualKeyboard.h"
#include "pin/WindowPlacement.h"

namespace NS_SynchroKeyManager {

namespace {

// Values that keyPress treats as commands; any other char it receives is entered as text.
enum KeyCode : char { Backspace = 8, Tab = 9, Enter = 10, ClearField = 24 };

// Also the limit in keyPress, so it must stay below the capacity reserved in newSecretBuffer.
constexpr int kStartValueLength = 256;  // the start value field of the add record
constexpr int kLabelFieldLength = 256;  // the label field, terminator included
constexpr int kMinimumStartValueLength = 4;

// Overwrites through a volatile pointer so the stores survive optimisation; emptying keeps
// the capacity, so the bytes never move to a new allocation that would leave a copy.
void litterBytes(QByteArray* bytes, int from = 0)
{
    // data() detaches a shared array, so a copy of one of these buffers held elsewhere would make
    // the overwrite land on a fresh block and leave the old bytes intact.
    volatile char* data = bytes->data();
    for (int i = from; i < bytes->size(); ++i)
        data[i] = char(QRandomGenerator::system()->generate());
}

// The caller owns the result; the dialog's destructor deletes both buffers.
QByteArray* newSecretBuffer()
{
    auto* bytes = new QByteArray;
    bytes->reserve(kStartValueLength + 1);
    return bytes;
}

// The text without its last character (a surrogate pair counts as one).
QString withoutLastCharacter(const QString& text)
{
    // Counts UTF-16 units: "a" followed by an emoji has size 3, the last two units are a surrogate
    // pair, so cut is 2 and "a" remains. Cutting one unit would leave half a pair behind.
    int cut = 1;
    if (text.size() >= 2 && text.at(text.size() - 1).isLowSurrogate() && text.at(text.size() - 2).isHighSurrogate())
        cut = 2;
    return text.left(text.size() - cut);
}

}  // namespace

SynchrKeyAddingDialog::SynchrKeyAddingDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(tr("Synchro key adding"));
    WindowPlacement::keepOnScreen(this);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);

    algorithmLabel = new QLabel(tr("Algorithm"), this);
    algorithmComboBox = new QComboBox(this);
    algorithmComboBox->setObjectName(QStringLiteral("algorithmComboBox"));
    labelLabel = new QLabel(tr("Label"), this);
    labelLineEdit = new QLineEdit(this);
    labelLineEdit->setObjectName(QStringLiteral("labelLineEdit"));
    keySentenceLabel = new QLabel(tr("Key sentence"), this);
    keySentenceLineEdit = new QLineEdit(this);
    keySentenceLineEdit->setObjectName(QStringLiteral("keySentenceLineEdit"));
    confirmationLabel = new QLabel(tr("Key sentence confirmation"), this);
    confirmationLineEdit = new QLineEdit(this);
    confirmationLineEdit->setObjectName(QStringLiteral("confirmationLineEdit"));
    // The key sentence fields ignore the computer's keyboard on purpose; say so where the keys are.
    auto* keyboardHint = new QLabel(tr("Typing on the computer keyboard is off in the key sentence fields: use the "
                                       "keys below."),
                                    this);
    keyboardHint->setObjectName(QStringLiteral("keyboardHintLabel"));
    keyboardHint->setAlignment(Qt::AlignHCenter);
    keyboardHint->setWordWrap(true);
    for (QLineEdit* secret : {keySentenceLineEdit, confirmationLineEdit}) {
        secret->setAccessibleDescription(keyboardHint->text());
        // Read-only edits still take focus, which is all eventFilter needs to make them the
        // target; their text is set by keyPress.
        secret->setReadOnly(true);
        secret->setEchoMode(QLineEdit::Password);
        connect(secret, &QLineEdit::selectionChanged, this, &SynchrKeyAddingDialog::lineEditDeselet);
    }
    for (QLineEdit* edit : {labelLineEdit, keySentenceLineEdit, confirmationLineEdit}) {
        edit->setMinimumWidth(260);
        edit->installEventFilter(this);
    }
    // Taken before any edit is highlighted, because setTarget and eventFilter put this style back
    // to remove the mark.
    labelStyleSheet = labelLineEdit->styleSheet();
    // updateState has two overloads, so the cast names the one that matches the signal.
    connect(labelLineEdit, &QLineEdit::textChanged, this,
            static_cast<void (SynchrKeyAddingDialog::*)(const QString&)>(&SynchrKeyAddingDialog::updateState));
    connect(algorithmComboBox, qOverload<int>(&QComboBox::currentIndexChanged), this,
            static_cast<void (SynchrKeyAddingDialog::*)()>(&SynchrKeyAddingDialog::updateState));

    keyboard = new VirtualKeyboard(this, VirtualKeyboard::Keys::Text);
    keyboard->setObjectName(QStringLiteral("keyboard"));
    connect(keyboard, &VirtualKeyboard::keyPressed, this, &SynchrKeyAddingDialog::keyPress);

    buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* grid = new QGridLayout;
    grid->addWidget(algorithmLabel, 0, 0, Qt::AlignRight);
    grid->addWidget(algorithmComboBox, 0, 1, Qt::AlignLeft);
    grid->addWidget(labelLabel, 1, 0, Qt::AlignRight);
    grid->addWidget(labelLineEdit, 1, 1);
    grid->addWidget(keySentenceLabel, 2, 0, Qt::AlignRight);
    grid->addWidget(keySentenceLineEdit, 2, 1);
    grid->addWidget(confirmationLabel, 3, 0, Qt::AlignRight);
    grid->addWidget(confirmationLineEdit, 3, 1);
    auto* rows = new QHBoxLayout;
    rows->addStretch();
    rows->addLayout(grid);
    rows->addStretch();

    auto* layout = new QVBoxLayout(this);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addLayout(rows);
    layout->addSpacing(10);
    layout->addWidget(buttonBox, 0, Qt::AlignHCenter);
    layout->addWidget(keyboardHint);
    layout->addWidget(keyboard, 0, Qt::AlignHCenter);
    setTabOrder(algorithmComboBox, labelLineEdit);
    setTabOrder(labelLineEdit, keySentenceLineEdit);
    setTabOrder(keySentenceLineEdit, confirmationLineEdit);
    setTabOrder(confirmationLineEdit, keyboard);
    setTabOrder(keyboard, buttonBox);

    // okEnabled reads both buffers without a null check, so they must exist before anything can
    // trigger updateState or a key press.
    startValueBytes = newSecretBuffer();
    confirmationBytes = newSecretBuffer();
    algorithmComboBox->setFocus();
}

SynchrKeyAddingDialog::~SynchrKeyAddingDialog()
{
    // Must come before the deletes: freed memory would otherwise still hold the key sentence.
    litterAndClearStartValueBytesArrays();
    delete startValueBytes;
    delete confirmationBytes;
}

QString SynchrKeyAddingDialog::desc() const
{
    // Within 255 bytes of UTF-8, since updateState trims the label on every text change.
    return labelLineEdit->text();
}

unsigned char SynchrKeyAddingDialog::algorithmId() const
{
    // Before the first exec the box is empty and the invalid data converts to 0, the same value as
    // the first entry.
    return static_cast<unsigned char>(algorithmComboBox->currentData(Qt::UserRole).toUInt());
}

int SynchrKeyAddingDialog::exec()
{
    // Refilled on each run so that entries don't pile up; the first one added becomes current. The
    // label and the buffers are left as they are.
    algorithmComboBox->clear();
    algorithmComboBox->addItem(tr("First"), QVariant::fromValue<uchar>(0));
    algorithmComboBox->addItem(tr("Second"), QVariant::fromValue<uchar>(1));
    algorithmComboBox->addItem(tr("Third"), QVariant::fromValue<uchar>(2));
    algorithmComboBox->setFocus();
    updateState();
    return QDialog::exec();
}

void SynchrKeyAddingDialog::updateState(const QString&)
{
    updateState();
}

// Compares the buffers, not the edits, whose asterisks would match for any two sentences of equal
// length. The minimum also rules out two empty buffers: three matching keys are refused, four are
// accepted.
bool SynchrKeyAddingDialog::okEnabled() const
{
    return algorithmComboBox->currentIndex() >= 0 && !labelLineEdit->text().isEmpty()
           && startValueBytes->size() >= kMinimumStartValueLength && *startValueBytes == *confirmationBytes;
}

void SynchrKeyAddingDialog::updateState()
{
    // A label that no longer fits its field loses characters from the end (a paste may
    // bring many at once).
    QString label = labelLineEdit->text();
    // Measured in UTF-8 bytes, not characters, with one byte kept for the terminator: 300 ASCII
    // letters are cut to 255, while 128 two-byte letters (256 bytes) are cut to 127 (254 bytes).
    if (label.toUtf8().size() >= kLabelFieldLength) {
        while (label.toUtf8().size() >= kLabelFieldLength)
            label = withoutLastCharacter(label);
        // Without the block, setText would emit textChanged and enter this function again.
        const bool blocked = labelLineEdit->blockSignals(true);
        labelLineEdit->setText(label);
        labelLineEdit->blockSignals(blocked);
    }
    const bool ready = okEnabled();
    buttonBox->button(QDialogButtonBox::Ok)->setEnabled(ready);
    keyboard->setEnterButtonEnabled(ready);
}

// Keeps the edit and its buffer paired. A null buffer marks the label, and keyPress relies on that
// to tell plain text from the key sentence.
void SynchrKeyAddingDialog::setTarget(QLineEdit* lineEdit, QByteArray* bytes)
{
    if (targetLineEdit && targetLineEdit != lineEdit)
        targetLineEdit->setStyleSheet(labelStyleSheet);
    lineEdit->setStyleSheet(highlightStyleSheet);
    targetLineEdit = lineEdit;
    targetBytes = bytes;
}

void SynchrKeyAddingDialog::keyPress(char c)
{
    if (c == Tab) {
        tabKeyPress();
        return;
    }
    if (c == Enter) {
        // Checked again here, so an Enter key can't accept the dialog while the input is
        // incomplete.
        if (okEnabled())
            accept();
        return;
    }
    // No edit has been focused yet, as when the dialog opens on the algorithm box, so the key is
    // dropped.
    if (!targetLineEdit)
        return;

    if (targetBytes) {
        switch (c) {
        case Backspace:
            // On an empty buffer the start index below would be -1 and the overwrite would begin
            // before the data.
            if (targetBytes->isEmpty())
                return;
            // Overwrites just the byte about to go: with five bytes, index 4 is littered and then
            // chopped. Chopping first would leave it readable past the end.
            litterBytes(targetBytes, targetBytes->size() - 1);
            targetBytes->chop(1);
            break;
        case ClearField:
            litterBytes(targetBytes);
            targetBytes->resize(0);
            break;
        default:
            // At most 256 bytes against 257 reserved, so append never reallocates and leaves an
            // old block behind.
            if (targetBytes->size() >= kStartValueLength)
                return;
            targetBytes->append(c);
            break;
        }
        // One asterisk per byte, and each text key adds one byte, so the mask length equals the
        // number of keys held.
        targetLineEdit->setText(QString(targetBytes->size(), QLatin1Char('*')));
        updateState();
        return;
    }

    // The label edit: its textChanged runs updateState.
    const QString text = targetLineEdit->text();
    switch (c) {
    case Backspace:
        if (!text.isEmpty())
            targetLineEdit->setText(withoutLastCharacter(text));
        break;
    case ClearField:
        targetLineEdit->clear();
        break;
    default:
        // A coarse limit in UTF-16 units; updateState then applies the exact limit in bytes.
        if (text.size() < kLabelFieldLength)
            targetLineEdit->setText(text + QLatin1Char(c));
        break;
    }
}

// Moves the target in a ring from label to key sentence to confirmation and back when a key of the
// on-screen keyboard has the focus; otherwise it moves the real focus.
void SynchrKeyAddingDialog::tabKeyPress()
{
    QWidget* focused = QApplication::focusWidget();
    if (focused && targetLineEdit && keyboard->isAncestorOf(focused)) {
        // Worked from the computer's keyboard: the next field takes the keys, the focus
        // stays on the key.
        if (targetLineEdit == labelLineEdit)
            setTarget(keySentenceLineEdit, startValueBytes);
        else if (targetLineEdit == keySentenceLineEdit)
            setTarget(confirmationLineEdit, confirmationBytes);
        else
            setTarget(labelLineEdit, nullptr);
        return;
    }
    if (focused) {
        // sendEvent delivers before returning, so an event on the stack is enough. The focused
        // widget handles it like a real Tab, and the focus change reaches setTarget through
        // eventFilter.
        QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        QCoreApplication::sendEvent(focused, &tab);
    }
}

void SynchrKeyAddingDialog::lineEditDeselet()
{
    // sender() is only set during a signal, so a direct call does nothing.
    if (auto* lineEdit = qobject_cast<QLineEdit*>(sender()))
        lineEdit->deselect();
}

bool SynchrKeyAddingDialog::eventFilter(QObject* watched, QEvent* event)
{
    auto* lineEdit = qobject_cast<QLineEdit*>(watched);
    if (lineEdit && event->type() == QEvent::FocusIn) {
        if (lineEdit == keySentenceLineEdit)
            setTarget(lineEdit, startValueBytes);
        else if (lineEdit == confirmationLineEdit)
            setTarget(lineEdit, confirmationBytes);
        else if (lineEdit == labelLineEdit)
            setTarget(lineEdit, nullptr);
    } else if (lineEdit && event->type() == QEvent::FocusOut) {
        // The target stays: keys clicked next still go to the field last focused, and it
        // stays marked while the keyboard has the focus.
        QWidget* now = QApplication::focusWidget();
        // A null widget means the application has lost the focus: the mark goes, yet
        // targetLineEdit is kept, so later keys still have a destination.
        if (!now || (now != keyboard && !keyboard->isAncestorOf(now)))
            lineEdit->setStyleSheet(labelStyleSheet);
    }
    // The event is passed on, as the edits need their own focus handling too.
    return QDialog::eventFilter(watched, event);
}

void SynchrKeyAddingDialog::litterAndClearStartValueBytesArrays()
{
    for (QByteArray* bytes : {startValueBytes, confirmationBytes}) {
        if (!bytes)
            continue;
        // Litter first, because after resize(0) the loop would find no bytes to overwrite.
        litterBytes(bytes);
        bytes->resize(0);
    }
}

}  // namespace NS_SynchroKeyManager
