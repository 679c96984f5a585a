#pragma once

#include <QDialog>
#include <QModelIndex>
#include <QSharedPointer>
#include <QString>

#include <functional>

#include "keystores/AuthenticationDataGroup.h"

class Device;
class QButtonGroup;
class QLabel;
class QPushButton;
class QStandardItem;
class QStandardItemModel;
class QTableWidget;
class QTimer;
class QToolButton;
class SecureBuffer;
class TreeView;
class Workflow;

namespace NS_AuthenticationDataStorageDialog {

class AuthenticationDataClipboard;

// The login entries kept on a device, in their groups: a tree of groups on the left, the
// entries of the selected group on the right. Every device command runs under the user
// PIN. Passwords are read only to be copied or edited, and the bytes read are overwritten
// as soon as they are used; a copied value leaves the clipboard after 30 seconds.
class AuthenticationDataStorageDialog : public QDialog {
    Q_OBJECT
public:
    AuthenticationDataStorageDialog(QSharedPointer<Device> device, QWidget* parent = nullptr);
    ~AuthenticationDataStorageDialog() override;

    // The countdown's tick (1000 ms); tests shorten it.
    static void setClipboardTickInterval(int milliseconds);

public slots:
    // 0 without showing anything when there is no device or its group list cannot be read.
    int exec() override;
    void reject() override;
    void addGroup();
    void editGroup();
    void deleteGroup();
    void selectGroup(const QModelIndex& index);
    void setEntryEditDeleteButtonsEnabled();
    void addEntry();
    void editEntry();
    void deleteEntry();
    void deleteAllEntry();
    void entryItemClick(const QModelIndex& index);
    void clipboardTimerTimeout();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class UserCode;
    class OperationMark;

    // The slot, run as one operation of the dialog (see OperationMark).
    template <typename... Arguments>
    std::function<void(Arguments...)> guarded(void (AuthenticationDataStorageDialog::*slot)(Arguments...));
    bool fillStore();
    void createLockedPane();
    void userPinStateChanged(bool set);
    void deviceRemoved();
    void hideEntries();
    void showEntriesAgain();

    void updateForm();
    void clearAll();
    bool getGroupList();
    void showGroup(unsigned int number, const unsigned char* label, const unsigned char* map);
    void showGroup(unsigned int number, const QString& label, const unsigned char* map);
    // The groups as the device holds them now, after a workflow that stopped midway; the
    // row `current` stays current when it is still there.
    void reloadGroups(const QString& current);
    void getLoginPass(const Group* group);
    void showGroupEntry(unsigned int number, unsigned char* description, unsigned char* login, unsigned char* website);
    void clearGroupEntryTableWidget();
    bool deleteEntry(int row);
    // Deletes the entries of the rows through the device's workflow; false once the reason
    // is shown. The rows of the entries deleted go, also when it stops midway.
    bool deleteRows(QList<int> rows);
    void setEntryAddDeleteAllButtonsEnabled();
    void setGroupAddButtonEnabled();
    void clearClipboard();
    void startClipboardCountdown();
    void clipboardTaken();

    bool obtained(const UserCode& code, bool critical = false);
    bool readPassword(unsigned int number, SecureBuffer* password);
    // Why a workflow of the store stopped: at the user PIN (an information box, when the
    // device said why) or at a command (a critical box).
    void showFailure(const Workflow& workflow);
    void showError(const QString& text);
    void showError(const QString& format, int code);
    // The device group of a tree row, or null for "General" and no row.
    Group* groupAt(const QModelIndex& index) const;
    Group* currentGroup() const;
    QModelIndex generalIndex() const;
    Group* groupByNumber(unsigned int number) const;
    void forgetGroup(int row);
    void sortGroups();
    void setRow(int row, unsigned int number, const QString& description, const QString& login, const QString& website);
    unsigned int entryNumberAt(int row, bool* ok) const;
    void takeMapsFromDevice();

    QStandardItemModel* groupModel = nullptr;
    TreeView* groupTreeView = nullptr;
    QButtonGroup* groupButtonGroup = nullptr;
    QToolButton* groupAddToolButton = nullptr;
    QToolButton* groupDeleteToolButton = nullptr;
    QToolButton* groupEditToolButton = nullptr;
    QTableWidget* entryTableWidget = nullptr;
    QButtonGroup* entryButtonGroup = nullptr;
    QPushButton* entryAddPushButton = nullptr;
    QPushButton* entryEditPushButton = nullptr;
    QPushButton* entryDeletePushButton = nullptr;
    QPushButton* entryDeleteAllPushButton = nullptr;
    QLabel* statusLabel = nullptr;
    QWidget* storePane = nullptr;   // the groups and entries
    QWidget* lockedPane = nullptr;  // in their place while the user PIN is locked
    QPushButton* showEntriesPushButton = nullptr;
    QLabel* lockedLabel = nullptr;
    bool removed = false;  // the device was pulled out
    int operationDepth = 0;
    bool hidingPending = false;
    QSharedPointer<Device> device;
    AuthenticationDataClipboard* clipboard = nullptr;
    QTimer* clipboardTimer = nullptr;
    int clipboardCountdown = 0;
    bool copiedPassword = false;  // the value on the clipboard, as far as the countdown knows
    int storedEntryCount = 0;
    GroupHash groups;
};

}  // namespace NS_AuthenticationDataStorageDialog
