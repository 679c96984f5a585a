#include "provisioning/UpdateFirmwareFirmwareSourcePage.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "provisioning/UpdateFirmwareSharedData.h"

namespace NS_UpdateFirmwareDialogPages {

FirmwareSourcePage::FirmwareSourcePage(SharedData* data, QWidget* parent)
    : BasePage(data, tr("Quorlin firmware source"), parent)
{
    fileRadioButton = new QRadioButton(tr("Download firmware from local file"), this);
    fileRadioButton->setObjectName(QStringLiteral("fileRadioButton"));
    fileRadioButton->setChecked(true);
    pathLineEdit = new QLineEdit(this);
    pathLineEdit->setObjectName(QStringLiteral("pathLineEdit"));
    pathButton = new QPushButton(QStringLiteral("..."), this);
    pathButton->setObjectName(QStringLiteral("pathButton"));
    pathButton->setAutoDefault(false);
    auto* noteLabel =
        new QLabel(tr("Firmware images for Quorlin are published by its manufacturer. Use only an image obtained "
                      "from the manufacturer and compare its SHA-256 checksum, shown on the next page, with the one "
                      "the manufacturer publishes."),
                   this);
    noteLabel->setObjectName(QStringLiteral("noteLabel"));
    noteLabel->setWordWrap(true);

    auto* pathRow = new QHBoxLayout;
    pathRow->addSpacing(20);
    pathRow->addWidget(pathLineEdit, 1);
    pathRow->addWidget(pathButton);
    pageLayout()->addWidget(fileRadioButton);
    pageLayout()->addLayout(pathRow);
    pageLayout()->addSpacing(10);
    pageLayout()->addWidget(noteLabel);
    pageLayout()->addStretch();

    connect(fileRadioButton, &QRadioButton::toggled, this, &FirmwareSourcePage::updateState);
    connect(pathLineEdit, &QLineEdit::textChanged, this, &FirmwareSourcePage::completeChanged);
    connect(pathButton, &QPushButton::clicked, this, &FirmwareSourcePage::chooseFile);
    updateState();
}

FirmwareSourcePage::~FirmwareSourcePage() = default;

void FirmwareSourcePage::updateState()
{
    const bool fromFile = fileRadioButton->isChecked();
    pathLineEdit->setEnabled(fromFile);
    pathButton->setEnabled(fromFile);
    emit completeChanged();
}

bool FirmwareSourcePage::isComplete() const
{
    return !pathLineEdit->text().isEmpty();
}

void FirmwareSourcePage::chooseFile()
{
    const QString path = QFileDialog::getOpenFileName(this, tr("Open file"), QStringLiteral("."),
                                                      tr("Firmware *.bin (*.bin);;All files (*)"));
    if (!path.isEmpty())
        pathLineEdit->setText(path);
}

bool FirmwareSourcePage::validatePage()
{
    const QString path = pathLineEdit->text();
    if (!loadImage(path))
        return false;
    data->path = path;
    return true;
}

bool FirmwareSourcePage::loadImage(const QString& path)
{
    data->image.clear();
    data->version = 0;
    const QFileInfo info(path);
    if (!info.exists()) {
        showError(tr("File \"%1\" dosen't exist. Please select another firmware file.").arg(path));
        return false;
    }
    QFile file(path);
    // Only a regular file: opening a FIFO would wait for a writer, and a device such as
    // /dev/zero never ends.
    if (!info.isFile() || !file.open(QIODevice::ReadOnly)) {
        showError(tr("Couldn't open file \"%1\" for reading.").arg(path));
        return false;
    }
    // One byte more than an image holds is enough to see that a file is too long.
    const qint64 expected = qMin<qint64>(file.size(), FirmwareImageSize + 1);
    data->image = file.read(FirmwareImageSize + 1);
    if (data->image.size() != expected) {
        data->image.clear();
        showError(tr("Couldn't read data from file \"%1\".").arg(path));
        return false;
    }
    QString errorText;
    data->version = validFirmware(&data->image, &errorText);
    if (data->version == 0) {
        data->image.clear();
        showError(tr("Quorlin firmware error: %1. Please select another firmware file.").arg(errorText));
        return false;
    }
    return true;
}

void FirmwareSourcePage::showError(const QString& message)
{
    QMessageBox::critical(this, tr("Error"), message);
}

} // namespace NS_UpdateFirmwareDialogPages
