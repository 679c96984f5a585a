#include "pin/PinDialog.h"

#include <QMessageBox>
#include <QVBoxLayout>

#include "pin/PinWidget.h"
#include "pin/WindowPlacement.h"

namespace NS_PinDialog {

PinDialog::PinDialog(QString label, PinDialogType type, int minLength, QWidget* parent,
                     QDialogButtonBox::StandardButtons buttons)
    : QDialog(parent), widget(new PinWidget(type, minLength, this, buttons))
{
    setWindowTitle(label);
    auto* layout = new QVBoxLayout(this);
    layout->setSizeConstraint(QLayout::SetFixedSize);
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

PinDialogType PinDialog::type() const { return widget->type(); }
const QByteArray* PinDialog::curPIN() const { return widget->curPIN(); }
const QByteArray* PinDialog::newPIN() const { return widget->newPIN(); }
Login PinDialog::login() const { return widget->login(); }
void PinDialog::clear() { widget->clear(); }
void PinDialog::showInvalidPINMessage(unsigned char attemptsLeft) { widget->showInvalidPINMessage(attemptsLeft); }
void PinDialog::hideInvalidPINMessage() { widget->hideInvalidPINMessage(); }

void PinDialog::pinComplete(QDialogButtonBox::StandardButtons button)
{
    if (button == QDialogButtonBox::Ok)
        accept();
    else if (button == QDialogButtonBox::Cancel)
        reject();
    else
        QMessageBox::critical(this, tr("Internal error"),
                              tr("Unsupported action: standardButton %1").arg(int(button)));
}

} // namespace NS_PinDialog
