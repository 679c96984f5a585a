#include "app/CryptographicTransformationFileDialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <unistd.h>

#include "app/DeviceKeyChoice.h"
#include "app/ExistingOutputsQuestion.h"
#include "app/FolderMemory.h"
#include "app/ItemDelegate.h"
#include "device/Device.h"
#include "device/PinPrompt.h"
#include "pin/MessageBox.h"
#include "pin/WindowPlacement.h"
#include "transactions/CorporKeyFileDecryptTransaction.h"
#include "transactions/CorporKeyFileEncryptTransaction.h"
#include "transactions/RandomKeyFileDecryptTransaction.h"
#include "transactions/RandomKeyFileEncryptTransaction.h"
#include "transactions/SynchrKeyFileDecryptTransaction.h"
#include "transactions/SynchrKeyFileEncryptTransaction.h"

namespace NS_CryptographicTransformationFileDialog {

namespace {

bool validWildcard(const QString& text)
{
    return QRegularExpression(QRegularExpression::wildcardToRegularExpression(text)).isValid();
}

QTableWidgetItem* checkItem()
{
    auto* item = new QTableWidgetItem;
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Checked);
    return item;
}

QTableWidgetItem* plainItem(const QString& text = QString())
{
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return item;
}

}  // namespace

CryptographicTransformationFileDialog::CryptographicTransformationFileDialog(QSharedPointer<Device> device,
                                                                             bool encrypt, QWidget* parent)
    : QDialog(parent), device(std::move(device)), encrypt(encrypt)
{
    qRegisterMetaType<CryptographicKeyType>("NS_CryptographicTransformationFileDialog::CryptographicKeyType");
    setWindowTitle(encrypt ? tr("Encrypt files") : tr("Decrypt files"));
    WindowPlacement::keepOnScreen(this);

    auto* layout = new QVBoxLayout(this);

    sourceGroupBox = new QGroupBox(tr("Source directories and files"), this);
    sourceGroupBox->setTitle(modeText(QT_TR_NOOP("Source directories and files to encrypt"),
                                      QT_TR_NOOP("Source directories and files to decrypt")));
    auto* sourceLayout = new QVBoxLayout(sourceGroupBox);
    advancedOptionsCheckBox = new QCheckBox(tr("&advanced options"), sourceGroupBox);
    advancedOptionsCheckBox->setObjectName(QStringLiteral("advancedOptionsCheckBox"));
    sourceLayout->addWidget(advancedOptionsCheckBox);
    auto* tableRow = new QHBoxLayout;
    fileTableWidget = new QTableWidget(0, 4, sourceGroupBox);
    fileTableWidget->setObjectName(QStringLiteral("fileTableWidget"));
    fileTableWidget->setSelectionBehavior(QAbstractItemView::SelectRows);
    fileTableWidget->verticalHeader()->hide();
    // The path takes the room; the option columns are as wide as their titles.
    fileTableWidget->horizontalHeader()->setStretchLastSection(false);
    fileTableWidget->setItemDelegate(new ItemDelegate(fileTableWidget));
    tableRow->addWidget(fileTableWidget);
    auto* buttons = new QVBoxLayout;
    addDirectoryPushButton = new QPushButton(tr("Add &directory"), sourceGroupBox);
    addFilesPushButton = new QPushButton(tr("Add &files"), sourceGroupBox);
    deletePushButton = new QPushButton(tr("De&lete"), sourceGroupBox);
    deletePushButton->setObjectName(QStringLiteral("deletePushButton"));
    buttons->addWidget(addDirectoryPushButton);
    buttons->addWidget(addFilesPushButton);
    buttons->addWidget(deletePushButton);
    buttons->addStretch();
    tableRow->addLayout(buttons);
    sourceLayout->addLayout(tableRow);
    layout->addWidget(sourceGroupBox);

    auto* grid = new QGridLayout;
    auto* destinationLabel = new QLabel(tr("Destination di&rectory"), this);
    grid->addWidget(destinationLabel, 0, 0);
    auto* destination = new QHBoxLayout;
    dstDirectoryLineEdit = new QLineEdit(this);
    dstDirectoryLineEdit->setObjectName(QStringLiteral("dstDirectoryLineEdit"));
    destinationLabel->setBuddy(dstDirectoryLineEdit);
    dstDirectoryToolButton = new QToolButton(this);
    dstDirectoryToolButton->setText(QStringLiteral("..."));
    dstDirectoryToolButton->setAccessibleName(tr("Choose the destination directory"));
    dstDirectoryToolButton->setToolTip(dstDirectoryToolButton->accessibleName());
    dstDirectoryToolButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    destination->addWidget(dstDirectoryLineEdit);
    destination->addWidget(dstDirectoryToolButton);
    grid->addLayout(destination, 0, 1);
    extensionLabel = new QLabel(tr("Append e&xtension to each file"), this);
    extensionLineEdit = new QLineEdit(this);
    extensionLineEdit->setObjectName(QStringLiteral("extensionLineEdit"));
    extensionLabel->setBuddy(extensionLineEdit);
    grid->addWidget(extensionLabel, 1, 0);
    grid->addWidget(extensionLineEdit, 1, 1);
    auto* keyTypeLabel = new QLabel(tr("Cryptographic &key"), this);
    grid->addWidget(keyTypeLabel, 2, 0);
    keyTypeComboBox = new QComboBox(this);
    keyTypeComboBox->setObjectName(QStringLiteral("keyTypeComboBox"));
    keyTypeLabel->setBuddy(keyTypeComboBox);
    keyTypeComboBox->addItem(tr("random key"), QVariant::fromValue(RandomKeyType));
    keyTypeComboBox->addItem(tr("syncro key"), QVariant::fromValue(SynchroKeyType));
    keyTypeComboBox->addItem(tr("corporate key"), QVariant::fromValue(CorporateKeyType));
    grid->addWidget(keyTypeComboBox, 2, 1);
    keyLabel = new QLabel(this);
    keyLabel->setObjectName(QStringLiteral("keyLabel"));
    grid->addWidget(keyLabel, 3, 0);
    auto* key = new QHBoxLayout;
    keyComboBox = new QComboBox(this);
    keyComboBox->setObjectName(QStringLiteral("keyComboBox"));
    keyComboBox->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    managingPushButton = new QPushButton(tr("&Managing"), this);
    managingPushButton->setObjectName(QStringLiteral("managingPushButton"));
    keyLabel->setBuddy(keyComboBox);
    key->addWidget(keyComboBox);
    key->addWidget(managingPushButton);
    grid->addLayout(key, 3, 1);
    removeExtensionCheckBox = new QCheckBox(tr("Remove last e&xtension from each source file"), this);
    removeExtensionCheckBox->setObjectName(QStringLiteral("removeExtensionCheckBox"));
    grid->addWidget(removeExtensionCheckBox, 4, 0, 1, 2);
    layout->addLayout(grid);

    auto* progress = new QHBoxLayout;
    progressLabel = new QLabel(tr("Source file list creation"), this);
    progressBar = new QProgressBar(this);
    progress->addWidget(progressLabel);
    progress->addWidget(progressBar);
    layout->addLayout(progress);
    layout->addSpacing(10);
    buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttonBox);

    connect(buttonBox, &QDialogButtonBox::accepted, this, &CryptographicTransformationFileDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &CryptographicTransformationFileDialog::reject);
    connect(advancedOptionsCheckBox, &QCheckBox::toggled, this,
            &CryptographicTransformationFileDialog::fileListAdvancedOptions);
    connect(addDirectoryPushButton, &QPushButton::clicked, this, &CryptographicTransformationFileDialog::addDirectory);
    connect(addFilesPushButton, &QPushButton::clicked, this, &CryptographicTransformationFileDialog::addFiles);
    connect(deletePushButton, &QPushButton::clicked, this, &CryptographicTransformationFileDialog::deleteFileListItems);
    connect(fileTableWidget, &QTableWidget::itemSelectionChanged, this,
            &CryptographicTransformationFileDialog::setDeleteFileListItemsPushButtonEnabled);
    connect(fileTableWidget, &QTableWidget::cellChanged, this,
            &CryptographicTransformationFileDialog::checkFileListCell);
    connect(dstDirectoryToolButton, &QToolButton::clicked, this,
            &CryptographicTransformationFileDialog::updateDstDirectory);
    connect(dstDirectoryLineEdit, &QLineEdit::textChanged, this,
            qOverload<QString>(&CryptographicTransformationFileDialog::updateState));
    connect(extensionLineEdit, &QLineEdit::textChanged, this,
            qOverload<QString>(&CryptographicTransformationFileDialog::updateState));
    connect(keyTypeComboBox, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &CryptographicTransformationFileDialog::keyTypeChanged);
    connect(keyComboBox, qOverload<int>(&QComboBox::currentIndexChanged), this,
            qOverload<>(&CryptographicTransformationFileDialog::updateState));
    connect(managingPushButton, &QPushButton::clicked, this, &CryptographicTransformationFileDialog::keyManaging);

    setFileExtensionWidgetsVisible(encrypt);
    updateForm();
    // Room for a path, and still inside an 800x600 screen.
    resize(640, 440);
}

