#pragma once

#include "provisioning/UpdateFirmwareBasePage.h"

class QLineEdit;
class QPushButton;
class QRadioButton;

namespace NS_UpdateFirmwareDialogPages {

// Where the new firmware comes from: an image file, read and checked on leaving.
class FirmwareSourcePage : public BasePage {
    Q_OBJECT
public:
    explicit FirmwareSourcePage(SharedData* data, QWidget* parent = nullptr);
    ~FirmwareSourcePage() override;

    bool isComplete() const override;
    bool validatePage() override;

private slots:
    void updateState();
    void chooseFile();

private:
    bool loadImage(const QString& path);
    void showError(const QString& message);

    QRadioButton* fileRadioButton;
    QLineEdit* pathLineEdit;
    QPushButton* pathButton;
};

}  // namespace NS_UpdateFirmwareDialogPages
