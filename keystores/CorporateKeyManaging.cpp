/*
 * Shows two lists of corporate key groups side by side, those of a database file and those on the
 * device, and lets both be changed as a plan first. Adding, renaming and removing work on the
 * group objects in memory and count the pending changes; edbSave() then writes the file list and
 * idbApply() sends the device list, command by command. exec() reads the device before the window
 * appears. The planned counts run ahead of the device counts and decide whether more groups fit,
 * so changes to the device plan also refresh the file side's buttons. Each tree owns the groups
 * its items point to.
 */
#include "keystores/CorporateKeyManaging.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QScreen>
#include <QSplitter>
#include <QStandardItemModel>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>

#include "device/ByteHelpers.h"
#include "device/Device.h"
#include "device/DeviceKeyStore.h"
#include "device/LibraryErrorText.h"
#include "device/PinPrompt.h"
#include "device/SecureBuffer.h"
#include "keystores/CorporateKeyGroupAddingDialog.h"
#include "keystores/CorporateKeyGroupEditingDialog.h"
#include "keystores/database/CorporateKeyDatabaseFile.h"
#include "keystores/database/CorporateKeyGroupAdding.h"
#include "keystores/database/CorporateKeyGroupChanges.h"
#include "keystores/database/ExternalCorporateKeyGroup.h"
#include "keystores/database/InternalCorporateKeyGroup.h"
#include "pin/DestructiveQuestion.h"
#include "pin/MessageBox.h"
#include "pin/TreeView.h"
#include "pin/WindowPlacement.h"
#include "protocol/quorlin_protocol.h"

namespace NS_CorporateKeyManager {

namespace {

constexpr int GroupRole = Qt::UserRole + 1;
constexpr int MaximumKeysOfNewGroup = 16;
constexpr int DeviceGroupSlots = CORPGROUP_SLOTS;
constexpr int DeviceKeySlots = CORP_KEY_SLOTS;

// An item without data under this role, such as the key count row, gives an empty QVariant and so
// a null pointer, which callers must check for. The pointer is borrowed: the group belongs to the
// tree until its row goes.
CorporateKeyGroup* groupOf(const QStandardItem* item)
{
    return item ? item->data(GroupRole).value<CorporateKeyGroup*>() : nullptr;
}

// Device commands run on this thread one after another; the window keeps painting in
// between, and the user's input waits until the work is done.
class DeviceWork {
public:
    DeviceWork() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~DeviceWork() { finish(); }
    DeviceWork(const DeviceWork&) = delete;
    DeviceWork& operator=(const DeviceWork&) = delete;

    // Before a message box: the user answers it with the ordinary cursor.
    void finish()
    {
        // Override cursors form a stack, so the flag makes sure this one is taken off just once:
        // after finish() before a message box, the destructor does nothing more.
        if (working)
            QApplication::restoreOverrideCursor();
        working = false;
    }
    // Timers and other events still run here; only user input is held back. Slots can therefore be
    // entered in the middle of a device job, and the applying flag keeps a second Apply or a close
    // from getting through.
    static void keepPainting() { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); }

private:
    bool working = true;
};

}  // namespace