CryptographicTransformationFileDialog::~CryptographicTransformationFileDialog()
{
    delete transaction;
}

QString CryptographicTransformationFileDialog::modeText(const char* encryptText, const char* decryptText) const
{
    return tr(encrypt ? encryptText : decryptText);
}

int CryptographicTransformationFileDialog::exec()
{
    if (!device)
        return 0;
    updateForm();
    for (const QString& path : qAsConst(initialSources))
        addSource(path);
    return QDialog::exec();
}

Transaction* CryptographicTransformationFileDialog::takeTransaction()
{
    Transaction* taken = transaction;
    transaction = nullptr;
    return taken;
}

void CryptographicTransformationFileDialog::setKeyManager(std::function<void(QSharedPointer<Device>, QWidget*)> manager)
{
    keyManager = std::move(manager);
    managingPushButton->setEnabled(bool(keyManager));
}

void CryptographicTransformationFileDialog::updateForm()
{
    delete transaction;
    transaction = nullptr;
    listCreationStop = false;
    invalidPatternItems.clear();
    fileTableWidget->clear();
    fileTableWidget->setRowCount(0);
    fileTableWidget->setHorizontalHeaderLabels({tr("Path"), tr("File pattern"), tr("Recursively"), tr("Symlinks")});
    QHeaderView* header = fileTableWidget->horizontalHeader();
    header->setSectionResizeMode(PathColumn, QHeaderView::Stretch);
    header->setSectionResizeMode(PatternColumn, QHeaderView::Interactive);
    fileTableWidget->resizeColumnsToContents();
    dstDirectoryLineEdit->clear();
    extensionLineEdit->setText(tr("crypt"));
    removeExtensionCheckBox->setChecked(true);
    updateWidgetsEnabled(true);
    setProgressBarVisible(false);
    setDeleteFileListItemsPushButtonEnabled();
    fileListAdvancedOptions(advancedOptionsCheckBox->isChecked());
    {
        // The reset itself must not ask for a PIN.
        const QSignalBlocker blocker(keyTypeComboBox);
        keyTypeComboBox->setCurrentIndex(0);
    }
    keyComboBox->clear();
    keyLabel->hide();
    keyComboBox->hide();
    managingPushButton->hide();
    updateState();
}

