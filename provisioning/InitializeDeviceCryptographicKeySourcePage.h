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
    // Whether a file at `path` may be replaced by the backup: the save dialog asked when it
    // chose it; a typed path of an existing file is asked here.
    bool backupMayReplace(const QString& path);

    QRadioButton* generateRadioButton;
    QCheckBox* saveCheckBox;
    QLineEdit* savePathLineEdit;
    QPushButton* savePathButton;
    QRadioButton* loadRadioButton;
    QLineEdit* loadPathLineEdit;
    QPushButton* loadPathButton;
    QString chosenBackupPath;  // by the save dialog, which asked before replacing
};

}  // namespace NS_InitializeDeviceDialogPages
