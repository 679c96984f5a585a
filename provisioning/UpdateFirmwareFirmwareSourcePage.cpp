/*
 * Lets the user name an image file and puts its checked contents into the data shared by the
 * wizard's pages. The path field decides whether the wizard may go on: each text change emits
 * completeChanged(), on which the wizard asks isComplete() again. Leaving the page runs
 * validatePage(), which reads the file through a FirmwareUpdateWorkflow. Only a successful read
 * lets the wizard move on; otherwise the workflow's error is shown and the page stays.
 */
#include "provisioning/UpdateFirmwareFirmwareSourcePage.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "pin/MessageBox.h"
#include "provisioning/UpdateFirmwareSharedData.h"
#include "workflows/FirmwareUpdateWorkflow.h"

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
    // In a dialog an auto-default button with the focus takes the Return key, which would open the
    // file chooser instead of pressing the wizard's own default button.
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
    // Only tests that there is some text. Whether the file exists and holds a usable image is
    // found out in validatePage(), so typing never touches the disk.
    return !pathLineEdit->text().isEmpty();
}

void FirmwareSourcePage::chooseFile()
{
    const QString path = QFileDialog::getOpenFileName(this, tr("Open file"), QStringLiteral("."),
                                                      tr("Firmware *.bin (*.bin);;All files (*)"));
    // An empty path means the chooser was canceled; the text typed before is then kept.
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
    // Cleared before reading, so that after a failed second choice the image and version of the
    // first one are not left for the later pages.
    data->image.clear();
    data->version = 0;
    FirmwareUpdateWorkflow reader(data->device);
    FirmwareImage image;
    if (!reader.readImage(path, &image)) {
        showError(reader.lastError());
        return false;
    }
    data->image = image.bytes;
    data->version = image.version;
    return true;
}

void FirmwareSourcePage::showError(const QString& message)
{
    MessageBox::critical(this, tr("Error"), message);
}

}  // namespace NS_UpdateFirmwareDialogPages
