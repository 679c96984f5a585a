/*
 * Shows the login entries stored on a device, groups on the left and the chosen group's entries on
 * the right, and carries out commands on both. exec fills the store before the window opens;
 * choosing a group reads the entries from the device again, while a password is fetched only when
 * its entry is copied or edited. Commands write through LoginEntries and then bring the local
 * groups, table rows and entry count into line. Slots that may open windows run under an
 * OperationMark, so that losing the PIN or the device clears the data after they finish.
 */
#include "keystores/AuthenticationDataStorageDialog.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QStandardItemModel>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "device/ByteHelpers.h"
#include "device/Device.h"
#include "device/DeviceKeyStore.h"
#include "device/DeviceList.h"
#include "device/LibraryErrorText.h"
#include "device/PinPrompt.h"
#include "device/SecureBuffer.h"
#include "keystores/AuthenticationDataAddingDialog.h"
#include "keystores/AuthenticationDataClipboard.h"
#include "keystores/AuthenticationDataGroupDialog.h"
#include "pin/DestructiveQuestion.h"
#include "pin/MessageBox.h"
#include "pin/TreeView.h"
#include "pin/WindowPlacement.h"
#include "workflows/LoginEntries.h"

namespace NS_AuthenticationDataStorageDialog {

namespace {

constexpr int kClipboardSeconds = LoginEntries::ClipboardSeconds;
// Not a constant, because setClipboardTickInterval changes it; the value is shared by all dialogs
// of this class.
int clipboardTickMs = 1000;

constexpr int kGroupLabelField = GROUP_RECORD_LENGTH;
constexpr int kDescriptionField = 256;
constexpr int kLoginField = 128;
constexpr int kPasswordField = PASS_LISTED_LENGTH;
constexpr int kWebsiteField = 256;
// Listed entry: marker, description, login, website.
constexpr int kListedLoginOffset = 258;
// Each offset is the sum of the fields before it: 2 bytes of marker and 256 of description give
// 258, and 128 of login on top give 386.
constexpr int kListedWebsiteOffset = 386;
// Largest number of records asked for in one get_loginpass call; it also sizes the buffer in
// getLoginPass.
constexpr unsigned kEntriesPerRead = 102;

// Marks the general group's row; a device group may carry the same text.
constexpr int GeneralRole = Qt::UserRole + 1;

// The order is shared by setRow, by the header labels in clearGroupEntryTableWidget and by
// entryItemClick, which tells a password from plain text by its column. Change them together.
enum Column { LabelColumn = 0, LoginColumn = 1, PasswordColumn = 2, WebsiteColumn = 3 };

}  // namespace

// The user PIN code for one operation, released on every way out.
class AuthenticationDataStorageDialog::UserCode {
public:
    // A null code means that no PIN was obtained; release then skips hideUP, so hideUP is called
    // only for a code that showUP gave.
    explicit UserCode(Device& device) : device(device), code(showFor(device)) {}
    ~UserCode() { release(); }
    UserCode(const UserCode&) = delete;
    static const unsigned char* showFor(Device& device)
    {
        // The purpose has to stay alive while showUP runs, which the scope of this function sees
        // to.
        const PinPurpose purpose(AuthenticationDataStorageDialog::tr("to open the authentication data storage"));
        return device.showUP();
    }
    UserCode& operator=(const UserCode&) = delete;

