/*
 * Adds a key count field to the name form of the base dialog, in the row below the name; the
 * caller reads name() and keyCount() once the dialog has been accepted.
 */
#include "keystores/CorporateKeyGroupAddingDialog.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QSpinBox>

#include "pin/LineEdit.h"

namespace NS_CorporateKeyManager {

CorporateKeyGroupAddingDialog::CorporateKeyGroupAddingDialog(QWidget* parent, int maximumKeyCount)
    : CorporateKeyGroupBaseDialog(parent), keyCountSpinBox(new QSpinBox(this))
{
    setWindowTitle(tr("Corporate key group adding"));
    keyCountSpinBox->setObjectName(QStringLiteral("keyCountSpinBox"));
    // A maximum of 0 or less still gives the range 1 to 1, so the caller must check beforehand
    // that a key slot is free.
    keyCountSpinBox->setRange(1, qMax(1, maximumKeyCount));
    auto* label = new QLabel(tr("Key count"), this);
    label->setBuddy(keyCountSpinBox);
    form()->addWidget(label, 1, 0);
    form()->addWidget(keyCountSpinBox, 1, 1, Qt::AlignLeft);
    setTabOrder(nameLineEdit(), keyCountSpinBox);
    setTabOrder(keyCountSpinBox, buttons());
    nameLineEdit()->setFocus();
}

CorporateKeyGroupAddingDialog::~CorporateKeyGroupAddingDialog() = default;

int CorporateKeyGroupAddingDialog::keyCount() const
{
    return keyCountSpinBox->value();
}

}  // namespace NS_CorporateKeyManager
