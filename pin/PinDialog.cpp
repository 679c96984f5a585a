/*
 * Wraps one PinWidget in a dialog with a sentence above it that says which PIN of which device is
 * wanted and, if known, what for. exec() empties the fields and runs the dialog; the widget's
 * completed signal reaches pinComplete(), which accepts or rejects. After acceptance the typed
 * bytes stay in the widget for the caller to read, until they are cleared.
 */
#include "pin/PinDialog.h"

#include <QLabel>
#include <QVBoxLayout>

#include "device/PinPrompt.h"
#include "pin/MessageBox.h"
#include "pin/PinWidget.h"
#include "pin/WindowPlacement.h"

namespace NS_PinDialog {

PinDialog::PinDialog(QString label, PinDialogType type, int minLength, QWidget* parent,
                     QDialogButtonBox::StandardButtons buttons)
    : QDialog(parent), widget(new PinWidget(type, minLength, this, buttons)), requestLabel(new QLabel(this)),
      deviceLabel(label)
{
    setWindowTitle(label);
    // The device's label is the user's text: never markup.
    requestLabel->setObjectName(QStringLiteral("requestLabel"));
    requestLabel->setTextFormat(Qt::PlainText);
    requestLabel->setWordWrap(true);
    requestLabel->setAlignment(Qt::AlignHCenter);
    // Needs widget, requestLabel and deviceLabel, which the initialiser list has set. The words in
    // force when the dialog is built end the request until setPurpose() is called again.
    setPurpose(PinPurpose::current());
    auto* layout = new QVBoxLayout(this);
    // The dialog follows the size of its content, so it grows when the wrong-PIN message appears.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(requestLabel);
    layout->addWidget(widget);
    connect(widget, &PinWidget::completed, this, &PinDialog::pinComplete);
    WindowPlacement::keepOnScreen(this);
}

PinDialog::~PinDialog() = default;

int PinDialog::exec()
{
    widget->clear();
    const int result = QDialog::exec();
    // Nobody reads a cancelled entry, so it need not wait for the next clear.
    if (result != QDialog::Accepted)
        widget->litterAndClearPINBytesArrays();
    return result;
}

PinDialogType PinDialog::type() const
{
    return widget->type();
}
const QByteArray* PinDialog::curPIN() const
{
    return widget->curPIN();
}
const QByteArray* PinDialog::newPIN() const
{
    return widget->newPIN();
}
Login PinDialog::login() const
{
    return widget->login();
}
void PinDialog::clear()
{
    // Wipes the typed bytes as well as the fields; a wrong-PIN message stays up.
    widget->clear();
}
void PinDialog::showInvalidPINMessage(unsigned char attemptsLeft)
{
    widget->showInvalidPINMessage(attemptsLeft);
}
void PinDialog::hideInvalidPINMessage()
{
    widget->hideInvalidPINMessage();
}

void PinDialog::setPurpose(const QString& words)
{
    requestLabel->setText(requestText(type(), deviceLabel, words));
    setAccessibleDescription(requestLabel->text());
}

QString PinDialog::requestText(PinDialogType type, const QString& deviceLabel, const QString& purpose)
{
    QString text;
    switch (type) {
    case UserPINEnter:
        text = tr("Enter the user PIN of Quorlin \"%1\"");
        break;
    case AdminPINEnter:
        text = tr("Enter the administrator PIN of Quorlin \"%1\"");
        break;
    case UserPINSet:
        text = tr("Choose the user PIN of Quorlin \"%1\"");
        break;
    case AdminPINSet:
        text = tr("Choose the administrator PIN of Quorlin \"%1\"");
        break;
    case UserPINResetByAdmin:
        text = tr("Change the user PIN of Quorlin \"%1\" with the administrator PIN");
        break;
    case UserPINResetByUser:
    case UserPINResetByAdminOrUser:
        text = tr("Change the user PIN of Quorlin \"%1\"");
        break;
    case AdminPINReset:
        text = tr("Change the administrator PIN of Quorlin \"%1\"");
        break;
    case AlarmPINSet:
    case AlarmPINReset:
        text = tr("Change the alarm PIN of Quorlin \"%1\"");
        break;
    }
    text = text.arg(deviceLabel);
    // Both places are filled in one pass, so a device label that contains "%2" is not replaced by
    // the purpose.
    return purpose.isEmpty() ? text : tr("%1 %2", "the request, then what the PIN is for").arg(text, purpose);
}

void PinDialog::pinComplete(QDialogButtonBox::StandardButtons button)
{
    // accept() is virtual: in PINResetDialog it sends the change first and may leave the dialog
    // open. The widget passes on whichever button was clicked, so one other than OK and Cancel
    // ends in the error message.
    if (button == QDialogButtonBox::Ok)
        accept();
    else if (button == QDialogButtonBox::Cancel)
        reject();
    else
        MessageBox::critical(this, tr("Internal error"), tr("Unsupported action: standardButton %1").arg(int(button)));
}

}  // namespace NS_PinDialog
