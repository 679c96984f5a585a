/*
 * Turns the help key into a request for the manual page that fits the focused window. The
 * application-wide filter in eventFilter claims the key before a shortcut can take it, then
 * keywordFor walks from the focused widget up through its parents and looks each one up in a table
 * of classes. The keyword found, or the start page's, goes to the opener given to the constructor
 * together with the top-level window.
 */
#include "app/HelpKey.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include "app/CryptographicTransformationFileDialog.h"
#include "app/DeviceTransactionManager.h"
#include "app/EventLogViewer.h"
#include "app/Help.h"
#include "app/MainWindow.h"
#include "app/QuickCryptographicTransformationDataDialog.h"
#include "keystores/AuthenticationDataAddingDialog.h"
#include "keystores/AuthenticationDataGroupDialog.h"
#include "keystores/AuthenticationDataStorageDialog.h"
#include "keystores/CorporateKeyGroupBaseDialog.h"
#include "keystores/CorporateKeyManaging.h"
#include "keystores/SynchrKeyAddingDialog.h"
#include "keystores/SynchrKeyManager.h"
#include "pin/PINResetDialog.h"
#include "pin/PinDialog.h"
#include "provisioning/DeviceLabelDialog.h"
#include "provisioning/InitializeDeviceDialog.h"
#include "provisioning/PrivateDiskManagerDialog.h"
#include "provisioning/ReadOnlyModeManagementDialog.h"
#include "provisioning/StorageManagingDialog.h"
#include "provisioning/UpdateFirmwareDialog.h"

namespace {

// Window and dialog classes with the keyword of their page; a class before the classes
// it derives from.
const struct {
    // Pointers to static meta-objects let the table name classes without creating a window of any
    // of them.
    const QMetaObject* window;
    const char* keyword;
} kPages[] = {
    {&PINResetDialog::staticMetaObject, "Quorlin_manager::pin_change"},
    {&NS_PinDialog::PinDialog::staticMetaObject, "Quorlin_manager::pin"},
    {&NS_InitializeDeviceDialog::InitializeDeviceDialog::staticMetaObject, "Quorlin_manager::initialization"},
    {&NS_UpdateFirmwareDialog::UpdateFirmwareDialog::staticMetaObject, "Quorlin_manager::firmware"},
    {&NS_StorageManagingDialog::StorageManagingDialog::staticMetaObject, "Quorlin_manager::storage"},
    {&NS_PrivateDiskManagerDialog::PrivateDiskManagerDialog::staticMetaObject, "Quorlin_manager::private_disk"},
    {&NS_DeviceLabelDialog::DeviceLabelDialog::staticMetaObject, "Quorlin_manager::label"},
    {&NS_ReadOnlyModeManagementDialog::ReadOnlyModeManagementDialog::staticMetaObject, "Quorlin_manager::read_only"},
    {&NS_CryptographicTransformationFileDialog::CryptographicTransformationFileDialog::staticMetaObject,
     "Quorlin_manager::encryption"},
    {&NS_QuickCryptographicTransformationDataDialog::QuickCryptographicTransformationDataDialog::staticMetaObject,
     "Quorlin_manager::quick_text"},
    {&NS_SynchroKeyManager::SynchrKeyAddingDialog::staticMetaObject, "Quorlin_manager::synchro_keys"},
    {&NS_SynchroKeyManager::SynchrKeyManager::staticMetaObject, "Quorlin_manager::synchro_keys"},
    {&NS_AuthenticationDataStorageDialog::AuthenticationDataAddingDialog::staticMetaObject,
     "Quorlin_manager::authentication_data"},
    {&NS_AuthenticationDataStorageDialog::AuthenticationGroupAddingDialog::staticMetaObject,
     "Quorlin_manager::authentication_data"},
    {&NS_AuthenticationDataStorageDialog::AuthenticationDataStorageDialog::staticMetaObject,
     "Quorlin_manager::authentication_data"},
    {&NS_CorporateKeyManager::CorporateKeyGroupBaseDialog::staticMetaObject, "Quorlin_manager::corporate_keys"},
    {&NS_CorporateKeyManager::CorporateKeyManaging::staticMetaObject, "Quorlin_manager::corporate_keys"},
    {&NS_EventLogViewer::EventLogViewer::staticMetaObject, "Quorlin_manager::event_log"},
    {&DeviceTransactionManager::staticMetaObject, "Quorlin_manager::background_tasks"},
    {&MainWindow::staticMetaObject, "Quorlin_manager::main_window"},
};

}  // namespace

HelpKey::HelpKey(Opener open, QObject* parent) : QObject(parent), open(std::move(open)) {}

QString HelpKey::keywordFor(const QWidget* widget)
{
    // The nearest match wins: a button inside a PIN dialog that was opened over the main window
    // matches nothing itself, then reaches the dialog's entry before the main window's.
    for (const QWidget* w = widget; w; w = w->parentWidget())
        for (const auto& page : kPages)
            if (w->metaObject()->inherits(page.window))
                return QLatin1String(page.keyword);
    return Help::startKeyword;
}

QStringList HelpKey::keywords()
{
    // Several classes share a page, so repeats are left out: the synchro keys keyword stands twice
    // in the table and once in this list.
    QStringList all{Help::startKeyword};
    for (const auto& page : kPages)
        if (!all.contains(QLatin1String(page.keyword)))
            all << QLatin1String(page.keyword);
    return all;
}

bool HelpKey::eventFilter(QObject* watched, QEvent* event)
{
    // Qt first sends ShortcutOverride to ask whether the focused widget wants the key; if that is
    // accepted, it arrives as an ordinary KeyPress instead of firing a shortcut.
    const bool override = event->type() == QEvent::ShortcutOverride;
    if (!override && event->type() != QEvent::KeyPress)
        return QObject::eventFilter(watched, event);
    auto* press = static_cast<QKeyEvent*>(event);
    auto* widget = qobject_cast<QWidget*>(watched);
    // An application filter also sees keys sent to objects that are not widgets, such as the
    // native window, and acting on those would open the page twice. Inside the help window the key
    // is left alone.
    if (!widget || !press->matches(QKeySequence::HelpContents)
        || widget->window()->metaObject()->inherits(&Help::staticMetaObject))
        return QObject::eventFilter(watched, event);
    if (override) {
        // F1 is this filter's, not a shortcut's: the key press follows.
        event->accept();
        return true;
    }
    // The keyword comes from the focused widget, but the opener gets its top-level window, which
    // may be a modal dialog the manual has to be usable over.
    open(keywordFor(widget), widget->window());
    return true;
}
