#include "provisioning/InitializeDeviceDeviceLabelPage.h"

#include <QVBoxLayout>

#include "provisioning/DeviceLabelWidget.h"
#include "provisioning/InitializeDeviceSharedData.h"

namespace NS_InitializeDeviceDialogPages {

DeviceLabelPage::DeviceLabelPage(SharedData* data, QWidget* parent) : BasePage(data, tr("Quorlin label"), parent)
{
    labelWidget = new NS_DeviceLabelDialog::DeviceLabelWidget(QStringLiteral("Quorlin"), DEVICE_NAME_LENGTH, this);
    labelWidget->setObjectName(QStringLiteral("labelWidget"));
    pageLayout()->addWidget(labelWidget);
    pageLayout()->addStretch();
    connect(labelWidget, &NS_DeviceLabelDialog::DeviceLabelWidget::completeChaged, this,
            &DeviceLabelPage::completeChanged);
}

DeviceLabelPage::~DeviceLabelPage() = default;

bool DeviceLabelPage::isComplete() const
{
    return !labelWidget->label().isEmpty();
}

bool DeviceLabelPage::validatePage()
{
    // The widget keeps the text short enough for the field, so this is never null in
    // practice; a null field must still not reach the device.
    data->label = labelWidget->labelBytes();
    return data->label != nullptr;
}

}  // namespace NS_InitializeDeviceDialogPages
