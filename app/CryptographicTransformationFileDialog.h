#pragma once

#include <QDialog>
#include <QSet>
#include <QSharedPointer>
#include <QStringList>

#include <functional>

#include "crypto/CryptographicKeyType.h"

class Device;
class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;
class QToolButton;
class Transaction;

namespace NS_CryptographicTransformationFileDialog {

using CryptographicKeyType = ::CryptographicKeyType;

// Collects the sources, the destination, the naming rule and the key of an encryption or
// decryption of files, and on OK builds the matching file transaction (it transforms
// nothing itself). One object serves one use.
class CryptographicTransformationFileDialog : public QDialog {
    Q_OBJECT
public:
    enum Column { PathColumn, PatternColumn, RecursivelyColumn, SymlinksColumn };

    CryptographicTransformationFileDialog(QSharedPointer<Device> device, bool encrypt, QWidget* parent);
    ~CryptographicTransformationFileDialog() override;

    int exec() override;
    // The transaction built by the last accept, or null; the caller takes it over.
    Transaction* getTransaction() const { return transaction; }
    Transaction* takeTransaction();

    // Sources listed when the dialog opens, e.g. files dropped on the main window.
    void setInitialSources(const QStringList& paths) { initialSources = paths; }
    // Adds a file or directory as a new last row.
    void addSource(const QString& path);
    // The destination directory as typed, with '/' separators.
    QString destinationFolder() const;
    // Opens the synchro key manager for "Managing"; without it the button is disabled.
    void setKeyManager(std::function<void(QSharedPointer<Device>, QWidget*)> manager);

public slots:
    void accept() override;
    void reject() override;
    void updateState(QString);
    void updateState();
    void updateDstDirectory();
    void keyTypeChanged(int idx);
    void keyManaging();
    void fileListAdvancedOptions(bool on);
    void addDirectory();
    void addFiles();
    void deleteFileListItems();
    void setDeleteFileListItemsPushButtonEnabled();
    void checkFileListCell(int row, int col);

protected:
    virtual void showError(const QString& text);

private:
    void updateForm();
    void updateWidgetsEnabled(bool on);
    void setFileExtensionWidgetsVisible(bool visible);
    void setProgressBarVisible(bool visible);
    void getSynchroKeys();
    void getCorporateKeyGroups();
    void appendRow(const QString& path, bool directory);
    Transaction* buildTransaction(const unsigned char* code);
    QString modeText(const char* encryptText, const char* decryptText) const;
    void sourceAdded(const QString& path);
    QString sourceStartFolder() const;
    // Why the destination cannot take the results; empty when it can.
    QString destinationProblem() const;
    void rememberFolders() const;

    QSharedPointer<Device> device;
    const bool encrypt;
    QSet<QTableWidgetItem*> invalidPatternItems;
    bool listCreationStop = false;
    Transaction* transaction = nullptr;
    QStringList initialSources;
    QString lastSourceFolder;
    std::function<void(QSharedPointer<Device>, QWidget*)> keyManager;

    QGroupBox* sourceGroupBox;
    QCheckBox* advancedOptionsCheckBox;
    QTableWidget* fileTableWidget;
    QPushButton* addDirectoryPushButton;
    QPushButton* addFilesPushButton;
    QPushButton* deletePushButton;
    QLineEdit* dstDirectoryLineEdit;
    QToolButton* dstDirectoryToolButton;
    QLabel* extensionLabel;
    QLineEdit* extensionLineEdit;
    QComboBox* keyTypeComboBox;
    QLabel* keyLabel;
    QComboBox* keyComboBox;
    QPushButton* managingPushButton;
    QCheckBox* removeExtensionCheckBox;
    QLabel* progressLabel;
    QProgressBar* progressBar;
    QDialogButtonBox* buttonBox;
};

}  // namespace NS_CryptographicTransformationFileDialog

Q_DECLARE_METATYPE(CryptographicKeyType)