    const unsigned char* get() const { return code; }
    explicit operator bool() const { return code != nullptr; }
    // Called early where a message window may follow, and again by the destructor; the code set to
    // null makes the second call do nothing.
    void release()
    {
        if (code)
            device.hideUP();
        code = nullptr;
    }

private:
    Device& device;
    const unsigned char* code;
};

// Marks an operation of the dialog that may open windows of its own, and so run an event
// loop in which the user PIN can go: the entries are hidden only after the operation,
// never under its feet (it still holds groups and rows).
class AuthenticationDataStorageDialog::OperationMark {
public:
    explicit OperationMark(AuthenticationDataStorageDialog& dialog) : dialog(dialog) { ++dialog.operationDepth; }
    ~OperationMark()
    {
        // Marks can nest, and only the outermost one hides the entries, when no caller further up
        // can still be using a group or a row.
        if (--dialog.operationDepth == 0 && dialog.hidingPending) {
            dialog.hidingPending = false;
            // The PIN may have been entered again while the operation ran, so its state is asked
            // anew. A removed device hides the entries whatever that state is.
            if (dialog.removed || !dialog.device->upSet())
                dialog.hideEntries();
        }
    }
    OperationMark(const OperationMark&) = delete;
    OperationMark& operator=(const OperationMark&) = delete;

private:
    AuthenticationDataStorageDialog& dialog;
};

// Wraps a slot so that the mark covers its whole run, nested event loops included. The wrapper
// takes the slot's own parameters, so clicked(bool) can drive a slot without any: Qt drops the
// extra argument.
template <typename... Arguments>
std::function<void(Arguments...)>
AuthenticationDataStorageDialog::guarded(void (AuthenticationDataStorageDialog::*slot)(Arguments...))
{
    return [this, slot](Arguments... arguments) {
        OperationMark mark(*this);
        (this->*slot)(arguments...);
    };
}

// Builds the widgets and connections without reading the store. A null device is accepted here and
// turned away by exec.
AuthenticationDataStorageDialog::AuthenticationDataStorageDialog(QSharedPointer<Device> device_, QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint), device(std::move(device_))
{
    setWindowTitle(tr("Authentication data storage"));
    WindowPlacement::keepOnScreen(this);
    setObjectName(QStringLiteral("AuthenticationDataStorageDialog"));

    groupModel = new QStandardItemModel(0, 1, this);
    groupTreeView = new TreeView(this);
    groupTreeView->setObjectName(QStringLiteral("groupTreeView"));
    groupTreeView->setModel(groupModel);
    groupTreeView->setSelectionBehavior(QAbstractItemView::SelectRows);
    groupTreeView->setSelectionMode(QAbstractItemView::SingleSelection);
    groupTreeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    groupTreeView->setRootIsDecorated(false);
    groupTreeView->setSortingEnabled(true);
    groupTreeView->sortByColumn(0, Qt::AscendingOrder);

    groupButtonGroup = new QButtonGroup(this);
    auto makeToolButton = [this](const QString& text, const char* name) {
        auto* button = new QToolButton(this);
        button->setText(text);
        button->setObjectName(QLatin1String(name));
        groupButtonGroup->addButton(button);
        return button;
    };
    groupAddToolButton = makeToolButton(tr("Add"), "groupAddToolButton");
    groupDeleteToolButton = makeToolButton(tr("Delete"), "groupDeleteToolButton");
    groupEditToolButton = makeToolButton(tr("Edit"), "groupEditToolButton");

    entryTableWidget = new QTableWidget(0, 4, this);
    entryTableWidget->setObjectName(QStringLiteral("entryTableWidget"));
    entryTableWidget->verticalHeader()->hide();
    entryTableWidget->setEditTriggers(QAbstractItemView::NoEditTriggers);
    entryTableWidget->setSelectionBehavior(QAbstractItemView::SelectRows);
    entryTableWidget->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // With sorting on, a row's position says nothing about the entry's number on the device and
    // can change whenever a cell is set. Code that needs the number has to go through
    // entryNumberAt.
    entryTableWidget->setSortingEnabled(true);
    entryTableWidget->sortByColumn(LabelColumn, Qt::AscendingOrder);
    // The website, the longest text, takes what the table has to spare.
    entryTableWidget->horizontalHeader()->setStretchLastSection(true);

    entryButtonGroup = new QButtonGroup(this);
    auto makePushButton = [this](const QString& text, const char* name) {
        auto* button = new QPushButton(text, this);
        button->setObjectName(QLatin1String(name));
        // In a dialog, push buttons are auto-default unless told otherwise, and Enter could then
        // press one of them.
        button->setAutoDefault(false);
        entryButtonGroup->addButton(button);
        return button;
    };
    entryAddPushButton = makePushButton(tr("Add"), "entryAddPushButton");
    entryEditPushButton = makePushButton(tr("Edit"), "entryEditPushButton");
    entryDeletePushButton = makePushButton(tr("Delete"), "entryDeletePushButton");
    entryDeleteAllPushButton = makePushButton(tr("Delete all"), "entryDeleteAllPushButton");

    statusLabel = new QLabel(this);
    statusLabel->setObjectName(QStringLiteral("statusLabel"));
    clipboard = new AuthenticationDataClipboard(this);
    clipboardTimer = new QTimer(this);
    clipboardTimer->setObjectName(QStringLiteral("clipboardTimer"));

    auto* groupPane = new QWidget(this);
    auto* groupLayout = new QVBoxLayout(groupPane);
    groupLayout->setContentsMargins(0, 0, 0, 0);
    groupLayout->addWidget(groupTreeView);
    auto* groupButtons = new QHBoxLayout;
    groupButtons->addWidget(groupAddToolButton);
    groupButtons->addWidget(groupEditToolButton);
    groupButtons->addWidget(groupDeleteToolButton);
    groupButtons->addStretch();
    groupLayout->addLayout(groupButtons);

    auto* entryPane = new QWidget(this);
    auto* entryLayout = new QHBoxLayout(entryPane);
    entryLayout->setContentsMargins(0, 0, 0, 0);
    entryLayout->addWidget(entryTableWidget);
    auto* entryButtons = new QVBoxLayout;
    for (QPushButton* button :
         {entryAddPushButton, entryEditPushButton, entryDeletePushButton, entryDeleteAllPushButton})
        entryButtons->addWidget(button);
    entryButtons->addStretch();
    entryLayout->addLayout(entryButtons);

    auto* splitter = new QSplitter(Qt::Horizontal, this);
    splitter->addWidget(groupPane);
    splitter->addWidget(entryPane);
    // Index 1 is the entry pane, which takes the extra width when the window grows.
    splitter->setStretchFactor(1, 1);
    splitter->setChildrenCollapsible(false);
    splitter->setSizes({180, 520});

    storePane = splitter;
    // Has to come before the layout below, which takes lockedPane. The two panes share one place
    // in the window, with one of them hidden.
    createLockedPane();

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(splitter, 1);
    layout->addWidget(lockedPane, 1);
    layout->addWidget(statusLabel);
    resize(720, 400);

    connect(groupAddToolButton, &QToolButton::clicked, this, guarded(&AuthenticationDataStorageDialog::addGroup));
    connect(groupEditToolButton, &QToolButton::clicked, this, guarded(&AuthenticationDataStorageDialog::editGroup));
    connect(groupDeleteToolButton, &QToolButton::clicked, this, guarded(&AuthenticationDataStorageDialog::deleteGroup));
    connect(groupTreeView, &TreeView::itemSelectionChanged, this,
            guarded(&AuthenticationDataStorageDialog::selectGroup));
    // Not guarded: this slot only reads the selection and switches two buttons, so it runs no
    // event loop of its own.
    connect(entryTableWidget, &QTableWidget::itemSelectionChanged, this,
            &AuthenticationDataStorageDialog::setEntryEditDeleteButtonsEnabled);
    connect(entryTableWidget, &QTableWidget::doubleClicked, this,
            guarded(&AuthenticationDataStorageDialog::entryItemClick));
    entryTableWidget->installEventFilter(this);
    connect(entryAddPushButton, &QPushButton::clicked, this, guarded(&AuthenticationDataStorageDialog::addEntry));
    connect(entryEditPushButton, &QPushButton::clicked, this, guarded(&AuthenticationDataStorageDialog::editEntry));
    // deleteEntry also has an overload that takes a row; the cast picks the one without
    // parameters, which works on the selection.
    connect(entryDeletePushButton, &QPushButton::clicked, this,
            guarded(static_cast<void (AuthenticationDataStorageDialog::*)()>(
                &AuthenticationDataStorageDialog::deleteEntry)));
    connect(entryDeleteAllPushButton, &QPushButton::clicked, this,
            guarded(&AuthenticationDataStorageDialog::deleteAllEntry));
    connect(clipboardTimer, &QTimer::timeout, this, &AuthenticationDataStorageDialog::clipboardTimerTimeout);
    connect(clipboard, &AuthenticationDataClipboard::lost, this, &AuthenticationDataStorageDialog::clipboardTaken);
    if (device)
        connect(device.data(), &Device::upStateChanged, this, &AuthenticationDataStorageDialog::userPinStateChanged);
    // The list reports other devices too, so the removed one is compared with this dialog's. With
    // `this` as the context object, the connection ends with the dialog.
    connect(SingleDeviceListPointer::get(), &DeviceList::deviceRemoved, this, [this](const SPDevice& removed) {
        if (removed == device)
            deviceRemoved();
    });

    // Last, because it uses the model, the table and the buttons created above.
    clearAll();
}

AuthenticationDataStorageDialog::~AuthenticationDataStorageDialog()
{
    // The clipboard helper, timer and label are child objects and still exist here, as QObject
    // deletes children only after this body. The Group objects have no such parent and are freed
    // by hand.
    clearClipboard();
    qDeleteAll(groups);
}

void AuthenticationDataStorageDialog::setClipboardTickInterval(int milliseconds)
{
    // Takes effect at the next copy, when entryItemClick starts the timer; a countdown already
    // running keeps its pace.
    clipboardTickMs = milliseconds;
}

// ------------------------------------------------------------------ helpers

bool AuthenticationDataStorageDialog::obtained(const UserCode& code, bool critical)
{
    if (code)
        return true;
    // With no code and no device error there is nothing to report, so the operation ends quietly.
    if (device->isError()) {
        if (critical)
            MessageBox::critical(this, tr("Error"), device->lastError());
        else
            MessageBox::information(this, tr("Error"), device->lastError());
    }
    return false;
}

void AuthenticationDataStorageDialog::showFailure(const Workflow& workflow)
{
    // A workflow can fail without a text, and then no window opens. A missing PIN is shown as
    // information, other failures as an error.
    if (workflow.lastError().isEmpty())
        return;
    if (workflow.pinMissing())
        MessageBox::information(this, tr("Error"), workflow.lastError());
    else
        showError(workflow.lastError());
}

void AuthenticationDataStorageDialog::showError(const QString& text)
{
    MessageBox::critical(this, tr("Error"), text);
}

void AuthenticationDataStorageDialog::showError(const QString& format, int code)
{
    // The format has to contain %1, which is replaced by the text for the library's result code.
    showError(format.arg(libraryErrorText(code)));
}

// Null stands for the General row as well as for an invalid index, so callers that must tell them
// apart check the index first. GeneralRole is tested before the label is looked up, since a label
// alone could name a device group. The pointer belongs to `groups` and is gone after clearAll or
// forgetGroup.
Group* AuthenticationDataStorageDialog::groupAt(const QModelIndex& index) const
{
    if (!index.isValid() || index.data(GeneralRole).toBool())
        return nullptr;
    return groups.value(index.data(Qt::DisplayRole).toString(), nullptr);
}

QModelIndex AuthenticationDataStorageDialog::generalIndex() const
{
    for (int row = 0; row < groupModel->rowCount(); ++row) {
        const QModelIndex index = groupModel->index(row, 0);
        if (index.data(GeneralRole).toBool())
            return index;
    }
    return groupModel->index(0, 0);
}

Group* AuthenticationDataStorageDialog::currentGroup() const
{
    return groupAt(groupTreeView->currentIndex());
}

// `groups` is keyed by label, so finding a number means walking through the values; null if no
// group has it.
Group* AuthenticationDataStorageDialog::groupByNumber(unsigned int number) const
{
    for (Group* group : groups)
        if (group->number == number)
            return group;
    return nullptr;
}

void AuthenticationDataStorageDialog::sortGroups()
{
    groupModel->sort(0, Qt::AscendingOrder);
}

void AuthenticationDataStorageDialog::forgetGroup(int row)
{
    // Read before the row goes, because the row's text is the key of its Group. Pointers to that
    // Group must not be used after this call.
    const QString label = groupModel->item(row)->text();
    delete groups.take(label);
    groupModel->removeRow(row);
    setGroupAddButtonEnabled();
}

// Finds the device's number for a table row. Row -1, which currentRow gives when nothing is
// current, and a row without a label cell set ok to false, as does a number at or above
// EntryCapacity. The number may be used only when ok is true.
unsigned int AuthenticationDataStorageDialog::entryNumberAt(int row, bool* ok) const
{
    QTableWidgetItem* item = row >= 0 ? entryTableWidget->item(row, LabelColumn) : nullptr;
    if (!item) {
        *ok = false;
        return 0;
    }
    const unsigned int number = item->data(Qt::UserRole).toUInt(ok);
    *ok = *ok && number < unsigned(EntryCapacity);
    return number;
}

void AuthenticationDataStorageDialog::setRow(int row, unsigned int number, const QString& description,
                                             const QString& login, const QString& website)
{
    // With sorting on, setting a cell of the sorted column could move the row at once, and the
    // remaining cells would land in another entry's row. Turning it back on sorts the table, so
    // `row` may point at a different entry after this call.
    const bool sorting = entryTableWidget->isSortingEnabled();
    entryTableWidget->setSortingEnabled(false);
    auto* label = new QTableWidgetItem(description);
    // The number moves with the label cell when the table is sorted; entryNumberAt reads it back
    // from here.
    label->setData(Qt::UserRole, QVariant::fromValue<quint32>(number));
    entryTableWidget->setItem(row, LabelColumn, label);
    entryTableWidget->setItem(row, LoginColumn, new QTableWidgetItem(login));
    // The mask has a fixed length and so does not show how long the password is.
    entryTableWidget->setItem(row, PasswordColumn, new QTableWidgetItem(QStringLiteral("****************")));
    entryTableWidget->setItem(row, WebsiteColumn, new QTableWidgetItem(website));
    entryTableWidget->setSortingEnabled(sorting);
}

// ------------------------------------------------------------------ opening

int AuthenticationDataStorageDialog::exec()
{
    // Without a device, or if the group list cannot be read, the result is 0, the same as
    // QDialog::Rejected, and the window does not open.
    if (!device)
        return 0;
    {
        // The mark ends with this block, before the window's own event loop starts. Held any
        // longer, it would keep operationDepth above zero while the window is open, and hiding
        // would wait until it closed.
        OperationMark mark(*this);
        if (!fillStore())
            return 0;
    }
    return QDialog::exec();
}

// Rebuilds the view from the device, at opening and again from showEntriesAgain. False means that
// the group list could not be read; a failure to read the entries is reported by getLoginPass and
// does not change the result.
bool AuthenticationDataStorageDialog::fillStore()
{
    updateForm();
    if (!getGroupList())
        return false;
    // "General" holds every entry; in the sorted list any group may come before it.
    const QModelIndex general = generalIndex();
    groupTreeView->setCurrentIndex(general);
    selectGroup(general);
    setEntryEditDeleteButtonsEnabled();
    return true;
}

void AuthenticationDataStorageDialog::updateForm()
{
    clearAll();
}

void AuthenticationDataStorageDialog::clearAll()
{
    // Clearing the model drops its column and header too, so both are set again below. Every Group
    // is freed here, and pointers taken earlier become invalid; this is why hiding waits for a
    // running operation.
    groupModel->clear();
    qDeleteAll(groups);
    groups.clear();
    clearGroupEntryTableWidget();
    groupModel->setColumnCount(1);
    groupModel->setHorizontalHeaderLabels({tr("Groups")});
    auto* general = new QStandardItem(tr("General"));
    general->setEditable(false);
    general->setData(true, GeneralRole);
    groupModel->appendRow(general);
    setGroupAddButtonEnabled();
    groupEditToolButton->setEnabled(false);
    groupDeleteToolButton->setEnabled(false);
}

bool AuthenticationDataStorageDialog::getGroupList()
{
    UserCode code(*device);
    if (!obtained(code, true))
        return false;
    QString error;
    const QList<DeviceAuthenticationDataGroup*> list =
        getAuthenticationDataGroupList(device->descriptor(), code.get(), &error);
    // The PIN goes back before an error window can open, so it is not held while the user reads
    // the message.
    code.release();
    // showGroup copies the map and makes its own string of the label, so the list can be freed
    // straight after. Groups that arrived before an error are added too, although the result is
    // then false.
    for (const DeviceAuthenticationDataGroup* group : list)
        showGroup(group->number, group->label, group->map);
    qDeleteAll(list);
    if (!list.isEmpty())
        sortGroups();
    setGroupAddButtonEnabled();
    if (!error.isEmpty()) {
        showError(error);
        return false;
    }
    return true;
}

void AuthenticationDataStorageDialog::showGroup(unsigned int number, const unsigned char* label,
                                                const unsigned char* map)
{
    showGroup(number, labelStringFromUtf8(label, kGroupLabelField), map);
}

void AuthenticationDataStorageDialog::showGroup(unsigned int number, const QString& text, const unsigned char* map)
{
    auto* item = new QStandardItem(text);
    item->setEditable(false);
    groupModel->appendRow(item);
    // Two device groups with one label share the row text: the first one keeps it.
    if (groups.contains(text))
        return;
    auto* group = new Group;
    group->number = number;
    // A copy is needed because callers pass memory that goes away soon, such as the local array in
    // addGroup.
    std::memcpy(group->map, map, GROUP_MAP_LENGTH);
    groups.insert(text, group);
}

void AuthenticationDataStorageDialog::reloadGroups(const QString& current)
{
    const PinPurpose purpose(tr("to open the authentication data storage"));
    LoginEntries store(device);
    QList<LoginEntries::Group> listed;
    // The new list is read before the old one is cleared, so a failed read leaves the tree as it
    // was.
    if (!store.readGroups(&listed)) {
        showFailure(store);
        return;
    }
    clearAll();
    for (const LoginEntries::Group& group : listed)
        showGroup(group.number, group.label, group.map);
    sortGroups();
    setGroupAddButtonEnabled();
    // General is the choice if no group carries the label `current` any more.
    QModelIndex index = generalIndex();
    if (groups.contains(current)) {
        const QModelIndexList found =
            groupModel->match(groupModel->index(0, 0), Qt::DisplayRole, current, 1, Qt::MatchExactly);
        if (!found.isEmpty())
            index = found.first();
    }
    groupTreeView->setCurrentIndex(index);
    selectGroup(index);
}

void AuthenticationDataStorageDialog::setGroupAddButtonEnabled()
{
    // General has no Group object and is therefore not counted against the slots.
    groupAddToolButton->setEnabled(groups.size() < GROUP_SLOTS);
}

// ------------------------------------------------------------------ entries

void AuthenticationDataStorageDialog::selectGroup(const QModelIndex& index)
{
    // Emptied first, so that a refused PIN does not leave the previous group's entries under the
    // new selection.
    clearGroupEntryTableWidget();
    if (!index.isValid()) {
        groupEditToolButton->setEnabled(false);
        groupDeleteToolButton->setEnabled(false);
        return;
    }
    // General gives null here: Edit and Delete are switched off for it, and getLoginPass takes
    // null to mean that all entries are shown.
    const Group* group = groupAt(index);
    groupEditToolButton->setEnabled(group != nullptr);
    groupDeleteToolButton->setEnabled(group != nullptr);
    getLoginPass(group);
}

void AuthenticationDataStorageDialog::clearGroupEntryTableWidget()
{
    // This removes the header texts as well as the cells, so the labels are set again below.
    entryTableWidget->clear();
    entryTableWidget->setRowCount(0);
    entryTableWidget->setColumnCount(4);
    entryTableWidget->setHorizontalHeaderLabels({tr("Label"), tr("Login"), tr("Password"), tr("Website")});
    entryDeleteAllPushButton->setEnabled(false);
}

void AuthenticationDataStorageDialog::getLoginPass(const Group* group)
{
    UserCode code(*device);
    if (!obtained(code))
        return;
    // Counts the used slots of the whole store, whichever group is shown, because the room left
    // for Add depends on them all. Without a PIN the function has already returned and the former
    // count stands.
    storedEntryCount = 0;
    std::vector<unsigned char> buffer(kEntriesPerRead * LOGINPASS_LISTED_LENGTH);
    for (unsigned first = 0; first < unsigned(EntryCapacity); first += kEntriesPerRead) {
        // The last batch is cut to what remains. With a capacity of 250, for example, batches
        // would start at 0, 102 and 204 and hold 102, 102 and 46 records.
        const unsigned count = std::min(kEntriesPerRead, unsigned(EntryCapacity) - first);
        const int result = get_loginpass(device->descriptor(), code.get(), first, count, buffer.data());
        if (result != 0) {
            // Rows from earlier batches stay in the table, and the buttons are set from what was
            // read so far.
            code.release();
            showError(tr("Failed to get group entries: %1."), result);
            setEntryAddDeleteAllButtonsEnabled();
            return;
        }
        for (unsigned i = 0; i < count; ++i) {
            unsigned char* record = buffer.data() + size_t(i) * LOGINPASS_LISTED_LENGTH;
            // The marker is stored low byte first: the bytes 0x34 0x12 give 0x1234. An empty slot
            // is passed over and does not end the loop, as used slots may follow it.
            if ((record[0] | (record[1] << 8)) == EMPTY_SLOT_MARKER)
                continue;
            ++storedEntryCount;
            // The position in the store is the entry's number: record 5 of the batch that starts
            // at 102 is entry 107.
            const unsigned number = first + i;
            if (!group || group->contains(number))
                showGroupEntry(number, record + 2, record + kListedLoginOffset, record + kListedWebsiteOffset);
        }
    }
    code.release();
    setEntryAddDeleteAllButtonsEnabled();
    entryTableWidget->resizeColumnsToContents();
    entryTableWidget->horizontalHeader()->setStretchLastSection(true);
}

void AuthenticationDataStorageDialog::showGroupEntry(unsigned int number, unsigned char* description,
                                                     unsigned char* login, unsigned char* website)
{
    // The pointers lead into the read buffer, which the next batch overwrites, so the texts have
    // to become strings before this function returns.
    const int row = entryTableWidget->rowCount();
    entryTableWidget->insertRow(row);
    setRow(row, number, labelStringFromUtf8(description, kDescriptionField), labelStringFromUtf8(login, kLoginField),
           labelStringFromUtf8(website, kWebsiteField));
}

void AuthenticationDataStorageDialog::setEntryAddDeleteAllButtonsEnabled()
{
    // Add depends on the whole store, Delete all on the rows shown: a full store blocks Add even
    // while an empty group is selected.
    entryAddPushButton->setEnabled(storedEntryCount < EntryCapacity);
    entryDeleteAllPushButton->setEnabled(entryTableWidget->rowCount() > 0);
}

void AuthenticationDataStorageDialog::setEntryEditDeleteButtonsEnabled()
{
    const bool selected = !entryTableWidget->selectedRanges().isEmpty();
    entryEditPushButton->setEnabled(selected);
    entryDeletePushButton->setEnabled(selected);
}

// ------------------------------------------------------------------ groups

void AuthenticationDataStorageDialog::addGroup()
{
    AuthenticationGroupAddingDialog dialog(this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QString label = dialog.label();
    // Labels are the keys of `groups`, so a label already in use is turned down before the device
    // is asked.
    if (groups.contains(label)) {
        MessageBox::information(this, tr("Group adding"), tr("Group \"%1\" already exists.").arg(label));
        return;
    }
    const PinPurpose purpose(tr("to open the authentication data storage"));
    LoginEntries store(device);
    quint32 number = 0;
    if (!store.addGroup(label, &number)) {
        showFailure(store);
        return;
    }
    unsigned char map[GROUP_MAP_LENGTH];
    // The new group's map is filled in here with 0xFF bytes and not read back from the device.
    std::memset(map, 0xFF, sizeof map);
    showGroup(number, label, map);
    sortGroups();
    setGroupAddButtonEnabled();
}

void AuthenticationDataStorageDialog::editGroup()
{
    const QModelIndex index = groupTreeView->currentIndex();
    // This pointer is held across the event loops of the dialog and the PIN prompt. The mark set
    // by guarded() keeps hideEntries from freeing the group meanwhile.
    Group* group = groupAt(index);
    if (!group)
        return;
    const QString oldLabel = index.data().toString();
    AuthenticationGroupEditingDialog dialog(oldLabel, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QString newLabel = dialog.label();
    // Accepting the label unchanged ends here as well, since the group's own label is among the
    // keys.
    if (groups.contains(newLabel)) {
        MessageBox::information(this, tr("Group editing"), tr("Group \"%1\" already exists.").arg(newLabel));
        return;
    }
    // The device's own workflow: the group is stored anew under the new label with its
    // entries; on a failure the tree shows the groups as the device holds them then.
    const PinPurpose purpose(tr("to open the authentication data storage"));
    LoginEntries store(device);
    quint32 newNumber = group->number;
    if (!store.relabelGroup(group->number, newLabel, &newNumber)) {
        showFailure(store);
        // Reading the groups again needs the PIN too, so after a missing PIN the tree is left
        // alone.
        if (!store.pinMissing())
            reloadGroups(oldLabel);
        return;
    }
    // The same Group object moves to its new key and takes the number the workflow returned, which
    // can differ from the old one. The row's text has to change along with the key, because
    // groupAt finds a group by that text.
    groups.remove(oldLabel);
    group->number = newNumber;
    groups.insert(newLabel, group);
    // The row number still holds here because the model is sorted only afterwards.
    groupModel->item(index.row())->setText(newLabel);
    sortGroups();
    selectGroup(groupTreeView->currentIndex());
}

void AuthenticationDataStorageDialog::deleteGroup()
{
    const QModelIndex index = groupTreeView->currentIndex();
    Group* group = groupAt(index);
    if (!group)
        return;
    // Off while the question and the removal run. Both early returns after this point switch it on
    // again; on success selectGroup sets it for the row then current.
    groupDeleteToolButton->setEnabled(false);
    const QString label = index.data().toString();
    // An empty group is removed without a question, since no entry loses its group.
    if (group->hasMembers()
        && !confirmDestruction(this, tr("Question"),
                               tr("The Group \"%1\" is not empty. After removal of this group all of its elements "
                                  "will be available in the \"General\" group. Would yuo like to continue?")
                                   .arg(label))) {
        groupDeleteToolButton->setEnabled(true);
        return;
    }
    const PinPurpose purpose(tr("to open the authentication data storage"));
    LoginEntries store(device);
    if (!store.removeGroup(group->number)) {
        showFailure(store);
        groupDeleteToolButton->setEnabled(true);
        return;
    }
    forgetGroup(index.row());
    // The row now current decides whether Edit and Delete apply.
    selectGroup(groupTreeView->currentIndex());
}

// ------------------------------------------------------------------ entry commands

void AuthenticationDataStorageDialog::addEntry()
{
    // Null means that General is shown, and the form then starts with GeneralGroupNumber.
    const Group* shown = currentGroup();
    AuthenticationDataAddingDialog dialog(groups, shown ? shown->number : GeneralGroupNumber, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const PinPurpose purpose(tr("to open the authentication data storage"));
    LoginEntries store(device);
    const QByteArray* password = dialog.passw();
    const quint32 chosenNumber = dialog.groupId();
    quint32 number = LoginEntries::Capacity;  // stays so while nothing is stored
    const bool added = store.add({0, dialog.desc(), dialog.login(), dialog.url()},
                                 reinterpret_cast<const unsigned char*>(password->constData()), password->size(),
                                 chosenNumber, &number);
    // The number tells whether an entry exists, and `added` whether every step worked. A number
    // still at the capacity means that nothing was stored; a lower one counts as a new entry
    // below, even with `added` false.
    if (number >= quint32(LoginEntries::Capacity)) {
        showFailure(store);
        return;
    }
    ++storedEntryCount;
    setEntryAddDeleteAllButtonsEnabled();
    Group* chosen = groupByNumber(chosenNumber);
    if (added && chosen)
        Group::fileEntry(chosen->map, number, true);
    if (!added)
        showFailure(store);  // stored, outside the group
    // General shows the new entry in any case, a group only if the entry was filed in it. Adding
    // to group 3 while group 5 is shown leaves the table as it is.
    if (!shown || (shown == chosen && added)) {
        const int row = entryTableWidget->rowCount();
        entryTableWidget->insertRow(row);
        // Sorting may move the new row here, so `row` is not used again below.
        setRow(row, number, dialog.desc(), dialog.login(), dialog.url());
        setEntryAddDeleteAllButtonsEnabled();
        entryTableWidget->resizeColumnsToContents();
    }
}

// The entry's stored password, read with the user PIN; false once the reason is shown.
bool AuthenticationDataStorageDialog::readPassword(unsigned int number, SecureBuffer* password)
{
    UserCode code(*device);
    if (!obtained(code))
        return false;
    const int result = get_pass(device->descriptor(), code.get(), number, 1, password->data());
    // Given back before a failure is shown, so the PIN is not held while that window is open.
    code.release();
    if (result != 0) {
        showError(tr("Failed to get entry password: %1."), result);
        return false;
    }
    return true;
}

void AuthenticationDataStorageDialog::editEntry()
{
    // The current row is edited, even when several rows are selected.
    const int row = entryTableWidget->currentRow();
    bool ok = false;
    const unsigned int oldNumber = entryNumberAt(row, &ok);
    if (!ok)
        return;
    SecureBuffer oldPassword(kPasswordField);
    if (!readPassword(oldNumber, &oldPassword))
        return;
    // An entry can be in several groups at once; they are gathered for the choice of formGroup
    // below.
    QList<Group*> oldGroups;
    for (Group* group : groups)
        if (group->contains(oldNumber))
            oldGroups << group;
    const QString oldDescription = entryTableWidget->item(row, LabelColumn)->text();
    const QString oldLogin = entryTableWidget->item(row, LoginColumn)->text();
    const QString oldWebsite = entryTableWidget->item(row, WebsiteColumn)->text();

    // The dialog wipes what it is given; the original stays here until the edit is done.
    SecureBuffer shownPassword(kPasswordField);
    std::memcpy(shownPassword.data(), oldPassword.data(), kPasswordField);
    // The form offers one group: the one shown, when the entry is in it.
    Group* const shownGroup = currentGroup();
    // For an entry in groups 3 and 5, the form starts with 5 while 5 is shown. With General shown,
    // currentGroup is null and matches nothing, so the first group found is taken; an entry in no
    // group gets GeneralGroupNumber.
    const unsigned int formGroup = oldGroups.contains(shownGroup) ? shownGroup->number
                                   : oldGroups.isEmpty()          ? GeneralGroupNumber
                                                                  : oldGroups.first()->number;
    AuthenticationDataEditingDialog dialog(groups, formGroup, oldDescription, oldWebsite, oldLogin,
                                           shownPassword.data(), this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    oldPassword.litter();

    // The device's own workflow: the new entry first, the old one kept on any failure (with
    // every slot taken, the old record as the device held it is stored again).
    const PinPurpose purpose(tr("to open the authentication data storage"));
    LoginEntries store(device);
    const QByteArray* password = dialog.passw();
    quint32 newNumber = oldNumber;
    // The workflow is given both the group the form started with and the one chosen in it.
    // newNumber can differ from oldNumber afterwards, because the new entry is stored before the
    // old one goes.
    const bool edited = store.edit(oldNumber, {0, dialog.desc(), dialog.login(), dialog.url()},
                                   reinterpret_cast<const unsigned char*>(password->constData()), password->size(),
                                   formGroup, dialog.groupId(), &newNumber);
    // Ends before the maps are read, which would need the PIN again.
    if (!edited && store.pinMissing()) {
        if (!store.lastError().isEmpty())
            MessageBox::information(this, tr("Error"), store.lastError());
        return;
    }
    // Needed after success and failure alike, and before the shown group is asked about newNumber:
    // its local map does not know of the workflow's changes yet.
    takeMapsFromDevice();
    if (!edited) {
        showError(store.lastError());
        selectGroup(groupTreeView->currentIndex());  // the entries as the device has them now
        return;
    }
    Group* shown = currentGroup();
    // The entry has left the group on view, so its row goes. General has no Group and keeps the
    // row, now with the new number and texts.
    if (shown && !shown->contains(newNumber)) {
        entryTableWidget->removeRow(row);
        setEntryAddDeleteAllButtonsEnabled();
    } else {
        setRow(row, newNumber, dialog.desc(), dialog.login(), dialog.url());
    }
}

// The groups' maps as the device holds them now, after a workflow that changed them.
void AuthenticationDataStorageDialog::takeMapsFromDevice()
{
    const PinPurpose purpose(tr("to open the authentication data storage"));
    LoginEntries store(device);
    QList<LoginEntries::Group> listed;
    // If the read fails, the local maps stay as they were and no message is shown.
    if (!store.readGroups(&listed))
        return;
    // Only the maps are replaced. The Group objects, tree rows and selection stay, unlike in
    // reloadGroups, so pointers to groups remain valid.
    for (const LoginEntries::Group& record : listed)
        if (Group* group = groupByNumber(record.number))
            std::memcpy(group->map, record.map, GROUP_MAP_LENGTH);
}

bool AuthenticationDataStorageDialog::deleteEntry(int row)
{
    return deleteRows({row});
}

bool AuthenticationDataStorageDialog::deleteRows(QList<int> rows)
{
    // Highest row first: rows 1, 4, 2 become 4, 2, 1, and the entry numbers are handed to the
    // workflow in that order.
    std::sort(rows.begin(), rows.end(), std::greater<int>());
    QList<quint32> numbers;
    for (const int row : rows) {
        bool ok = false;
        const unsigned int number = entryNumberAt(row, &ok);
        // One row without a valid number stops the whole deletion before the device is asked to
        // remove anything.
        if (!ok)
            return false;
        numbers << number;
    }
    // An empty selection counts as success and starts no workflow.
    if (numbers.isEmpty())
        return true;
    const PinPurpose purpose(tr("to open the authentication data storage"));
    LoginEntries store(device);
    QList<quint32> deleted;
    const bool done = store.remove(numbers, &deleted);
    // The workflow can stop partway, so rows go by what it reports as deleted, not by what was
    // asked for. Going from the bottom up, a removed row shifts only rows already visited.
    for (int row = entryTableWidget->rowCount() - 1; row >= 0; --row) {
        bool ok = false;
        const unsigned int number = entryNumberAt(row, &ok);
        if (ok && deleted.contains(number))
            entryTableWidget->removeRow(row);
    }
    storedEntryCount -= deleted.size();
    // After full success the maps are updated locally, in every group, as an entry may be in
    // several. After a failure they are read from the device, if anything was deleted at all.
    if (done) {
        for (Group* group : groups)
            for (const quint32 number : deleted)
                Group::fileEntry(group->map, number, false);
        return true;
    }
    showFailure(store);
    if (!deleted.isEmpty())
        takeMapsFromDevice();
    return false;
}

void AuthenticationDataStorageDialog::deleteEntry()
{
    // The buttons stay off during the question and the deletion. The two calls at the end set them
    // from the table as it then is, also when the question was answered with no.
    entryEditPushButton->setEnabled(false);
    entryDeletePushButton->setEnabled(false);
    entryDeleteAllPushButton->setEnabled(false);
    if (confirmDestruction(this, tr("Deletion confirmation"),
                           tr("Are you sure you want to delete selected entries?"))) {
        QList<int> rows;
        // A range is a block of rows: 1 to 3 and 5 to 5 give 1, 2, 3, 5. The check keeps a row
        // that lies in two ranges from being listed twice.
        for (const QTableWidgetSelectionRange& range : entryTableWidget->selectedRanges())
            for (int row = range.topRow(); row <= range.bottomRow(); ++row)
                if (!rows.contains(row))
                    rows << row;
        deleteRows(rows);
        entryTableWidget->resizeColumnsToContents();
    }
    setEntryAddDeleteAllButtonsEnabled();
    setEntryEditDeleteButtonsEnabled();
}

void AuthenticationDataStorageDialog::deleteAllEntry()
{
    entryEditPushButton->setEnabled(false);
    entryDeletePushButton->setEnabled(false);
    entryDeleteAllPushButton->setEnabled(false);
    if (confirmDestruction(this, tr("Deletion confirmation"), tr("Are you sure you want to delete all entries?"))) {
        // Takes the rows on show, so with a group selected only that group's entries are deleted,
        // not the whole store.
        QList<int> rows;
        for (int row = 0; row < entryTableWidget->rowCount(); ++row)
            rows << row;
        deleteRows(rows);
        entryTableWidget->resizeColumnsToContents();
    }
    setEntryAddDeleteAllButtonsEnabled();
    setEntryEditDeleteButtonsEnabled();
}

// ------------------------------------------------------------------ user PIN locked

void AuthenticationDataStorageDialog::createLockedPane()
{
    lockedPane = new QWidget(this);
    lockedPane->setObjectName(QStringLiteral("lockedPane"));
    lockedLabel = new QLabel(tr("The user PIN is locked: the entries are hidden."), lockedPane);
    lockedLabel->setObjectName(QStringLiteral("lockedLabel"));
    lockedLabel->setWordWrap(true);
    lockedLabel->setAlignment(Qt::AlignCenter);
    showEntriesPushButton = new QPushButton(tr("&Show entries"), lockedPane);
    showEntriesPushButton->setObjectName(QStringLiteral("showEntriesPushButton"));
    auto* layout = new QVBoxLayout(lockedPane);
    layout->addStretch();
    layout->addWidget(lockedLabel);
    layout->addWidget(showEntriesPushButton, 0, Qt::AlignHCenter);
    layout->addStretch();
    // Starts hidden; hideEntries and showEntriesAgain swap it with storePane.
    lockedPane->hide();
    connect(showEntriesPushButton, &QPushButton::clicked, this,
            guarded(&AuthenticationDataStorageDialog::showEntriesAgain));
}

// The cached user PIN expired or was locked (by the user, the session's lock or a
// suspend): what the store showed goes, as the device would not show it now either.
void AuthenticationDataStorageDialog::userPinStateChanged(bool set)
{
    // A PIN that is set again does not bring the entries back by itself; the user asks for them
    // with the button on the locked pane.
    if (set || lockedPane->isVisible())
        return;
    if (operationDepth > 0)
        hidingPending = true;
    else
        hideEntries();
}

// The device was pulled out: nothing the store shows can be read or changed any more, so
// it goes as when the user PIN is locked, and the window says why.
void AuthenticationDataStorageDialog::deviceRemoved()
{
    // Set before anything else, because the end of a running operation reads it to decide on
    // hiding.
    removed = true;
    lockedLabel->setText(tr("The device was removed: the entries are hidden. Close this window and open it "
                            "again once the device is back."));
    // Without the button there is no way to showEntriesAgain, which would need the device.
    showEntriesPushButton->hide();
    if (operationDepth > 0)
        hidingPending = true;
    else
        hideEntries();
}

void AuthenticationDataStorageDialog::hideEntries()
{
    // Must run only while no operation is under way, since clearAll frees the groups. A text
    // copied from the store is cleared from the clipboard together with the entries.
    clearClipboard();
    clearAll();
    storePane->hide();
    lockedPane->show();
    // Asks whether the button itself was hidden, as deviceRemoved does, whether or not the window
    // is on screen at the moment.
    if (showEntriesPushButton->isVisibleTo(lockedPane))
        showEntriesPushButton->setFocus();
}

// Asks for the user PIN again and reads the store anew.
void AuthenticationDataStorageDialog::showEntriesAgain()
{
    // The panes are swapped only once the groups are read; a failed read or a refused PIN leaves
    // the locked pane in place.
    if (!fillStore())
        return;
    lockedPane->hide();
    storePane->show();
    groupTreeView->setFocus();
}

// ------------------------------------------------------------------ clipboard

void AuthenticationDataStorageDialog::entryItemClick(const QModelIndex& index)
{
    // The earlier copy goes first, even if this click then copies nothing.
    clearClipboard();
    if (!index.isValid())
        return;
    const int row = index.row();
    // Kept in a member because clipboardTaken chooses its wording by it later.
    copiedPassword = index.column() == PasswordColumn;
    if (copiedPassword) {
        bool ok = false;
        const unsigned int number = entryNumberAt(row, &ok);
        if (!ok)
            return;
        SecureBuffer bytes(kPasswordField);
        if (!readPassword(number, &bytes))
            return;
        // The password ends at the first zero byte, or with the field if it has none: the bytes a,
        // b, c, 0 give a length of 3.
        const int length = int(::strnlen(reinterpret_cast<const char*>(bytes.data()), size_t(kPasswordField)));
        startClipboardCountdown();
        // The clipboard's copy is overwritten when it is cleared; this one goes with `bytes`.
        clipboard->copySecret(bytes.data(), length);
    } else {
        const QTableWidgetItem* item = entryTableWidget->item(row, index.column());
        startClipboardCountdown();
        clipboard->copy(item ? item->text() : QString());
    }
    // Each tick takes one off the count, so the default of 1000 ms makes the count one of seconds.
    clipboardTimer->start(clipboardTickMs);
}

void AuthenticationDataStorageDialog::startClipboardCountdown()
{
    clipboardCountdown = kClipboardSeconds;
    statusLabel->setText(tr("Clipboard will be cleared in %1 secs.").arg(clipboardCountdown));
    // Draws the new text at once, without waiting for the next pass of the event loop.
    statusLabel->repaint();
}

// Another program, or a copy elsewhere in this one, took the clipboard: nothing is left
// to clear.
void AuthenticationDataStorageDialog::clipboardTaken()
{
    // Only the countdown ends; clearing here could remove what the new owner has just put on the
    // clipboard.
    clipboardTimer->stop();
    statusLabel->setText(copiedPassword ? tr("Clipboard no longer holds the password")
                                        : tr("Clipboard no longer holds the copied text"));
}

// Enter on a cell copies it as a double click does, for those who work from the keyboard.
bool AuthenticationDataStorageDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == entryTableWidget && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // Event filters do not go through guarded(), so the mark is set by hand: reading a
            // password may open the PIN prompt.
            OperationMark mark(*this);
            entryItemClick(entryTableWidget->currentIndex());
            // The key is used up here; passed on, it could reach the dialog and press its default
            // button.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void AuthenticationDataStorageDialog::clipboardTimerTimeout()
{
    // A tick already under way when the timer was stopped must not change the status text or the
    // clipboard.
    if (!clipboardTimer->isActive())
        return;
    // From a count of 3, the first two ticks show 2 and 1, and the third clears the clipboard.
    --clipboardCountdown;
    if (clipboardCountdown > 0) {
        statusLabel->setText(tr("Clipboard will be cleared in %1 secs.").arg(clipboardCountdown));
        return;
    }
    clearClipboard();
}

void AuthenticationDataStorageDialog::clearClipboard()
{
    // Shared by all the ways a copy ends from this side: a new copy, the end of the countdown,
    // hiding, closing and destruction. Stopping the timer with it keeps an old countdown from
    // cutting short the next copy.
    clipboard->clear();
    clipboardTimer->stop();
    statusLabel->clear();
    statusLabel->repaint();
}

void AuthenticationDataStorageDialog::reject()
{
    // Escape and the window's close button both lead here in QDialog, so the clipboard is cleared
    // as the window closes and not only when the object is destroyed.
    clearClipboard();
    QDialog::reject();
}

}  // namespace NS_AuthenticationDataStorageDialog
