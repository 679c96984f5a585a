/*
 * Builds a small form with a label field and Ok and Cancel, and keeps Ok in step with the text:
 * after a change the text is first cut to the field's limit, then measured in UTF-8 bytes. The
 * editing form reuses all of this and only fills in a label.
 */
#include "keystores/AuthenticationDataGroupDialog.h"

#include <algorithm>

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "pin/LineEdit.h"

namespace NS_AuthenticationDataStorageDialog {

namespace {
constexpr int kGroupLabelField = 256;
}

AuthenticationGroupAddingDialog::AuthenticationGroupAddingDialog(QWidget* parent) : QDialog(parent)
{
    labelLineEdit = new LineEdit(1, kGroupLabelField, this);
    labelLineEdit->setObjectName(QStringLiteral("labelLineEdit"));
    labelLineEdit->setMinimumWidth(260);
    buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));

    auto* form = new QFormLayout;
    form->addRow(tr("Group label"), labelLineEdit);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttonBox);

    connect(labelLineEdit, &QLineEdit::textChanged, this, &AuthenticationGroupAddingDialog::labelChanged);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // An empty field has sent no textChanged yet, so this first call by hand sets Ok to disabled.
    labelChanged(QString());
}

AuthenticationGroupAddingDialog::~AuthenticationGroupAddingDialog() = default;

QString AuthenticationGroupAddingDialog::label() const
{
    return labelLineEdit->text();
}

void AuthenticationGroupAddingDialog::labelChanged(const QString&)
{
    labelLineEdit->cutToMaximum();
    // Bytes are counted, not characters: "é" is one character but two bytes. At least 1 is
    // required even if the field reports a minimum of 0.
    buttonBox->button(QDialogButtonBox::Ok)
        ->setEnabled(labelLineEdit->text().toUtf8().size() >= std::max(1, labelLineEdit->minimumTextLengthInBytes()));
}

AuthenticationGroupEditingDialog::AuthenticationGroupEditingDialog(const QString& label, QWidget* parent)
    : AuthenticationGroupAddingDialog(parent)
{
    // The base constructor has already connected textChanged, so this also updates Ok.
    labelLineEdit->setText(label);
}

AuthenticationGroupEditingDialog::~AuthenticationGroupEditingDialog() = default;

}  // namespace NS_AuthenticationDataStorageDialog