void CryptographicTransformationFileDialog::updateWidgetsEnabled(bool on)
{
    buttonBox->button(QDialogButtonBox::Ok)->setEnabled(on);
    sourceGroupBox->setEnabled(on);
    dstDirectoryLineEdit->setEnabled(on);
    dstDirectoryToolButton->setEnabled(on);
    extensionLineEdit->setEnabled(on);
    removeExtensionCheckBox->setEnabled(on);
    keyTypeComboBox->setEnabled(on);
    keyComboBox->setEnabled(on);
    managingPushButton->setEnabled(on && bool(keyManager));
}

void CryptographicTransformationFileDialog::setFileExtensionWidgetsVisible(bool visible)
{
    extensionLabel->setVisible(visible);
    extensionLineEdit->setVisible(visible);
    removeExtensionCheckBox->setVisible(!visible);
}

void CryptographicTransformationFileDialog::setProgressBarVisible(bool visible)
{
    progressLabel->setVisible(visible);
    progressBar->setVisible(visible);
}

void CryptographicTransformationFileDialog::updateState(QString)
{
    updateState();
}

void CryptographicTransformationFileDialog::updateState()
{
    const bool keyChosen = keyComboBox->isHidden() || keyComboBox->currentIndex() != -1;
    const bool ok = fileTableWidget->rowCount() > 0 && invalidPatternItems.isEmpty()
                    && !dstDirectoryLineEdit->text().isEmpty() && !extensionLineEdit->text().isEmpty()
                    && keyTypeComboBox->currentIndex() != -1 && keyChosen;
    buttonBox->button(QDialogButtonBox::Ok)->setEnabled(ok);
}

