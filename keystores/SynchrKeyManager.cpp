/*
 * Runs a modal window over one device's synchro keys and keeps its table in step with the store on
 * that device. Opening and unlocking both refill the table from the device, while adding and
 * deleting touch a single row, and only after the store reports success. The slot number stored in
 * a row's item links that row to its key. Losing the user PIN or the device swaps the table pane
 * for the locked pane. Slots that open further windows hold an Operation, which delays that swap
 * until they have returned, so their rows stay put while they work.
 */
#include "keystores/SynchrKeyManager.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QTableWidget>
#include <QVBoxLayout>

#include "device/Device.h"
#include "device/DeviceList.h"
#include "device/PinPrompt.h"
#include "keystores/SynchrKeyAddingDialog.h"
#include "pin/DestructiveQuestion.h"
#include "pin/MessageBox.h"
#include "pin/WindowPlacement.h"
#include "workflows/SynchroKeys.h"

namespace NS_SynchroKeyManager {

SynchrKeyManager::SynchrKeyManager(QSharedPointer<Device> device, QWidget* parent)
    : QDialog(parent), device(std::move(device))
{
    setWindowTitle(tr("Synchro key manager"));
    WindowPlacement::keepOnScreen(this);
    setWindowFlags(Qt::Window | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);

    keyTableWidget = new QTableWidget(this);
    keyTableWidget->setObjectName(QStringLiteral("keyTableWidget"));
    keyTableWidget->verticalHeader()->hide();
    keyTableWidget->setEditTriggers(QAbstractItemView::NoEditTriggers);
    keyTableWidget->setSelectionBehavior(QAbstractItemView::SelectRows);
    keyTableWidget->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Sorting moves rows about, so a row number is good only until the next insertion, removal or
    // sort; the key's slot travels in the item instead.
    keyTableWidget->setSortingEnabled(true);
    keyTableWidget->setMinimumSize(280, 200);

    buttonGroup = new QButtonGroup(this);
    buttonGroup->setExclusive(false);
    addPushButton = new QPushButton(tr("Add"), this);
    addPushButton->setObjectName(QStringLiteral("addPushButton"));
    editPushButton = new QPushButton(tr("Edit"), this);
    editPushButton->setObjectName(QStringLiteral("editPushButton"));
    deletePushButton = new QPushButton(tr("Delete"), this);
    deletePushButton->setObjectName(QStringLiteral("deletePushButton"));
    deleteAllPushButton = new QPushButton(tr("Delete all"), this);
    deleteAllPushButton->setObjectName(QStringLiteral("deleteAllPushButton"));
    editPushButton->hide();

    auto* buttons = new QVBoxLayout;
    for (QPushButton* button : {addPushButton, editPushButton, deletePushButton, deleteAllPushButton}) {
        buttonGroup->addButton(button);
        // In a dialog push buttons are auto-default, so without this pressing Enter could trigger
        // an addition or a deletion.
        button->setAutoDefault(false);
        buttons->addWidget(button);
    }
    buttons->addStretch();

    keyPane = new QWidget(this);
    auto* keyLayout = new QHBoxLayout(keyPane);
    keyLayout->setContentsMargins(0, 0, 0, 0);
    keyLayout->addWidget(keyTableWidget, 1);
    keyLayout->addLayout(buttons);

    lockedPane = new QWidget(this);
    lockedPane->setObjectName(QStringLiteral("lockedPane"));
    lockedText = new QLabel(tr("The user PIN is locked: the synchro keys are hidden."), lockedPane);
    lockedText->setObjectName(QStringLiteral("lockedLabel"));
    lockedText->setWordWrap(true);
    lockedText->setAlignment(Qt::AlignCenter);
    showKeysPushButton = new QPushButton(tr("&Show keys"), lockedPane);
    showKeysPushButton->setObjectName(QStringLiteral("showKeysPushButton"));
    auto* lockedLayout = new QVBoxLayout(lockedPane);
    lockedLayout->addStretch();
    lockedLayout->addWidget(lockedText);
    lockedLayout->addWidget(showKeysPushButton, 0, Qt::AlignHCenter);
    lockedLayout->addStretch();
    // Both panes sit in the same layout and take turns: the locked one starts hidden, and hideKeys
    // and showKeysAgain swap them.
    lockedPane->hide();

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(keyPane, 1);
    layout->addWidget(lockedPane, 1);

    connect(keyTableWidget, &QTableWidget::itemSelectionChanged, this,
            &SynchrKeyManager::setKeyEditDeleteButtonsEnabled);
    connect(addPushButton, &QPushButton::clicked, this, &SynchrKeyManager::addKey);
    connect(editPushButton, &QPushButton::clicked, this, &SynchrKeyManager::editKey);
    // deleteKey is overloaded; this picks the slot without arguments, which works on the
    // selection, not the one that takes a row.
    connect(deletePushButton, &QPushButton::clicked, this, qOverload<>(&SynchrKeyManager::deleteKey));
    connect(deleteAllPushButton, &QPushButton::clicked, this, &SynchrKeyManager::deleteAllKey);
    connect(showKeysPushButton, &QPushButton::clicked, this, &SynchrKeyManager::showKeysAgain);
    // The parameter has the same name as the member and was moved from above, so a bare `device`
    // would be null here.
    if (this->device)
        connect(this->device.data(), &Device::upStateChanged, this, &SynchrKeyManager::userPinStateChanged);
    // The list reports the removal of any device, hence the comparison. Passing `this` as context
    // ends the connection with the window.
    connect(SingleDeviceListPointer::get(), &DeviceList::deviceRemoved, this, [this](const SPDevice& removed) {
        if (removed == this->device)
            deviceRemoved();
    });
}

// Marks a slot that may open windows of its own, and so run an event loop in which the
// user PIN can go: the keys are hidden only after it, never under its feet.
class SynchrKeyManager::Operation {
public:
    // A depth rather than a flag, so that with nested operations only the outermost one carries
    // out a postponed hiding.
    explicit Operation(SynchrKeyManager& manager) : manager(manager) { ++manager.operationDepth; }
    ~Operation()
    {
        // The PIN may have been entered again since the hiding was asked for, so its state is
        // checked once more: with the PIN back and the device present, the keys stay on screen. A
        // removed device hides them whatever the PIN state.
        if (--manager.operationDepth == 0 && manager.hidingPending) {
            manager.hidingPending = false;
            if (manager.removed || !manager.device->upSet())
                manager.hideKeys();
        }
    }
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

private:
    SynchrKeyManager& manager;
};

void SynchrKeyManager::userPinStateChanged(bool set)
{
    // Nothing to do when the PIN has just been set, when the keys are already hidden, or when the
    // window isn't on screen.
    if (set || lockedPane->isVisible() || !isVisible())
        return;
    if (operationDepth > 0)
        hidingPending = true;
    else
        hideKeys();
}

// The device was pulled out: its keys can be neither listed nor changed any more, so they
// go as when the user PIN is locked, and the window says why.
void SynchrKeyManager::deviceRemoved()
{
    // Set before anything else, because the end of a running operation reads it to decide on the
    // hiding.
    removed = true;
    lockedText->setText(tr("The device was removed: the synchro keys are hidden. Close this window and open it "
                           "again once the device is back."));
    // Hidden before hideKeys runs, which gives this button the focus only if it is still offered.
    showKeysPushButton->hide();
    if (operationDepth > 0)
        hidingPending = true;
    else
        hideKeys();
}

void SynchrKeyManager::hideKeys()
{
    // The rows are dropped, not just covered, so the labels don't linger in the hidden table.
    clearKeyTableWidget();
    keyPane->hide();
    lockedPane->show();
    // isVisibleTo asks whether the button itself was hidden, regardless of whether the window is
    // showing at the moment.
    if (showKeysPushButton->isVisibleTo(lockedPane))
        showKeysPushButton->setFocus();
}

void SynchrKeyManager::showKeysAgain()
{
    // Listing can bring up windows. If the device goes meanwhile, the panes are still swapped
    // below, and the end of this object swaps them back.
    Operation operation(*this);
    if (!updateForm())
        return;
    lockedPane->hide();
    keyPane->show();
    setKeyEditDeleteButtonsEnabled();
    keyTableWidget->setFocus();
}

int SynchrKeyManager::exec()
{
    // Without a device, or when the keys can't be listed, the window never opens and the result is
    // 0, the same value as QDialog::Rejected.
    if (!device || !updateForm())
        return 0;
    setKeyEditDeleteButtonsEnabled();
    return QDialog::exec();
}

bool SynchrKeyManager::updateForm()
{
    clearKeyTableWidget();
    return getKeyList();
}

void SynchrKeyManager::clearKeyTableWidget()
{
    // This also drops the header text, which is why the column and its label are set up again on
    // each refill.
    keyTableWidget->clear();
    keyTableWidget->setRowCount(0);
    keyTableWidget->setColumnCount(1);
    keyTableWidget->setHorizontalHeaderLabels({tr("Label")});
    // Labels in alphabetical order until the user sorts otherwise (a new column moves
    // the indicator off it).
    keyTableWidget->horizontalHeader()->setSortIndicator(0, Qt::AscendingOrder);
    keyTableWidget->horizontalHeader()->setStretchLastSection(true);
    setKeyAddDeleteAllButtonsEnabled();
}

bool SynchrKeyManager::getKeyList()
{
    const PinPurpose purpose(tr("to manage the synchro keys"));
    SynchroKeys store(device);
    QList<SynchroKeys::Key> keys;
    const bool read = store.list(&keys);
    // With sorting off, showKey leaves it off too, so the rows are sorted once at the end and not
    // after each insertion.
    keyTableWidget->setSortingEnabled(false);
    for (const SynchroKeys::Key& key : keys)
        showKey(key.slot, key.label);
    keyTableWidget->setSortingEnabled(true);
    // Tested apart from other failures: a missing PIN may come without a text, for which no box
    // should appear.
    if (store.pinMissing()) {
        showErrorIfAny(store, &SynchrKeyManager::showCritical);
        return false;
    }
    // Whatever keys the store did deliver are in the table even when the listing failed; the
    // caller learns of the failure from the result.
    if (!read)
        showCritical(tr("Error"), store.lastError());
    setKeyAddDeleteAllButtonsEnabled();
    fitColumn();
    return read;
}

void SynchrKeyManager::showErrorIfAny(const SynchroKeys& store,
                                      void (SynchrKeyManager::*show)(const QString&, const QString&))
{
    // The call through the member pointer is still virtual, so an override in a subclass is
    // reached.
    if (!store.lastError().isEmpty())
        (this->*show)(tr("Error"), store.lastError());
}

void SynchrKeyManager::fitColumn()
{
    keyTableWidget->resizeColumnToContents(0);
    keyTableWidget->horizontalHeader()->setStretchLastSection(true);
}

void SynchrKeyManager::showKey(unsigned int id, const QString& label)
{
    const bool sorting = keyTableWidget->isSortingEnabled();
    // Rows are filled in before they take their sorted place.
    keyTableWidget->setSortingEnabled(false);
    const int row = keyTableWidget->rowCount();
    keyTableWidget->insertRow(row);
    auto* item = new QTableWidgetItem(label);
    // deleteKey reads this number back to tell the store which key to remove.
    item->setData(Qt::UserRole, QVariant::fromValue<quint32>(id));
    keyTableWidget->setItem(row, 0, item);
    keyTableWidget->setSortingEnabled(sorting);
}

void SynchrKeyManager::setKeyAddDeleteAllButtonsEnabled()
{
    // With 103 rows another key can be added; at 104 the button goes grey.
    addPushButton->setEnabled(keyTableWidget->rowCount() < MaximumKeyCount);
    deleteAllPushButton->setEnabled(keyTableWidget->rowCount() > 0);
}

void SynchrKeyManager::setKeyEditDeleteButtonsEnabled()
{
    const bool selected = !keyTableWidget->selectedRanges().isEmpty();
    editPushButton->setEnabled(selected);
    deletePushButton->setEnabled(selected);
}

void SynchrKeyManager::addKey()
{
    // Declared first and so destroyed last: a postponed hiding happens after the adding dialog and
    // the store are gone, on each return path.
    Operation operation(*this);
    SynchrKeyAddingDialog dialog(this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QString label = dialog.desc();
    for (int row = 0; row < keyTableWidget->rowCount(); ++row) {
        const QTableWidgetItem* item = keyTableWidget->item(row, 0);
        // An exact, case-sensitive comparison with the listed labels, made before the store is
        // asked for anything.
        if (item && item->text() == label) {
            showInformation(tr("Synchro key adding"), tr("Synchro key \"%1\" already exists.").arg(label));
            return;
        }
    }

    const PinPurpose purpose(tr("to manage the synchro keys"));
    SynchroKeys store(device);
    // Points into the dialog's own buffer, so the dialog has to outlive the call to add.
    const QByteArray* sentence = dialog.startValue();
    quint32 slot = 0;
    if (!store.add(label, dialog.algorithmId(), reinterpret_cast<const unsigned char*>(sentence->constData()),
                   sentence->size(), &slot)) {
        if (store.pinMissing())
            showErrorIfAny(store, &SynchrKeyManager::showInformation);
        else
            showCritical(tr("Error"), store.lastError());
        return;
    }
    // The store has filled in the slot by now. Sorting is on here, so the row moves to its sorted
    // place as showKey ends.
    showKey(slot, label);
    setKeyAddDeleteAllButtonsEnabled();
}

void SynchrKeyManager::editKey() {}

bool SynchrKeyManager::deleteKey(int row)
{
    const QTableWidgetItem* item = keyTableWidget->item(row, 0);
    if (!item)
        return false;
    const QVariant data = item->data(Qt::UserRole);
    // An item without a usable slot number is refused, since a default of 0 could name some other
    // key.
    if (!data.isValid() || !data.canConvert<quint32>())
        return false;
    const quint32 slot = data.value<quint32>();
    const PinPurpose purpose(tr("to manage the synchro keys"));
    SynchroKeys store(device);
    if (!store.remove(slot)) {
        if (store.pinMissing())
            showErrorIfAny(store, &SynchrKeyManager::showInformation);
        else
            showCritical(tr("Error"), store.lastError());
        return false;
    }
    // The row goes only after the device has removed the key, so a failure leaves it listed.
    keyTableWidget->removeRow(row);
    return true;
}

void SynchrKeyManager::deleteKey()
{
    Operation operation(*this);
    editPushButton->setEnabled(false);
    deletePushButton->setEnabled(false);
    deleteAllPushButton->setEnabled(false);
    QStringList labels;
    for (const QTableWidgetSelectionRange& range : keyTableWidget->selectedRanges())
        for (int row = range.topRow(); row <= range.bottomRow(); ++row)
            labels << keyLabel(row);
    if (askQuestion(tr("Deletion confirmation"),
                    deletionQuestion(tr("Are you sure you want to delete selected synchro keys?"), labels))) {
        // Each removal shifts the rows below it, so the selection is read anew every time: with
        // rows 1, 2 and 5 selected, removing row 2 turns row 5 into row 4. The first failure ends
        // the loop, as the failed row stays selected and would be tried forever.
        QList<QTableWidgetSelectionRange> ranges = keyTableWidget->selectedRanges();
        while (!ranges.isEmpty() && deleteKey(ranges.first().bottomRow()))
            ranges = keyTableWidget->selectedRanges();
        fitColumn();
    }
    setKeyAddDeleteAllButtonsEnabled();
}

void SynchrKeyManager::deleteAllKey()
{
    Operation operation(*this);
    editPushButton->setEnabled(false);
    deletePushButton->setEnabled(false);
    deleteAllPushButton->setEnabled(false);
    QStringList labels;
    for (int row = 0; row < keyTableWidget->rowCount(); ++row)
        labels << keyLabel(row);
    if (askQuestion(tr("Deletion confirmation"),
                    deletionQuestion(tr("Are you sure you want to delete all synchro keys?"), labels))) {
        // Row 0 is taken each time because the rest move up. A failure stops the loop; otherwise
        // the same row would come round endlessly.
        while (keyTableWidget->rowCount() > 0 && deleteKey(0)) {}
        fitColumn();
    }
    setKeyAddDeleteAllButtonsEnabled();
}

void SynchrKeyManager::showCritical(const QString& title, const QString& text)
{
    MessageBox::critical(this, title, text);
}

void SynchrKeyManager::showInformation(const QString& title, const QString& text)
{
    MessageBox::information(this, title, text);
}

bool SynchrKeyManager::askQuestion(const QString& title, const QString& text)
{
    return confirmDestruction(this, title, text);
}

QString SynchrKeyManager::keyLabel(int row) const
{
    const QTableWidgetItem* item = keyTableWidget->item(row, 0);
    // A cell without an item yields an empty label.
    return item ? item->text() : QString();
}

// The keys by name, and what their loss means: the device holds the only copy.
QString SynchrKeyManager::deletionQuestion(const QString& question, const QStringList& labels) const
{
    QStringList quoted;
    for (const QString& label : labels)
        quoted << QStringLiteral("\"%1\"").arg(label);
    // Labels mail and work give "mail", "work" on a line of their own, followed by the plural
    // warning; a single label gets the singular one.
    return question + QStringLiteral("\n\n") + quoted.join(QStringLiteral(", ")) + QStringLiteral("\n\n")
           + (labels.size() == 1 ? tr("Files encrypted with this key can no longer be decrypted.")
                                 : tr("Files encrypted with these keys can no longer be decrypted."));
}

}  // namespace NS_SynchroKeyManager
