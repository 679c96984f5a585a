/*
 * Builds the name form shared by the adding and editing dialogs and keeps OK in step with the
 * text. Each change of the name runs updateState(), which first cuts the text to the field's limit
 * and then allows OK only from the minimum length on.
 */
#include "keystores/CorporateKeyGroupBaseDialog.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "pin/LineEdit.h"

namespace NS_CorporateKeyManager {

namespace {
constexpr int MinimumNameBytes = 1;
constexpr int NameFieldBytes = 224;
}  // namespace

CorporateKeyGroupBaseDialog::CorporateKeyGroupBaseDialog(QWidget* parent)
    : QDialog(parent), formLayout(new QGridLayout), nameLabel(new QLabel(tr("Name"), this)),
      nameEdit(new LineEdit(MinimumNameBytes, NameFieldBytes, this)),
      buttonBox(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this))
{
    nameEdit->setObjectName(QStringLiteral("nameLineEdit"));
    nameEdit->setMinimumWidth(nameEdit->fontMetrics().averageCharWidth() * 32);
    nameLabel->setBuddy(nameEdit);
    formLayout->addWidget(nameLabel, 0, 0);
    formLayout->addWidget(nameEdit, 0, 1);
    formLayout->setColumnStretch(1, 1);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(formLayout);
    layout->addStretch();
    layout->addWidget(buttonBox);
    layout->setSizeConstraint(QLayout::SetMinimumSize);

    connect(buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(nameEdit, &QLineEdit::textChanged, this, &CorporateKeyGroupBaseDialog::updateState);
    // The signal reports later changes only, so the still empty field is checked once here;
    // otherwise OK would start enabled.
    updateState(nameEdit->text());
}

CorporateKeyGroupBaseDialog::~CorporateKeyGroupBaseDialog() = default;

QString CorporateKeyGroupBaseDialog::name() const
{
    return nameEdit->text();
}

void CorporateKeyGroupBaseDialog::updateState(const QString&)
{
    // Cut first, so that the size checked is that of the text kept. The length is counted in UTF-8
    // bytes: two Cyrillic letters are 4.
    nameEdit->cutToMaximum();
    buttonBox->button(QDialogButtonBox::Ok)
        ->setEnabled(nameEdit->text().toUtf8().size() >= nameEdit->minimumTextLengthInBytes());
}

}  // namespace NS_CorporateKeyManager