void CryptographicTransformationFileDialog::updateDstDirectory()
{
    QString start = dstDirectoryLineEdit->text();
    if (start.isEmpty() || !QFileInfo(start).isDir())
        start = FolderMemory::destinationFolder();
    if (start.isEmpty())
        start = QStringLiteral(".");
    const QString directory =
        QFileDialog::getExistingDirectory(this, tr("Select directory"), start, QFileDialog::ShowDirsOnly);
    if (!directory.isEmpty())
        dstDirectoryLineEdit->setText(directory);
}

void CryptographicTransformationFileDialog::keyTypeChanged(int idx)
{
    keyLabel->clear();
    keyComboBox->clear();
    const int type = idx == -1 ? 0 : keyTypeComboBox->itemData(idx).toInt();
    if (type == SynchroKeyType) {
        keyLabel->setText(tr("S&ynchro key"));
        keyLabel->show();
        keyComboBox->show();
        managingPushButton->show();
        getSynchroKeys();
    } else if (type == CorporateKeyType) {
        keyLabel->setText(tr("Corporate key &group"));
        keyLabel->show();
        keyComboBox->show();
        managingPushButton->hide();
        getCorporateKeyGroups();
    } else {
        keyLabel->hide();
        keyComboBox->hide();
        managingPushButton->hide();
    }
    updateState();
}

void CryptographicTransformationFileDialog::getSynchroKeys()
{
    QString errorText;
    if (!DeviceKeyChoice::addSynchroKeys(device.data(), keyComboBox, &errorText) && !errorText.isEmpty())
        showError(errorText);
}

void CryptographicTransformationFileDialog::getCorporateKeyGroups()
{
    QString errorText;
    if (!DeviceKeyChoice::addCorporateKeyGroups(device.data(), keyComboBox, &errorText) && !errorText.isEmpty())
        showError(errorText);
}

void CryptographicTransformationFileDialog::keyManaging()
{
    if (!keyManager)
        return;
    keyManager(device, this);
    keyComboBox->clear();
    getSynchroKeys();
    updateState();
}

void CryptographicTransformationFileDialog::fileListAdvancedOptions(bool on)
{
    for (int column = PatternColumn; column <= SymlinksColumn; ++column)
        fileTableWidget->setColumnHidden(column, !on);
}

void CryptographicTransformationFileDialog::appendRow(const QString& path, bool directory)
{
    const QSignalBlocker blocker(fileTableWidget);
    const int row = fileTableWidget->rowCount();
    fileTableWidget->insertRow(row);
    fileTableWidget->setItem(row, PathColumn, plainItem(path));
    QTableWidgetItem* pattern = plainItem(directory ? QStringLiteral("*") : QString());
    pattern->setTextAlignment(Qt::AlignCenter);
    if (directory)
        pattern->setFlags(pattern->flags() | Qt::ItemIsEditable);
    fileTableWidget->setItem(row, PatternColumn, pattern);
    fileTableWidget->setItem(row, RecursivelyColumn, directory ? checkItem() : plainItem());
    fileTableWidget->setItem(row, SymlinksColumn, directory ? checkItem() : plainItem());
}

// The first source gives the destination its default, the folder the source is in: the
// results land beside the originals unless the user says otherwise.
void CryptographicTransformationFileDialog::sourceAdded(const QString& path)
{
    const QString folder = QFileInfo(path).absolutePath();
    lastSourceFolder = folder;
    if (dstDirectoryLineEdit->text().isEmpty())
        dstDirectoryLineEdit->setText(QDir::toNativeSeparators(folder));
}

QString CryptographicTransformationFileDialog::sourceStartFolder() const
{
    if (!lastSourceFolder.isEmpty())
        return lastSourceFolder;
    const QString remembered = FolderMemory::sourceFolder();
    return remembered.isEmpty() || !QFileInfo(remembered).isDir() ? QDir::currentPath() : remembered;
}

