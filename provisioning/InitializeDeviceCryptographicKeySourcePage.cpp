/*
 * Lets the user choose between generating the device's keys, with or without a backup file, and
 * loading them from an existing backup. updateState keeps the enabled controls in step with the
 * choice, and isComplete uses the same choice to decide whether the wizard may go on. The shared
 * data stays untouched until validatePage, which clears earlier results and then records a backup
 * path or the loaded keys with their source path. Generation itself does not happen here.
 */
#include "provisioning/InitializeDeviceCryptographicKeySourcePage.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "pin/MessageBox.h"
#include "provisioning/InitializeDeviceSharedData.h"
#include "workflows/InitializationWorkflow.h"

namespace NS_InitializeDeviceDialogPages {

namespace {

// "..." says nothing to a screen reader: the name and the tool tip say what it chooses.
QPushButton* browseButton(const QString& objectName, const QString& name, QWidget* parent)
{
    auto* button = new QPushButton(QStringLiteral("..."), parent);
    button->setObjectName(objectName);
    button->setAccessibleName(name);
    button->setToolTip(name);
    // Push buttons in a dialog are auto-default, so Enter in a path field could otherwise open a
    // file chooser.
    button->setAutoDefault(false);
    return button;
}

}  // namespace

CryptographicKeySourcePage::CryptographicKeySourcePage(SharedData* data, QWidget* parent)
    : BasePage(data, tr("Cryptographic keys for Quorlin"), parent)
{
    generateRadioButton = new QRadioButton(tr("generate cryptographic keys"), this);
    generateRadioButton->setObjectName(QStringLiteral("generateRadioButton"));
    // Generating with a backup is the starting choice. It is set before the signals are connected,
    // so the constructor calls updateState itself at the end.
    generateRadioButton->setChecked(true);
    saveCheckBox = new QCheckBox(tr("save to file"), this);
    saveCheckBox->setObjectName(QStringLiteral("saveCheckBox"));
    saveCheckBox->setChecked(true);
    savePathLineEdit = new QLineEdit(this);
    savePathLineEdit->setObjectName(QStringLiteral("savePathLineEdit"));
    savePathLineEdit->setAccessibleName(tr("Key backup file"));
    savePathButton = browseButton(QStringLiteral("savePathButton"), tr("Choose the file for the key backup"), this);

    loadRadioButton = new QRadioButton(tr("load cryptographic keys from file"), this);
    loadRadioButton->setObjectName(QStringLiteral("loadRadioButton"));
    loadPathLineEdit = new QLineEdit(this);
    loadPathLineEdit->setObjectName(QStringLiteral("loadPathLineEdit"));
    loadPathLineEdit->setAccessibleName(tr("Key backup file to load"));
    loadPathButton = browseButton(QStringLiteral("loadPathButton"), tr("Choose the key backup file to load"), this);

    // The save and load rows are indented under their radio buttons.
    auto* grid = new QGridLayout;
    // Column 0 is the indent: the radio buttons span all four columns, while the rows beneath them
    // start in column 1. Column 2 takes the spare width.
    grid->setColumnMinimumWidth(0, 20);
    grid->setColumnStretch(2, 1);
    grid->addWidget(generateRadioButton, 0, 0, 1, 4);
    grid->addWidget(saveCheckBox, 1, 1);
    grid->addWidget(savePathLineEdit, 1, 2);
    grid->addWidget(savePathButton, 1, 3);
    grid->setRowMinimumHeight(2, 10);
    grid->addWidget(loadRadioButton, 3, 0, 1, 4);
    grid->addWidget(loadPathLineEdit, 4, 1, 1, 2);
    grid->addWidget(loadPathButton, 4, 3);
    pageLayout()->addLayout(grid);
    pageLayout()->addStretch();

    // One radio button is enough to watch: the two share a parent and exclude each other, so
    // choosing "load" also toggles this one.
    connect(generateRadioButton, &QRadioButton::toggled, this, &CryptographicKeySourcePage::updateState);
    connect(saveCheckBox, &QCheckBox::toggled, this, &CryptographicKeySourcePage::updateState);
    // Typing a path changes completeness but not which controls are enabled, so the signal is
    // forwarded without updateState.
    connect(savePathLineEdit, &QLineEdit::textChanged, this, &CryptographicKeySourcePage::completeChanged);
    connect(loadPathLineEdit, &QLineEdit::textChanged, this, &CryptographicKeySourcePage::completeChanged);
    connect(savePathButton, &QPushButton::clicked, this, &CryptographicKeySourcePage::chooseBackupFile);
    connect(loadPathButton, &QPushButton::clicked, this, &CryptographicKeySourcePage::chooseSourceFile);
    updateState();
}

CryptographicKeySourcePage::~CryptographicKeySourcePage() = default;

void CryptographicKeySourcePage::updateState()
{
    const bool generating = generateRadioButton->isChecked();
    // With "load" chosen and the save box still ticked, this is false: the save row is disabled
    // but keeps its tick and path for a return to "generate".
    const bool saving = generating && saveCheckBox->isChecked();
    saveCheckBox->setEnabled(generating);
    savePathLineEdit->setEnabled(saving);
    savePathButton->setEnabled(saving);
    loadPathLineEdit->setEnabled(!generating);
    loadPathButton->setEnabled(!generating);
    // Makes the wizard ask isComplete again and update its Next button.
    emit completeChanged();
}

bool CryptographicKeySourcePage::isComplete() const
{
    // Only an empty path holds the user back here; whether the file exists or can be read is left
    // to validatePage.
    if (generateRadioButton->isChecked())
        return !saveCheckBox->isChecked() || !savePathLineEdit->text().isEmpty();
    return !loadPathLineEdit->text().isEmpty();
}

void CryptographicKeySourcePage::chooseBackupFile()
{
    const QString path = QFileDialog::getSaveFileName(this, tr("Save file"), QStringLiteral("."));
    if (!path.isEmpty()) {
        // The save dialog has already asked about replacing an existing file. Remembering its
        // answer keeps backupMayReplace from asking a second time.
        chosenBackupPath = path;
        savePathLineEdit->setText(path);
    }
}

void CryptographicKeySourcePage::chooseSourceFile()
{
    const QString path = QFileDialog::getOpenFileName(this, tr("Open file"), QStringLiteral("."));
    // An empty path means the chooser was cancelled; the field then keeps its text.
    if (!path.isEmpty())
        loadPathLineEdit->setText(path);
}

bool CryptographicKeySourcePage::validatePage()
{
    // Coming back to this page starts the choice afresh: keys loaded earlier would
    // otherwise be sent (or backed up) together with generated ones.
    data->clearKeys();
    // The paths are cleared along with the keys, so a refusal further down leaves no result of an
    // earlier visit behind.
    data->keyBackupPath.clear();
    data->keySourcePath.clear();

    if (generateRadioButton->isChecked()) {
        if (saveCheckBox->isChecked()) {
            const QString path = savePathLineEdit->text();
            if (!backupMayReplace(path))
                return false;
            data->keyBackupPath = path;
            return true;
        }
        // keyBackupPath stays empty on this way out, which the confirmation page shows as
        // generation without a backup. Answering No keeps the wizard on this page.
        return MessageBox::question(this, tr("Warning"),
                                    tr("The backup of generated cryptographic keys will not be created. "
                                       "Would you like to continue?"),
                                    QMessageBox::Yes | QMessageBox::No)
               == QMessageBox::Yes;
    }

    const QString path = loadPathLineEdit->text();
    if (!loadKeys(path))
        return false;
    // Set after a successful read, so the path does not name a file whose keys were refused.
    data->keySourcePath = path;
    return true;
}

// Tells whether the backup may be written to this path. The comparison is by text: a path picked
// in the chooser and then edited counts as typed, and is asked about if such a file exists.
bool CryptographicKeySourcePage::backupMayReplace(const QString& path)
{
    // An earlier backup typed in again would be lost with the keys it holds, and with
    // them every file they encrypted.
    if (path == chosenBackupPath || !QFileInfo::exists(path))
        return true;
    // No is the default button, so a hasty Enter keeps the existing file.
    return MessageBox::question(this, tr("Warning"),
                                tr("File \"%1\" already exists. Would you like to replace it?").arg(path),
                                QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
           == QMessageBox::Yes;
}

bool CryptographicKeySourcePage::loadKeys(const QString& path)
{
    // Read into the reserved array itself, so no other copy of the keys is made.
    data->keys.resize(KEYS_ARRAY_LENGTH);
    QString error;
    // The reader gets a bare pointer without a length, so the array must already have its full
    // KEYS_ARRAY_LENGTH size.
    if (!InitializationWorkflow::readKeyBackup(path, reinterpret_cast<unsigned char*>(data->keys.data()), &error)) {
        // Cleared before the message appears, so whatever a failed read left in the array does not
        // linger while the box is open.
        data->clearKeys();
        showError(error);
        return false;
    }
    return true;
}

void CryptographicKeySourcePage::showError(const QString& message)
{
    MessageBox::critical(this, tr("Error"), message);
}

}  // namespace NS_InitializeDeviceDialogPages
