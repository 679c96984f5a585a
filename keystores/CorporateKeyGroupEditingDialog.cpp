/*
 * Fills the name form of the base dialog with a group's current name and adds a Reset button that
 * puts the stored name into the field. Reset changes only the text; nothing is renamed until the
 * caller takes name() after OK.
 */
#include "keystores/CorporateKeyGroupEditingDialog.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QIcon>
#include <QToolButton>

#include "pin/LineEdit.h"

namespace NS_CorporateKeyManager {

CorporateKeyGroupEditingDialog::CorporateKeyGroupEditingDialog(const QString& name, const QString& storedName,
                                                               QWidget* parent)
    : CorporateKeyGroupBaseDialog(parent), stored(storedName), resetToolButton(new QToolButton(this))
{
    setWindowTitle(tr("Corporate key group editing"));
    resetToolButton->setObjectName(QStringLiteral("resetToolButton"));
    resetToolButton->setIcon(QIcon(QStringLiteral(":/images/icons/reset_icon.png")));
    resetToolButton->setText(tr("Reset"));
    resetToolButton->setToolTip(tr("Reset name"));
    resetToolButton->setAccessibleName(tr("Reset name"));
    resetToolButton->setVisible(!stored.isEmpty());
    form()->addWidget(resetToolButton, 0, 2);
    connect(resetToolButton, &QToolButton::clicked, this, &CorporateKeyGroupEditingDialog::onResetButton);
    // The base constructor has already connected updateState(), so this enables OK for a name that
    // is long enough.
    nameLineEdit()->setText(name);
    nameLineEdit()->selectAll();
    setTabOrder(nameLineEdit(), resetToolButton);
    setTabOrder(resetToolButton, buttons());
    nameLineEdit()->setFocus();
}

CorporateKeyGroupEditingDialog::~CorporateKeyGroupEditingDialog() = default;

void CorporateKeyGroupEditingDialog::onResetButton()
{
    // The text change runs updateState() again, so OK follows the restored name.
    nameLineEdit()->setText(stored);
}

}  // namespace NS_CorporateKeyManager