void CryptographicTransformationFileDialog::addSource(const QString& path)
{
    appendRow(QDir::toNativeSeparators(path), QFileInfo(path).isDir());
    sourceAdded(path);
    fileTableWidget->resizeColumnsToContents();
    fileTableWidget->selectRow(fileTableWidget->rowCount() - 1);
    updateState();
}

void CryptographicTransformationFileDialog::addDirectory()
{
    const QString directory =
        QFileDialog::getExistingDirectory(this,
                                          modeText(QT_TR_NOOP("Select one or more directories to encrypt"),
                                                   QT_TR_NOOP("Select one or more directories to decrypt")),
                                          sourceStartFolder(), QFileDialog::ShowDirsOnly);
    if (!directory.isEmpty())
        addSource(directory);
}

void CryptographicTransformationFileDialog::addFiles()
{
    const QStringList files = QFileDialog::getOpenFileNames(
        this,
        modeText(QT_TR_NOOP("Select one or more files to encrypt"), QT_TR_NOOP("Select one or more files to decrypt")),
        sourceStartFolder());
    for (const QString& file : files) {
        appendRow(QDir::toNativeSeparators(file), false);
        sourceAdded(file);
    }
    if (files.isEmpty())
        return;
    fileTableWidget->resizeColumnsToContents();
    fileTableWidget->selectRow(fileTableWidget->rowCount() - 1);
    updateState();
}

void CryptographicTransformationFileDialog::deleteFileListItems()
{
    deletePushButton->setEnabled(false);
    for (;;) {
        const QList<QTableWidgetItem*> selected = fileTableWidget->selectedItems();
        if (selected.isEmpty())
            break;
        const int row = selected.first()->row();
        for (int column = 0; column < fileTableWidget->columnCount(); ++column)
            invalidPatternItems.remove(fileTableWidget->item(row, column));
        fileTableWidget->removeRow(row);
    }
    setDeleteFileListItemsPushButtonEnabled();
    updateState();
}

void CryptographicTransformationFileDialog::setDeleteFileListItemsPushButtonEnabled()
{
    deletePushButton->setEnabled(!fileTableWidget->selectedItems().isEmpty());
}

void CryptographicTransformationFileDialog::checkFileListCell(int row, int col)
{
    if (col != PatternColumn)
        return;
    QTableWidgetItem* item = fileTableWidget->item(row, col);
    if (!item)
        return;
    const QSignalBlocker blocker(fileTableWidget);
    if (!validWildcard(item->text())) {
        item->setBackground(QColor(255, 0, 0));
        invalidPatternItems.insert(item);
    } else if (invalidPatternItems.remove(item)) {
        const QTableWidgetItem* path = fileTableWidget->item(row, PathColumn);
        item->setBackground(path ? path->background() : QBrush());
    }
    updateState();
}

Transaction* CryptographicTransformationFileDialog::buildTransaction(const unsigned char* code)
{
    const int type = keyTypeComboBox->currentData().toInt();
    const unsigned number = keyComboBox->currentData().toUInt();
    const QString output = dstDirectoryLineEdit->text();
    const QString extension = extensionLineEdit->text();
    const bool removeExtension = removeExtensionCheckBox->isChecked();
    switch (type) {
    case RandomKeyType:
        if (encrypt)
            return new RandomKeyFileEncryptTransaction(code, output, extension);
        return new RandomKeyFileDecryptTransaction(code, output, removeExtension);
    case SynchroKeyType:
        if (encrypt)
            return new SynchrKeyFileEncryptTransaction(code, output, extension, number);
        return new SynchrKeyFileDecryptTransaction(code, output, removeExtension, number);
    case CorporateKeyType:
        if (encrypt)
            return new CorporKeyFileEncryptTransaction(code, output, extension, number);
        return new CorporKeyFileDecryptTransaction(code, output, removeExtension, number);
    default:
        return nullptr;
    }
}

QString CryptographicTransformationFileDialog::destinationFolder() const
{
    return QDir::fromNativeSeparators(dstDirectoryLineEdit->text());
}

