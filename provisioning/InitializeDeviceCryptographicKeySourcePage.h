#pragma once

#include "provisioning/InitializeDeviceBasePage.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace NS_InitializeDeviceDialogPages {

// Where the key array comes from: generated (with or without a backup file) or loaded
// from a backup file, which is read when the page is left.
class CryptographicKeySourcePage : public BasePage {
    Q_OBJECT
public:
    explicit CryptographicKeySourcePage(SharedData* data, QWidget* parent = nullptr);
    ~CryptographicKeySourcePage() override;

    bool isComplete() const override;
    bool validatePage() override;

private slots:
    void updateState();
    void chooseBackupFile();
    void chooseSourceFile();

private:
    bool loadKeys(const QString& path);
    void showError(const QString& message);

    QRadioButton* generateRadioButton;
    QCheckBox* saveCheckBox;
    QLineEdit* savePathLineEdit;
    QPushButton* savePathButton;
    QRadioButton* loadRadioButton;
    QLineEdit* loadPathLineEdit;
    QPushButton* loadPathButton;
};

} // namespace NS_InitializeDeviceDialogPages