// Builds both panes and their connections with empty trees; prepare() fills the device side later.
// The body reads the member device, because the parameter has been moved from by then, and allows
// for it being null.
CorporateKeyManaging::CorporateKeyManaging(QSharedPointer<Device> device_, QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      edbModel(new QStandardItemModel(this)), edbTreeView(new TreeView(this)), idbModel(new QStandardItemModel(this)),
      idbTreeView(new TreeView(this)), device(std::move(device_))
{
    // Two devices may be plugged in: the title says whose groups the right-hand tree shows.
    setWindowTitle(device && !device->label().isEmpty()
                       ? tr("Corporate key managing: Quorlin \"%1\"").arg(device->label())
                       : tr("Corporate key managing"));
    WindowPlacement::keepOnScreen(this);
    setObjectName(QStringLiteral("CorporateKeyManaging"));

    edbNewToolButton = createToolButton(QIcon(QStringLiteral(":/images/icons/corporate_key_db_new.png")), tr("New"),
                                        tr("Create new corporate key database"));
    edbOpenToolButton = createToolButton(QIcon(QStringLiteral(":/images/icons/corporate_key_db_open.png")), tr("Open"),
                                         tr("Open corporate key database"));
    edbSaveToolButton = createToolButton(QIcon(QStringLiteral(":/images/icons/corporate_key_db_save.png")), tr("Save"),
                                         tr("Save corporate key database"));
    edbAddToolButton = createToolButton(QIcon(QStringLiteral(":/images/icons/add_icon.png")), tr("Add"),
                                        tr("Add corporate key group into database"));
    edbEditToolButton = createToolButton(QIcon(QStringLiteral(":/images/icons/edit_icon.png")), tr("Edit"),
                                         tr("Edit corporate key group in database"));
    edbRemoveToolButton = createToolButton(QIcon(QStringLiteral(":/images/icons/remove_icon.png")), tr("Remove"),
                                           tr("Remove corporate key group from database"));
    edbAddToToolButton = createToolButton(QIcon(QStringLiteral(":/images/icons/add_to_icon.png")), tr("Add to"),
                                          tr("Add corporate key group into Quorlin database"));
    idbAddToolButton = createToolButton(QIcon(QStringLiteral(":/images/icons/add_icon.png")), tr("Add"),
                                        tr("Add corporate key group into Quorlin database"));
    idbEditToolButton = createToolButton(QIcon(QStringLiteral(":/images/icons/edit_icon.png")), tr("Edit"),
                                         tr("Edit corporate key group in Quorlin database"));
    idbRemoveToolButton = createToolButton(QIcon(QStringLiteral(":/images/icons/remove_icon.png")), tr("Remove"),
                                           tr("Remove corporate key group from Quorlin database"));
    idbApplyToolButton = createToolButton(QIcon(QStringLiteral(":/images/icons/ok_icon.png")), tr("Apply"),
                                          tr("Apply Quorlin database changes"));
    const struct {
        QToolButton* button;
        const char* name;
    } names[] = {
        {edbNewToolButton, "edbNewToolButton"},     {edbOpenToolButton, "edbOpenToolButton"},
        {edbSaveToolButton, "edbSaveToolButton"},   {edbAddToolButton, "edbAddToolButton"},
        {edbEditToolButton, "edbEditToolButton"},   {edbRemoveToolButton, "edbRemoveToolButton"},
        {edbAddToToolButton, "edbAddToToolButton"}, {idbAddToolButton, "idbAddToolButton"},
        {idbEditToolButton, "idbEditToolButton"},   {idbRemoveToolButton, "idbRemoveToolButton"},
        {idbApplyToolButton, "idbApplyToolButton"},
    };
    for (const auto& entry : names)
        entry.button->setObjectName(QLatin1String(entry.name));
    edbTreeView->setObjectName(QStringLiteral("edbTreeView"));
    idbTreeView->setObjectName(QStringLiteral("idbTreeView"));

    setEDBModelHeader();
    setIDBModelHeader();
    for (auto* tree : {edbTreeView, idbTreeView}) {
        tree->setModel(tree == edbTreeView ? edbModel : idbModel);
        tree->setSelectionBehavior(QAbstractItemView::SelectRows);
        tree->setSelectionMode(QAbstractItemView::SingleSelection);
        tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
        // Set before sorting is switched on, because setSortingEnabled(true) sorts at once by the
        // indicator's current column and order. Rows appended later are not sorted by themselves,
        // so both loading methods sort again.
        tree->header()->setSortIndicator(0, Qt::AscendingOrder);
        tree->setSortingEnabled(true);
        tree->setMinimumWidth(220);
    }

    auto* edbPane = new QWidget(this);
    auto* edbLayout = new QVBoxLayout(edbPane);
    edbLayout->setContentsMargins(0, 0, 0, 0);
    edbLayout->addWidget(edbTreeView);
    auto* edbButtons = new QHBoxLayout;
    for (auto* button : {edbNewToolButton, edbOpenToolButton, edbSaveToolButton, edbAddToolButton, edbEditToolButton,
                         edbRemoveToolButton, edbAddToToolButton})
        edbButtons->addWidget(button);
    edbButtons->addStretch();
    edbLayout->addLayout(edbButtons);

    auto* idbPane = new QWidget(this);
    auto* idbLayout = new QVBoxLayout(idbPane);
    idbLayout->setContentsMargins(0, 0, 0, 0);
    idbLayout->addWidget(idbTreeView);
    auto* idbButtons = new QHBoxLayout;
    idbButtons->addStretch();
    for (auto* button : {idbAddToolButton, idbEditToolButton, idbRemoveToolButton, idbApplyToolButton})
        idbButtons->addWidget(button);
    idbLayout->addLayout(idbButtons);

    auto* splitter = new QSplitter(Qt::Horizontal, this);
    splitter->addWidget(edbPane);
    splitter->addWidget(idbPane);
    splitter->setChildrenCollapsible(false);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(splitter);

    setTabOrder(edbTreeView, edbNewToolButton);
    QWidget* previous = edbNewToolButton;
    for (QWidget* next :
         std::initializer_list<QWidget*>{edbOpenToolButton, edbSaveToolButton, edbAddToolButton, edbEditToolButton,
                                         edbRemoveToolButton, edbAddToToolButton, idbTreeView, idbAddToolButton,
                                         idbEditToolButton, idbRemoveToolButton, idbApplyToolButton}) {
        setTabOrder(previous, next);
        previous = next;
    }

    connect(edbTreeView, &TreeView::itemSelectionChanged, this, &CorporateKeyManaging::edbTreeViewItemSelectionChanged);
    connect(idbTreeView, &TreeView::itemSelectionChanged, this, &CorporateKeyManaging::idbTreeViewItemSelectionChanged);
    connect(edbNewToolButton, &QToolButton::clicked, this, &CorporateKeyManaging::edbNewSlot);
    connect(edbOpenToolButton, &QToolButton::clicked, this, &CorporateKeyManaging::edbOpenSlot);
    connect(edbSaveToolButton, &QToolButton::clicked, this, &CorporateKeyManaging::edbSaveSlot);
    connect(edbAddToolButton, &QToolButton::clicked, this, &CorporateKeyManaging::edbAddSlot);
    connect(edbEditToolButton, &QToolButton::clicked, this, &CorporateKeyManaging::edbEditSlot);
    connect(edbRemoveToolButton, &QToolButton::clicked, this, &CorporateKeyManaging::edbRemoveSlot);
    connect(edbAddToToolButton, &QToolButton::clicked, this, &CorporateKeyManaging::edbAddToSlot);
    connect(idbAddToolButton, &QToolButton::clicked, this, &CorporateKeyManaging::idbAddSlot);
    connect(idbEditToolButton, &QToolButton::clicked, this, &CorporateKeyManaging::idbEditSlot);
    connect(idbRemoveToolButton, &QToolButton::clicked, this, &CorporateKeyManaging::idbRemoveSlot);
    connect(idbApplyToolButton, &QToolButton::clicked, this, &CorporateKeyManaging::idbApplySlot);

    fitButtonsToScreen();
    resize(760, 460);
}

// Where the texts make the window wider than the screen (a small screen, longer
// translations), the buttons show their icons only; their tooltips still name them.
void CorporateKeyManaging::fitButtonsToScreen()
{
    // The dialog has not been shown yet, so the parent's screen is taken for its own, or the
    // primary screen without a parent. With a minimum width of 900 on an 800-pixel screen the
    // texts go; when no screen is known they stay.
    const QScreen* screen = parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen();
    if (!screen || minimumSizeHint().width() <= screen->availableGeometry().width())
        return;
    for (QToolButton* button : findChildren<QToolButton*>())
        button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    // The layouts keep the old sizes until their next pass, after the window is shown.
    for (QLayout* pane : findChildren<QLayout*>())
        pane->invalidate();
    findChild<QSplitter*>()->refresh();
    layout()->invalidate();
    layout()->activate();
}

CorporateKeyManaging::~CorporateKeyManaging()
{
    // The models are children of the dialog and go later, but their items hold plain pointers and
    // would leave the groups allocated.
    dbModelClear(edbModel);
    dbModelClear(idbModel);
}

// ------------------------------------------------------------------ opening and closing

int CorporateKeyManaging::exec()
{
    if (!prepare())
        return QDialog::Rejected;
    return QDialog::exec();
}

// Resets the change counters and reads the device list. The buttons are set afterwards, because
// their state depends on the planned counts, which idbGetCorporKeyGroupList() fills in. Returns
// false without a message when there is no device.
bool CorporateKeyManaging::prepare()
{
    if (!device)
        return false;
    edbChanges = 0;
    idbChanges = 0;
    if (!idbGetCorporKeyGroupList())
        return false;
    edbSaveToolButton->setEnabled(false);
    edbTreeViewItemSelectionChanged(edbTreeView->currentIndex());
    setEDBModelHeader();
    idbEditToolButton->setEnabled(false);
    idbRemoveToolButton->setEnabled(false);
    idbApplyToolButton->setEnabled(false);
    setIDBModelHeader();
    updateIdbAddButton();
    return true;
}

// The conditions stop at the first refusal. Cancel on the file question leaves the device question
// unasked, while a file already saved stays saved when the device question is then cancelled.
// During an Apply the answer is no, without asking.
bool CorporateKeyManaging::okToClose()
{
    return !applying && edbOkToContinue() && idbOkToContinue();
}

void CorporateKeyManaging::closeEvent(QCloseEvent* event)
{
    if (!okToClose()) {
        event->ignore();
        return;
    }
    // QDialog's own handler is not called: it would go through reject() and ask the same questions
    // a second time.
    setResult(QDialog::Rejected);
    event->accept();
}

// Escape asks the same questions as closing the window.
void CorporateKeyManaging::reject()
{
    if (okToClose())
        QDialog::reject();
}

// ------------------------------------------------------------------ device side

bool CorporateKeyManaging::idbGetCorporKeyGroupList()
{
    // Reads groups and keys in two commands under one PIN entry. Both lists must be complete
    // before the tree is touched, so a failure leaves the rows shown so far in place.
    SecureBuffer code(CODE_LENGTH);
    const PinPurpose purpose(tr("to manage the corporate keys"));
    if (!device->requestAP(code.data())) {
        if (device->isError())
            MessageBox::critical(this, tr("Error"), device->lastError());
        return false;
    }
    const int descriptor = device->descriptor();
    QString error;
    QList<DeviceCorporateKeyGroup*> groups;
    QList<DeviceCorporateKey*> keys;
    {
        DeviceWork work;
        groups = getCorporateKeyGroupList(descriptor, code.data(), &error, PINCODE_TYPE_ADMIN);
        if (error.isEmpty())
            keys = getCorporateKeyList(descriptor, code.data(), &error, PINCODE_TYPE_ADMIN, AllCorporateKeyGroups);
    }
    // The PIN is not needed past the two commands, so it is littered here rather than kept while a
    // message box waits for the user.
    code.litter();
    if (!error.isEmpty()) {
        qDeleteAll(groups);
        qDeleteAll(keys);
        MessageBox::critical(this, tr("Error"), error);
        return false;
    }

    idbModelClear();
    std::sort(groups.begin(), groups.end(),
              [](const DeviceCorporateKeyGroup* a, const DeviceCorporateKeyGroup* b) { return a->number < b->number; });
    QHash<quint32, InternalCorporateKeyGroup*> byNumber;
    QList<InternalCorporateKeyGroup*> listed;
    for (const DeviceCorporateKeyGroup* listedGroup : qAsConst(groups)) {
        auto* group = new InternalCorporateKeyGroup(
            ActualGroup, labelStringFromUtf8(listedGroup->name, CORPGROUP_NAME_LENGTH), listedGroup->number);
        // Kept next to the editable name, so that renameGroup() can tell when a rename has been
        // taken back and Reset has a name to offer.
        group->storedName = group->name;
        group->setGroupIdentifier(listedGroup->groupIdentifier);
        byNumber.insert(group->number, group);
        listed << group;
    }
    // Keys are matched to their groups by group number. A key whose group is not listed shows up
    // nowhere in the tree but is still counted below, since it takes up a key slot.
    for (const DeviceCorporateKey* key : qAsConst(keys))
        if (InternalCorporateKeyGroup* group = byNumber.value(key->groupNumber))
            group->keys.emplace_back(key->number, key->keyIdentifier);
    for (InternalCorporateKeyGroup* group : qAsConst(listed))
        appendGroup(idbModel, group);
    idbTreeView->sortByColumn(idbTreeView->header()->sortIndicatorSection(),
                              idbTreeView->header()->sortIndicatorOrder());
    // Plan and device agree right after reading. From here on the edit handlers move only the
    // planned counts; idbApply() moves the device counts as the commands succeed.
    deviceGroupCount = plannedGroupCount = groups.size();
    deviceKeyCount = plannedKeyCount = keys.size();
    qDeleteAll(groups);
    qDeleteAll(keys);
    return true;
}

void CorporateKeyManaging::idbTreeViewItemSelectionChanged(const QModelIndex& index)
{
    // Also called by hand when the current row stays but its group or the counts have changed,
    // since Remove turns into Restore for a group marked for removal. A key count row or an
    // invalid index gives no group and switches both buttons off.
    CorporateKeyGroup* group = groupOf(groupItem(idbModel, index));
    idbEditToolButton->setEnabled(group != nullptr);
    idbRemoveToolButton->setEnabled(group != nullptr);
    if (group && group->has(RemovedGroup))
        initToolButton(idbRemoveToolButton, QIcon(QStringLiteral(":/images/icons/cancel_icon.png")), tr("Restore"),
                       tr("Restore corporate key group in Quorlin database"));
    else
        initToolButton(idbRemoveToolButton, QIcon(QStringLiteral(":/images/icons/remove_icon.png")), tr("Remove"),
                       tr("Remove corporate key group from Quorlin database"));
    updateIdbAddButton();
}

// A new group needs a free group slot and at least one free key slot.
void CorporateKeyManaging::updateIdbAddButton()
{
    idbAddToolButton->setEnabled(plannedGroupCount < DeviceGroupSlots && plannedKeyCount < DeviceKeySlots);
}

void CorporateKeyManaging::idbAddSlot()
{
    // With 5 key slots left in the plan the dialog offers 1 to 5 keys, with 100 left it offers 1
    // to 16. Below 1 it must not open, as its range would still allow one key.
    const int maximum = std::min(MaximumKeysOfNewGroup, DeviceKeySlots - plannedKeyCount);
    if (maximum < 1 || plannedGroupCount >= DeviceGroupSlots)
        return;
    CorporateKeyGroupAddingDialog dialog(this, maximum);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QString name = dialog.name();
    int row = findGroupRow(idbModel, name);
    // A taken name adds nothing; the row that has it becomes current instead. The search also
    // meets groups marked for removal, which keep their names until Apply.
    if (row >= 0) {
        MessageBox::information(this, tr("Information"), tr("Group \"%1\" already exists.").arg(name));
    } else {
        auto* group = new InternalCorporateKeyGroup(NewGroup, name);
        group->keys.resize(static_cast<size_t>(dialog.keyCount()));
        row = appendGroup(idbModel, group)->row();
        idbChangesCount(OneMore);
        ++plannedGroupCount;
        plannedKeyCount += group->keyCount();
    }
    makeCurrent(idbTreeView, idbModel, row);
    edbTreeViewItemSelectionChanged(edbTreeView->currentIndex());
}

void CorporateKeyManaging::idbEditSlot()
{
    renameGroup(true);
}

void CorporateKeyManaging::idbRemoveSlot()
{
    QStandardItem* item = groupItem(idbModel, idbTreeView->currentIndex());
    auto* group = dynamic_cast<InternalCorporateKeyGroup*>(groupOf(item));
    if (!group)
        return;
    // Read now, because removeGroupRow() deletes the group.
    const int keys = group->keyCount();
    // A group not yet on the device simply vanishes together with its pending addition. A group
    // marked for removal is restored, and any other one is marked. A group counts as one change at
    // most: renamed and then removed it stays at 1, and restoring it leaves that 1 for the rename.
    if (group->has(NewGroup)) {
        removeGroupRow(idbModel, item);
        idbChangesCount(OneLess);
        --plannedGroupCount;
        plannedKeyCount -= keys;
    } else if (group->has(RemovedGroup)) {
        group->flags &= ~RemovedGroup;
        if (!group->has(NameChangedGroup))
            idbChangesCount(OneLess);
        ++plannedGroupCount;
        plannedKeyCount += keys;
        setDBModelEntryState(item);
    } else {
        group->flags |= RemovedGroup;
        if (!group->has(NameChangedGroup))
            idbChangesCount(OneMore);
        --plannedGroupCount;
        plannedKeyCount -= keys;
        setDBModelEntryState(item);
    }
    idbTreeViewItemSelectionChanged(idbTreeView->currentIndex());
    edbTreeViewItemSelectionChanged(edbTreeView->currentIndex());
}

void CorporateKeyManaging::idbApplySlot()
{
    idbApply();
    idbTreeViewItemSelectionChanged(idbTreeView->currentIndex());
    edbTreeViewItemSelectionChanged(edbTreeView->currentIndex());
}

// Removing a group from the device destroys its keys there: asked before Apply goes on.
bool CorporateKeyManaging::removalConfirmed()
{
    QStringList names;
    for (int row = 0; row < idbModel->rowCount(); ++row) {
        auto* group = dynamic_cast<InternalCorporateKeyGroup*>(groupOf(idbModel->item(row)));
        if (group && group->has(RemovedGroup))
            names << QStringLiteral("\"%1\"").arg(group->name);
    }
    if (names.isEmpty())
        return true;
    // Both texts go into one arg() call, which fills the places in a single pass; with two calls a
    // "%2" inside the label would be replaced as well.
    return confirmDestruction(
        this, tr("Question"),
        tr("These corporate key groups will be removed from Quorlin \"%1\" with their keys: %2. Files encrypted "
           "with their keys can no longer be decrypted with this device. Would you like to continue?")
            .arg(device ? device->label() : QString(), names.join(QStringLiteral(", "))));
}

// Carries out the plan in the order rename, remove, add and stops at the first error. Each
// finished group is taken off the pending count at once, so a stop leaves the rest for another
// Apply: with 3 changes of which the second fails, 2 stay pending. Returns true only when the
// whole plan is done, and closing the dialog after the answer Yes depends on that.
bool CorporateKeyManaging::idbApply()
{
    if (applying || !removalConfirmed())
        return false;
    SecureBuffer code(CODE_LENGTH);
    const PinPurpose purpose(tr("to manage the corporate keys"));
    if (!device->requestAP(code.data())) {
        if (device->isError())
            MessageBox::critical(this, tr("Error"), device->lastError());
        return false;
    }
    QList<InternalCorporateKeyGroup*> toRemove;
    QList<InternalCorporateKeyGroup*> toRename;
    QList<InternalCorporateKeyGroup*> toAdd;
    // Sorted into lists first, because the loops below remove rows while they run. Removal is
    // tested before the rename, so a group both renamed and marked is just removed, without
    // sending its new name.
    for (int row = 0; row < idbModel->rowCount(); ++row) {
        auto* group = dynamic_cast<InternalCorporateKeyGroup*>(groupOf(idbModel->item(row)));
        if (!group)
            continue;
        if (group->has(RemovedGroup))
            toRemove << group;
        else if (group->has(NameChangedGroup))
            toRename << group;
        else if (group->has(NewGroup))
            toAdd << group;
    }

    // Set only now, after the question and the PIN prompt, and cleared both in stop() and at the
    // end. It blocks closing and a second Apply while events are processed between commands.
    applying = true;
    DeviceWork work;
    const int descriptor = device->descriptor();
    // Every stop leaves what was applied actual and the rest pending; the code is wiped
    // when `code` goes.
    auto stop = [&](const QString& message) {
        applying = false;
        code.litter();
        work.finish();
        setIDBModelHeader();
        MessageBox::critical(this, tr("Error"), message);
        return false;
    };

    for (InternalCorporateKeyGroup* group : qAsConst(toRename)) {
        const int r = renameCorporateKeyGroup(descriptor, code.data(), group);
        if (r != 0)
            return stop(tr("Failed to change corporate key group name: %1").arg(libraryErrorText(r)));
        idbChangesCount(OneLess);
        setDBModelEntryState(rowOf(idbModel, group));
        DeviceWork::keepPainting();
    }

    // Removals run before additions, since the plan lets new groups use the slots they free. With
    // all group slots taken, one group marked for removal and one new, the other order would find
    // no slot.
    for (InternalCorporateKeyGroup* group : qAsConst(toRemove)) {
        QStandardItem* item = rowOf(idbModel, group);
        int removed = 0;
        const int r = removeCorporateKeyGroup(descriptor, code.data(), group, &removed, DeviceWork::keepPainting);
        // Counted before the result is checked: keys removed before a failure are gone from the
        // device all the same.
        deviceKeyCount -= removed;
        if (r != 0) {
            updateKeyCountItem(item);
            // A key refused stays with the group; a group refused is left without keys.
            if (group->keyCount() > 0)
                return stop(tr("Failed to remove %1 corporate key from group \"%2\": %3")
                                .arg(QString::number(removed), group->name, libraryErrorText(r)));
            return stop(tr("Failed to remove corporate key group: %1").arg(libraryErrorText(r)));
        }
        removeGroupRow(idbModel, item);
        idbChangesCount(OneLess);
        --deviceGroupCount;
        DeviceWork::keepPainting();
    }

    for (InternalCorporateKeyGroup* group : qAsConst(toAdd)) {
        QStandardItem* item = rowOf(idbModel, group);
        int added = 0;
        const int r = addCorporateKeyGroup(descriptor, code.data(), group, &added, DeviceWork::keepPainting);
        // A number still unset means that the group itself was refused, so nothing is counted and
        // it stays new for the next Apply.
        if (group->number == NotOnDevice)
            return stop(tr("Failed to add corporate key group: %1").arg(libraryErrorText(r)));
        ++deviceGroupCount;
        deviceKeyCount += added;
        // The group exists on the device from here on, even if some of its keys were refused.
        // Marking it actual keeps the next Apply from adding it a second time.
        group->flags = ActualGroup;
        idbChangesCount(OneLess);
        if (r != 0) {
            // The plan had counted all the keys. With 10 asked for and 4 added, it gives back 6,
            // and the group shrinks to the 4 that exist.
            plannedKeyCount -= group->keyCount() - added;
            group->removeKeys(group->keyCount() - added, added);
            updateKeyCountItem(item);
            setDBModelEntryState(item);
            return stop(tr("Failed to add %1 corporate key for group \"%2\": %3")
                            .arg(QString::number(added), group->name, libraryErrorText(r)));
        }
        setDBModelEntryState(item);
    }
    applying = false;
    code.litter();
    setIDBModelHeader();
    return true;
}

bool CorporateKeyManaging::idbOkToContinue()
{
    // Returns whether the caller may go on. Yes lets it go on only when the whole Apply succeeds;
    // No leaves the pending changes unapplied and lets the caller drop them.
    if (idbChanges == 0)
        return true;
    switch (MessageBox::question(this, tr("Question"),
                                 tr("Corporate key database Quorlin was changed. Would you like to apply changes?"),
                                 QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel)) {
    case QMessageBox::Yes:
        return idbApply();
    case QMessageBox::No:
        return true;
    default:
        return false;
    }
}

// ------------------------------------------------------------------ file side

void CorporateKeyManaging::edbTreeViewItemSelectionChanged(const QModelIndex& index)
{
    // Add to is closed to a new group until it has been saved, which makes it actual, and to one
    // marked for removal. The group must also fit the plan: with 7 key slots left, a group of 8
    // keys keeps the button off.
    CorporateKeyGroup* group = groupOf(groupItem(edbModel, index));
    edbEditToolButton->setEnabled(group != nullptr);
    edbRemoveToolButton->setEnabled(group != nullptr);
    if (group && group->has(RemovedGroup))
        initToolButton(edbRemoveToolButton, QIcon(QStringLiteral(":/images/icons/cancel_icon.png")), tr("Restore"),
                       tr("Restore corporate key group in database"));
    else
        initToolButton(edbRemoveToolButton, QIcon(QStringLiteral(":/images/icons/remove_icon.png")), tr("Remove"),
                       tr("Remove corporate key group from database"));
    // The device takes at most 512 groups and 512 keys in all.
    edbAddToToolButton->setEnabled(group && !group->has(NewGroup) && !group->has(RemovedGroup)
                                   && plannedGroupCount < DeviceGroupSlots
                                   && DeviceKeySlots - plannedKeyCount >= group->keyCount());
}

void CorporateKeyManaging::edbNewSlot()
{
    if (!edbOkToContinue())
        return;
    edbModelClear();
    // With no file name remembered, the next save asks for one instead of writing the new list
    // over the old file.
    dbFileName.clear();
    edbTreeViewItemSelectionChanged(edbTreeView->currentIndex());
}

void CorporateKeyManaging::edbOpenSlot()
{
    if (!edbOkToContinue())
        return;
    // The groups shown stay until another file was chosen: with a file name still
    // remembered, an emptied tree could later be saved over that file.
    const QString fileName = QFileDialog::getOpenFileName(this, tr("Open"));
    if (fileName.isEmpty())
        return;
    // From here the old list is gone: if edbOpen() fails, the tree stays empty and no file name is
    // remembered.
    edbModelClear();
    dbFileName.clear();
    edbOpen(fileName);
    edbTreeViewItemSelectionChanged(edbTreeView->currentIndex());
}

bool CorporateKeyManaging::edbOpen(const QString& fileName)
{
    QList<ExternalCorporateKeyGroup*> groups;
    QString error;
    if (!CorporateKeyDatabaseFile::open(fileName, &groups, &error)) {
        MessageBox::critical(this, tr("Error"), error);
        return false;
    }
    for (ExternalCorporateKeyGroup* group : qAsConst(groups))
        appendGroup(edbModel, group);
    edbTreeView->sortByColumn(edbTreeView->header()->sortIndicatorSection(),
                              edbTreeView->header()->sortIndicatorOrder());
    if (edbModel->rowCount() > 0)
        edbTreeView->setCurrentIndex(edbModel->index(0, 0));
    // Remembered only after a successful read, so that a save without a file dialog goes to the
    // file whose groups were loaded.
    dbFileName = fileName;
    setEDBModelHeader();
    return true;
}

void CorporateKeyManaging::edbAddSlot()
{
    CorporateKeyGroupAddingDialog dialog(this, MaximumKeysOfNewGroup);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QString name = dialog.name();
    int row = findGroupRow(edbModel, name);
    if (row >= 0) {
        MessageBox::information(this, tr("Information"), tr("Group \"%1\" already exists.").arg(name));
    } else {
        row = appendGroup(edbModel, new ExternalCorporateKeyGroup(name, dialog.keyCount()))->row();
        edbChangesCount(OneMore);
    }
    makeCurrent(edbTreeView, edbModel, row);
}

void CorporateKeyManaging::edbEditSlot()
{
    renameGroup(false);
}

void CorporateKeyManaging::edbRemoveSlot()
{
    QStandardItem* item = groupItem(edbModel, edbTreeView->currentIndex());
    CorporateKeyGroup* group = groupOf(item);
    if (!group)
        return;
    // The same three cases as in idbRemoveSlot(), but without planned counts, since the file list
    // has no slots to keep track of.
    if (group->has(NewGroup)) {
        removeGroupRow(edbModel, item);
        edbChangesCount(OneLess);
    } else if (group->has(RemovedGroup)) {
        group->flags &= ~RemovedGroup;
        if (!group->has(NameChangedGroup))
            edbChangesCount(OneLess);
        setDBModelEntryState(item);
    } else {
        group->flags |= RemovedGroup;
        if (!group->has(NameChangedGroup))
            edbChangesCount(OneMore);
        setDBModelEntryState(item);
    }
    edbTreeViewItemSelectionChanged(edbTreeView->currentIndex());
}

void CorporateKeyManaging::edbSaveSlot()
{
    edbSave();
}

bool CorporateKeyManaging::edbSave()
{
    // The button is off while the file dialog is open and comes back on when nothing was saved. A
    // cancelled file dialog counts as not saved, so edbOkToContinue() then stops its caller from
    // dropping the changes.
    edbSaveToolButton->setEnabled(false);
    QString fileName = dbFileName;
    if (fileName.isEmpty())
        fileName = QFileDialog::getSaveFileName(this, tr("Save"));
    const bool saved = !fileName.isEmpty() && edbSave(fileName);
    if (!saved)
        edbSaveToolButton->setEnabled(true);
    edbTreeViewItemSelectionChanged(edbTreeView->currentIndex());
    return saved;
}

bool CorporateKeyManaging::edbSave(const QString& fileName)
{
    // Groups marked for removal are left out of the list that is written but stay in the tree for
    // now, so a failed save changes neither the rows nor the pending count.
    QList<ExternalCorporateKeyGroup*> kept;
    QList<QStandardItem*> removed;
    for (int row = 0; row < edbModel->rowCount(); ++row) {
        QStandardItem* item = edbModel->item(row);
        auto* group = dynamic_cast<ExternalCorporateKeyGroup*>(groupOf(item));
        if (!group)
            continue;
        if (group->has(RemovedGroup))
            removed << item;
        else
            kept << group;
    }
    QString error;
    if (!CorporateKeyDatabaseFile::save(fileName, kept, &error)) {
        MessageBox::critical(this, tr("Error"), error);
        return false;
    }
    // Removed groups leave the tree only now that the file no longer has them.
    for (QStandardItem* item : qAsConst(removed))
        removeGroupRow(edbModel, item);
    for (int row = 0; row < edbModel->rowCount(); ++row) {
        QStandardItem* item = edbModel->item(row);
        if (CorporateKeyGroup* group = groupOf(item)) {
            group->flags = ActualGroup;
            setDBModelEntryState(item);
        }
    }
    edbChanges = 0;
    edbSaveToolButton->setEnabled(false);
    setEDBModelHeader();
    return true;
}

bool CorporateKeyManaging::edbOkToContinue()
{
    if (edbChanges == 0)
        return true;
    switch (MessageBox::question(this, tr("Question"),
                                 tr("Corporate key database was changed. Would you like to save changes?"),
                                 QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel)) {
    case QMessageBox::Yes:
        return edbSave();
    case QMessageBox::No:
        return true;
    default:
        return false;
    }
}

void CorporateKeyManaging::edbAddToSlot()
{
    edbAddToToolButton->setEnabled(false);
    auto* fileGroup =
        dynamic_cast<ExternalCorporateKeyGroup*>(groupOf(groupItem(edbModel, edbTreeView->currentIndex())));
    if (fileGroup && fileGroup->hasRecords()) {
        // The identifier decides before the name does. If the device tree already has the same
        // group, even renamed, its row is just made current. Only when the identifier is absent is
        // the name searched, and a match there is a different group, which blocks the addition.
        // Otherwise a planned copy goes into the device tree, to be sent at the next Apply.
        int row = findGroupRowInIDBModel(fileGroup->groupIdentifier());
        if (row < 0 && (row = findGroupRow(idbModel, fileGroup->name)) >= 0) {
            MessageBox::information(this, tr("Information"),
                                    tr("Another group \"%1\" already exists.").arg(fileGroup->name));
        } else if (row < 0) {
            InternalCorporateKeyGroup* group = plannedGroupFromFile(*fileGroup);
            row = appendGroup(idbModel, group)->row();
            idbChangesCount(OneMore);
            ++plannedGroupCount;
            plannedKeyCount += group->keyCount();
        }
        makeCurrent(idbTreeView, idbModel, row);
    }
    edbTreeViewItemSelectionChanged(edbTreeView->currentIndex());
}

// ------------------------------------------------------------------ both sides

void CorporateKeyManaging::renameGroup(bool deviceSide)
{
    // The name entered must be new in this tree; a taken one only selects its row. The item text
    // and the group's name are changed together, because findGroupRow() searches the item texts.
    QStandardItemModel* model = deviceSide ? idbModel : edbModel;
    TreeView* tree = deviceSide ? idbTreeView : edbTreeView;
    QStandardItem* item = groupItem(model, tree->currentIndex());
    CorporateKeyGroup* group = groupOf(item);
    if (!group)
        return;
    // Stays empty for a new file group, which hides the Reset button.
    QString storedName;
    if (deviceSide)
        storedName = static_cast<InternalCorporateKeyGroup*>(group)->storedName;
    else if (group->has(ActualGroup))
        storedName = static_cast<ExternalCorporateKeyGroup*>(group)->storedName();
    CorporateKeyGroupEditingDialog dialog(group->name, storedName, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QString name = dialog.name();
    if (name == group->name)
        return;
    const int other = findGroupRow(model, name);
    if (other >= 0) {
        MessageBox::information(this, tr("Information"), tr("Group \"%1\" already exists.").arg(name));
        makeCurrent(tree, model, other);
        return;
    }
    item->setText(name);
    group->name = name;
    // A new group needs no rename mark, since it is added under whatever name it has by then. For
    // an actual one only the first rename counts: A to B gives +1, B to C nothing, and C back to
    // the stored A gives -1.
    if (group->has(ActualGroup)) {
        int change = 0;
        if (!group->has(NameChangedGroup)) {
            group->flags |= NameChangedGroup;
            change = 1;
        } else if (name == storedName) {
            group->flags &= ~NameChangedGroup;
            change = -1;
        }
        // A group marked for removal already counts as one change, so its rename is only flagged;
        // if it is restored later, that one change stays and stands for the rename.
        if (change != 0 && !group->has(RemovedGroup)) {
            const Action action = change > 0 ? OneMore : OneLess;
            if (deviceSide)
                idbChangesCount(action);
            else
                edbChangesCount(action);
        }
    }
    setDBModelEntryState(item);
}

void CorporateKeyManaging::edbModelClear()
{
    dbModelClear(edbModel);
    edbChanges = 0;
    edbSaveToolButton->setEnabled(false);
    setEDBModelHeader();
}

void CorporateKeyManaging::idbModelClear()
{
    dbModelClear(idbModel);
    idbChanges = 0;
    idbApplyToolButton->setEnabled(false);
    setIDBModelHeader();
}

void CorporateKeyManaging::dbModelClear(QStandardItemModel* model)
{
    // The items hold plain pointers, so the groups are deleted by hand before their rows go.
    // removeRows() keeps the header labels, which clear() would drop.
    for (int row = 0; row < model->rowCount(); ++row)
        delete groupOf(model->item(row));
    model->removeRows(0, model->rowCount());
}

void CorporateKeyManaging::setEDBModelHeader()
{
    edbModel->setHorizontalHeaderLabels(
        {tr("External corporate key groups%1").arg(edbChanges > 0 ? QStringLiteral(" *") : QString())});
}

void CorporateKeyManaging::setIDBModelHeader()
{
    idbModel->setHorizontalHeaderLabels(
        {tr("Quorlin corporate key groups%1").arg(idbChanges > 0 ? QStringLiteral(" *") : QString())});
}

void CorporateKeyManaging::edbChangesCount(Action action)
{
    // Counts the groups that differ from the file, not the edits made, because the callers report
    // a group once however often it is changed. The floor of 0 keeps it usable as a plain test for
    // pending changes.
    edbChanges = std::max(0, edbChanges + (action == OneMore ? 1 : -1));
    edbSaveToolButton->setEnabled(edbChanges > 0);
    setEDBModelHeader();
}

void CorporateKeyManaging::idbChangesCount(Action action)
{
    idbChanges = std::max(0, idbChanges + (action == OneMore ? 1 : -1));
    idbApplyToolButton->setEnabled(idbChanges > 0);
    setIDBModelHeader();
}

void CorporateKeyManaging::setDBModelEntryState(QStandardItem* item)
{
    const CorporateKeyGroup* group = groupOf(item);
    if (!group)
        return;
    // The first match wins and states can be combined, so the order sets the precedence: an actual
    // group that was renamed and then marked for removal shows the removal icon. ActualGroup must
    // stay last, or it would hide the other marks.
    const struct {
        CorporateKeyGroupState state;
        const char* icon;
        QString toolTip;
    } looks[] = {
        {NewGroup, ":/images/icons/add_icon.png", tr("group will be added")},
        {RemovedGroup, ":/images/icons/remove_icon.png", tr("group will be removed")},
        {NameChangedGroup, ":/images/icons/edit_icon.png", tr("group will be updated")},
        {ActualGroup, ":/images/icons/ok_icon.png", tr("actual group")},
    };
    for (const auto& look : looks)
        if (group->has(look.state)) {
            item->setIcon(QIcon(QLatin1String(look.icon)));
            item->setToolTip(look.toolTip);
            return;
        }
}

int CorporateKeyManaging::findGroupRow(QStandardItemModel* model, const QString& name) const
{
    for (int row = 0; row < model->rowCount(); ++row)
        if (model->item(row)->text() == name)
            return row;
    return -1;
}

int CorporateKeyManaging::findGroupRowInIDBModel(const unsigned char* groupIdentifier) const
{
    // Compares the identifiers, so a group that was renamed on the device side is still found.
    // Groups without an identifier are passed over, and a null argument matches nothing.
    if (!groupIdentifier)
        return -1;
    for (int row = 0; row < idbModel->rowCount(); ++row) {
        auto* group = dynamic_cast<InternalCorporateKeyGroup*>(groupOf(idbModel->item(row)));
        if (group && group->hasIdentifier()
            && std::memcmp(group->groupIdentifier(), groupIdentifier, InternalCorporateKeyGroup::IdentifierLength) == 0)
            return row;
    }
    return -1;
}

QToolButton* CorporateKeyManaging::createToolButton(const QIcon& icon, const QString& text, const QString& toolTip)
{
    auto* button = new QToolButton(this);
    // Text under the icon keeps the eleven buttons within an 800-pixel screen.
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setFocusPolicy(Qt::StrongFocus);
    initToolButton(button, icon, text, toolTip);
    return button;
}

void CorporateKeyManaging::initToolButton(QToolButton* button, const QIcon& icon, const QString& text,
                                          const QString& toolTip)
{
    // The text tells which look the button has, so an unchanged one is left alone on a selection
    // change. Two looks of one button must therefore differ in their text, or the icon and tooltip
    // would not switch.
    if (button->text() == text)
        return;
    button->setIcon(icon);
    button->setText(text);
    button->setToolTip(toolTip);
}

QStandardItem* CorporateKeyManaging::appendGroup(QStandardItemModel* model, CorporateKeyGroup* group)
{
    auto* item = new QStandardItem(group->name);
    // Stored as the base class pointer, the type groupOf() asks the QVariant for, whichever kind
    // of group it is. The tree owns the group from here on.
    item->setData(QVariant::fromValue(group), GroupRole);
    item->setEditable(false);
    auto* count = new QStandardItem;
    count->setEditable(false);
    item->appendRow(count);
    model->appendRow(item);
    updateKeyCountItem(item);
    setDBModelEntryState(item);
    return item;
}

void CorporateKeyManaging::updateKeyCountItem(QStandardItem* item)
{
    const CorporateKeyGroup* group = groupOf(item);
    if (group && item->rowCount() > 0)
        item->child(0)->setText(tr("key count: %1").arg(group->keyCount()));
}

QStandardItem* CorporateKeyManaging::groupItem(QStandardItemModel* model, const QModelIndex& index) const
{
    // Only top-level rows of the given model stand for groups, so the key count row, an index of
    // the other tree and an invalid one all give null.
    if (!index.isValid() || index.model() != model || index.parent().isValid())
        return nullptr;
    return model->itemFromIndex(index.siblingAtColumn(0));
}

QStandardItem* CorporateKeyManaging::rowOf(QStandardItemModel* model, const CorporateKeyGroup* group) const
{
    for (int row = 0; row < model->rowCount(); ++row)
        if (groupOf(model->item(row)) == group)
            return model->item(row);
    return nullptr;
}

void CorporateKeyManaging::removeGroupRow(QStandardItemModel* model, QStandardItem* item)
{
    // removeRow() deletes the item along with its key count row, so neither the group nor the item
    // may be used after the call.
    delete groupOf(item);
    model->removeRow(item->row());
}

void CorporateKeyManaging::makeCurrent(TreeView* tree, QStandardItemModel* model, int row)
{
    if (row < 0 || row >= model->rowCount())
        return;
    // Setting the row that is already current sends no signal, so the handler is called by hand to
    // bring the buttons up to date.
    tree->setCurrentIndex(model->index(row, 0));
    if (tree == edbTreeView)
        edbTreeViewItemSelectionChanged(tree->currentIndex());
    else
        idbTreeViewItemSelectionChanged(tree->currentIndex());
}

}  // namespace NS_CorporateKeyManager