// Where the results are to go must be a folder that exists and takes new files, or one
// that can be made in such a folder; said here, while the user can still change it.
QString CryptographicTransformationFileDialog::destinationProblem() const
{
    const QString wanted = QFileInfo(destinationFolder()).absoluteFilePath();
    QFileInfo info(wanted);
    if (info.exists() && !info.isDir())
        return tr("The destination \"%1\" is not a directory.").arg(QDir::toNativeSeparators(wanted));
    // The nearest folder that exists is where the missing ones would be made.
    while (!info.exists() && !info.isRoot() && info.absolutePath() != info.absoluteFilePath())
        info = QFileInfo(info.absolutePath());
    if (!info.isDir())
        return tr("The destination directory \"%1\" cannot be created: \"%2\" is not a directory.")
            .arg(QDir::toNativeSeparators(wanted), QDir::toNativeSeparators(info.absoluteFilePath()));
    if (::access(QFile::encodeName(info.absoluteFilePath()).constData(), W_OK | X_OK) != 0) {
        if (info.absoluteFilePath() == wanted)
            return tr("The destination directory \"%1\" is not writable.").arg(QDir::toNativeSeparators(wanted));
        return tr("The destination directory \"%1\" cannot be created: \"%2\" is not writable.")
            .arg(QDir::toNativeSeparators(wanted), QDir::toNativeSeparators(info.absoluteFilePath()));
    }
    return QString();
}

void CryptographicTransformationFileDialog::accept()
{
    if (const QString problem = destinationProblem(); !problem.isEmpty()) {
        showError(problem);
        dstDirectoryLineEdit->setFocus();
        dstDirectoryLineEdit->selectAll();
        return;
    }
    const PinPurpose purpose(encrypt ? tr("to encrypt files") : tr("to decrypt files"));
    const unsigned char* code = device->getUP();
    if (!code) {
        if (device->isError())
            showError(device->lastError());  // it names the check that failed
        QDialog::reject();
        return;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    updateWidgetsEnabled(false);
    progressBar->setRange(0, fileTableWidget->rowCount());
    progressBar->setValue(0);
    setProgressBarVisible(true);

    delete transaction;
    auto* built = static_cast<CryptographicTransformationTransaction*>(buildTransaction(code));
    device->hideUP();
    transaction = built;
    if (built)
        built->setExistingOutputsQuestion(ExistingOutputsQuestion::forWindow([built] { return built->isCanceled(); }));

    for (int row = 0; built && row < fileTableWidget->rowCount() && !listCreationStop; ++row) {
        const QTableWidgetItem* pattern = fileTableWidget->item(row, PatternColumn);
        const QTableWidgetItem* recursively = fileTableWidget->item(row, RecursivelyColumn);
        const QTableWidgetItem* symlinks = fileTableWidget->item(row, SymlinksColumn);
        Path path;
        path.path = QDir::fromNativeSeparators(fileTableWidget->item(row, PathColumn)->text());
        path.filePattern = pattern && (pattern->flags() & Qt::ItemIsEditable) ? pattern->text() : QString();
        path.recursively = recursively && recursively->data(Qt::CheckStateRole).toInt() == Qt::Checked;
        path.symlinks = symlinks && symlinks->data(Qt::CheckStateRole).toInt() == Qt::Checked;
        built->addPath(path);
        progressBar->setValue(row + 1);
        // Lets Cancel through on a long list.
        QCoreApplication::processEvents();
    }
    QApplication::restoreOverrideCursor();
    setProgressBarVisible(false);
    if (built && !listCreationStop) {
        rememberFolders();
        QDialog::accept();
        return;
    }
    delete transaction;
    transaction = nullptr;
    updateWidgetsEnabled(true);
    updateState();
    QDialog::reject();
}

void CryptographicTransformationFileDialog::rememberFolders() const
{
    if (!lastSourceFolder.isEmpty())
        FolderMemory::rememberSourceFolder(lastSourceFolder);
    FolderMemory::rememberDestinationFolder(QFileInfo(destinationFolder()).absoluteFilePath());
}

void CryptographicTransformationFileDialog::reject()
{
    if (!progressBar->isHidden()) {
        listCreationStop = true;
        return;
    }
    QDialog::reject();
}

void CryptographicTransformationFileDialog::showError(const QString& text)
{
    MessageBox::critical(this, tr("Error"), text);
}

}  // namespace NS_CryptographicTransformationFileDialog
