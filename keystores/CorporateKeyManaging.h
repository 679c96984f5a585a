#pragma once

#include <QDialog>
#include <QIcon>
#include <QModelIndex>
#include <QSharedPointer>
#include <QString>

class Device;
class QStandardItem;
class QStandardItemModel;
class QToolButton;
class TreeView;

namespace NS_CorporateKeyManager {

class CorporateKeyGroup;
class ExternalCorporateKeyGroup;
class InternalCorporateKeyGroup;

// Corporate key groups of a database file (left, "edb") and of the device (right, "idb").
// Changes on either side are only marked until Save writes the file or Apply the device;
// groups go from the file to the device with "Add to", keys and all. Every device
// command is authorised by the administrator PIN, asked for each time.
class CorporateKeyManaging : public QDialog {
    Q_OBJECT
public:
    CorporateKeyManaging(QSharedPointer<Device> device, QWidget* parent = nullptr);
    ~CorporateKeyManaging() override;

    // Reads the device's groups (asking for the administrator PIN) and sets the buttons
    // up; false, with the reason shown, when the dialog cannot work. exec() runs it first.
    bool prepare();

public slots:
    int exec() override;
    void reject() override;

    void edbTreeViewItemSelectionChanged(const QModelIndex& index);
    void idbTreeViewItemSelectionChanged(const QModelIndex& index);
    void edbNewSlot();
    void edbOpenSlot();
    void edbAddSlot();
    void edbEditSlot();
    void edbRemoveSlot();
    void edbSaveSlot();
    void edbAddToSlot();
    void idbAddSlot();
    void idbEditSlot();
    void idbRemoveSlot();
    void idbApplySlot();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    enum Action { OneMore, OneLess };

    bool idbGetCorporKeyGroupList();
    bool idbApply();
    bool removalConfirmed();
    bool idbOkToContinue();
    bool edbSave();
    bool edbSave(const QString& fileName);
    bool edbOpen(const QString& fileName);
    bool edbOkToContinue();
    bool okToClose();
    void edbModelClear();
    void idbModelClear();
    void dbModelClear(QStandardItemModel* model);
    void setEDBModelHeader();
    void setIDBModelHeader();
    void edbChangesCount(Action action);
    void idbChangesCount(Action action);
    void setDBModelEntryState(QStandardItem* item);
    int findGroupRow(QStandardItemModel* model, const QString& name) const;
    int findGroupRowInIDBModel(const unsigned char* groupIdentifier) const;
    QToolButton* createToolButton(const QIcon& icon, const QString& text, const QString& toolTip);
    void initToolButton(QToolButton* button, const QIcon& icon, const QString& text, const QString& toolTip);

    QStandardItem* appendGroup(QStandardItemModel* model, CorporateKeyGroup* group);
    void updateKeyCountItem(QStandardItem* item);
    QStandardItem* groupItem(QStandardItemModel* model, const QModelIndex& index) const;
    QStandardItem* rowOf(QStandardItemModel* model, const CorporateKeyGroup* group) const;
    void removeGroupRow(QStandardItemModel* model, QStandardItem* item);
    void makeCurrent(TreeView* tree, QStandardItemModel* model, int row);
    void renameGroup(bool deviceSide);
    void updateIdbAddButton();
    void fitButtonsToScreen();

    QStandardItemModel* edbModel;
    TreeView* edbTreeView;
    QToolButton* edbNewToolButton;
    QToolButton* edbOpenToolButton;
    QToolButton* edbSaveToolButton;
    QToolButton* edbAddToolButton;
    QToolButton* edbEditToolButton;
    QToolButton* edbRemoveToolButton;
    QToolButton* edbAddToToolButton;

    QStandardItemModel* idbModel;
    TreeView* idbTreeView;
    QToolButton* idbAddToolButton;
    QToolButton* idbEditToolButton;
    QToolButton* idbRemoveToolButton;
    QToolButton* idbApplyToolButton;

    QSharedPointer<Device> device;
    QString dbFileName;
    int edbChanges = 0;
    int idbChanges = 0;
    int deviceKeyCount = 0;
    int deviceGroupCount = 0;
    int plannedKeyCount = 0;
    int plannedGroupCount = 0;
    // While the device is being written: no second apply, and no closing, from the
    // events that keep the window painted.
    bool applying = false;
};

}  // namespace NS_CorporateKeyManager
