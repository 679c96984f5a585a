#pragma once

#include <QDialog>
#include <QSharedPointer>
#include <QString>

class Device;
class QButtonGroup;
class QLabel;
class QPushButton;
class QTableWidget;
class SynchroKeys;

namespace NS_SynchroKeyManager {

// Lists the synchro keys of one device by label, adds keys and deletes selected or all
// keys. The table only ever shows what the device confirmed.
class SynchrKeyManager : public QDialog {
    Q_OBJECT
public:
    SynchrKeyManager(QSharedPointer<Device> device, QWidget* parent = nullptr);

    static constexpr int MaximumKeyCount = 104;

public slots:
    int exec() override;
    void addKey();
    void editKey();
    void deleteKey();
    void deleteAllKey();
    void setKeyEditDeleteButtonsEnabled();

protected:
    // Message boxes; tests replace them.
    virtual void showCritical(const QString& title, const QString& text);
    virtual void showInformation(const QString& title, const QString& text);
    virtual bool askQuestion(const QString& title, const QString& text);

private:
    class Operation;

    // When the cached user PIN expires or is locked the labels leave the screen, as the
    // device would not list them now either; "Show keys" asks for the PIN again.
    void userPinStateChanged(bool set);
    void deviceRemoved();
    void hideKeys();
    void showKeysAgain();
    bool updateForm();
    void clearKeyTableWidget();
    bool getKeyList();
    void showKey(unsigned int id, const QString& label);
    bool deleteKey(int row);
    void setKeyAddDeleteAllButtonsEnabled();
    // The failed step's text in a box of `show`'s kind, when it has one (none after a cancel).
    void showErrorIfAny(const SynchroKeys& store, void (SynchrKeyManager::*show)(const QString&, const QString&));
    void fitColumn();
    QString keyLabel(int row) const;
    QString deletionQuestion(const QString& question, const QStringList& labels) const;

    QSharedPointer<Device> device;
    QTableWidget* keyTableWidget = nullptr;
    QButtonGroup* buttonGroup = nullptr;
    QPushButton* addPushButton = nullptr;
    QPushButton* editPushButton = nullptr;
    QPushButton* deletePushButton = nullptr;
    QPushButton* deleteAllPushButton = nullptr;
    QWidget* keyPane = nullptr;     // the table and its buttons
    QWidget* lockedPane = nullptr;  // in their place while the user PIN is locked
    QPushButton* showKeysPushButton = nullptr;
    QLabel* lockedText = nullptr;
    bool removed = false;    // the device was pulled out
    int operationDepth = 0;  // slots running windows of their own, in which the PIN may go
    bool hidingPending = false;
};

}  // namespace NS_SynchroKeyManager
