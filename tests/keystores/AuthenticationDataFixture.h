/*
 * Test support that puts a device into a known state, opens the storage dialog on it and turns the
 * outcome into strings a test can compare. A test builds a Fixture, checks `ready`, seeds groups
 * and entries, and then passes run() a body that works the dialog. Seeding and reading back go
 * straight to the device library with the same descriptor and PIN code, so they do not depend on
 * the dialog under test. The free functions below the fixture reach the dialogs' widgets by object
 * name and need those names to stay as they are.
 */
#pragma once

// An initialized emulated Quorlin with its user PIN cached, helpers that fill and read its
// login-entry store through the library, and a user who answers every modal window that
// the authentication data storage dialog opens.

#include <QApplication>
#include <QComboBox>
#include <QMessageBox>
#include <QPointer>
#include <QTableWidget>
#include <QTimer>
#include <QtTest>

#include <cstring>
#include <deque>
#include <functional>

#include "device/DeviceKeyStore.h"
#include "keystores/AuthenticationDataAddingDialog.h"
#include "keystores/AuthenticationDataStorageDialog.h"
#include "pin/LineEdit.h"
#include "pin/PinDialog.h"
#include "support/EmulatorStates.h"
#include "support/ModalDriver.h"
#include "support/PinTyper.h"

namespace logins {

using NS_AuthenticationDataStorageDialog::AuthenticationDataAddingDialog;
using NS_AuthenticationDataStorageDialog::AuthenticationDataStorageDialog;

// The code is built on the first call and kept in a static, so the returned pointer stays valid
// between calls and belongs to no caller.
inline const unsigned char* userCode()
{
    static const std::vector<uint8_t> code = initialized::code(initialized::UserPin);
    return code.data();
}

struct Fixture {
    Fixture()
    {
        user.answerBoxesAroundDialogs();
        quorlin = initialized::plugInitialized();
        // Without a device `ready` stays false, so a test must check it before calling the
        // helpers, which all work on the plugged device.
        if (!quorlin.device)
            return;
        // The typer exists before requestUP() so that a PIN dialog opened inside that call finds
        // its answer waiting.
        PinTyper typer({initialized::UserPin});
        ready = quorlin.device->requestUP();
    }
    ~Fixture()
    {
        // Members are destroyed only after this body has run, so without the reset this handle
        // would outlive the emulator.
        quorlin.device.reset();
        emulated::stop();
    }

    int descriptor() const { return quorlin.descriptor(); }
    quorlin_emu::Faults& faults() { return quorlin.firmware()->faults(); }

    uint32_t addGroup(const QString& label)
    {
        unsigned char record[GROUP_RECORD_LENGTH];
        labelBytesInUtf8(label, record, GROUP_RECORD_LENGTH);
        // A failed call only warns; this starting value is then what the caller sees, unless the
        // library wrote a number itself.
        uint32_t number = 0xFFFFFFFF;
        if (add_group(descriptor(), userCode(), record, &number) != 0)
            qWarning("add_group failed");
        return number;
    }

    uint32_t addEntry(const QString& description, const QString& login, const QByteArray& password,
                      const QString& website = QString())
    {
        // Four fixed fields fill the record: description at 0-255, login at 256-383, password at
        // 384-511 and website at 512-767. Only the password goes through formCode().
        unsigned char record[LOGINPASS_RECORD_LENGTH] = {};
        labelBytesInUtf8(description, record, 256);
        labelBytesInUtf8(login, record + 256, 128);
        formCode(&password, record + 384, 128);
        labelBytesInUtf8(website, record + 512, 256);
        uint32_t number = 0xFFFFFFFF;
        if (add_loginpass(descriptor(), userCode(), record, &number) != 0)
            qWarning("add_loginpass failed");
        return number;
    }

    // The device's groups as "label:entry,entry" (members in slot order).
    QStringList groupsOnDevice()
    {
        QStringList result;
        const auto list = getAuthenticationDataGroupList(descriptor(), userCode(), nullptr);
        for (const DeviceAuthenticationDataGroup* group : list) {
            QStringList members;
            // A clear bit means the entry is a member. Entry 10 is bit 2 of byte 1, so a map with
            // 0xFB there lists it.
            for (int entry = 0; entry < LOGINPASS_SLOTS; ++entry)
                if (!(group->map[entry / 8] & (1 << (entry % 8))))
                    members << QString::number(entry);
            result << labelStringFromUtf8(group->label) + QLatin1Char(':') + members.join(QLatin1Char(','));
        }
        qDeleteAll(list);
        return result;
    }

    // Adds an entry to a group and keeps its other members: the current map is copied, the entry's
    // bit is cleared and the whole map is written back. For entry 10, byte 1 goes from 0xFF to
    // 0xFB. Filing the same entry twice changes nothing, and an unknown group number is passed
    // over without a warning.
    void file(uint32_t group, uint32_t entry)
    {
        const auto list = getAuthenticationDataGroupList(descriptor(), userCode(), nullptr);
        for (const DeviceAuthenticationDataGroup* g : list) {
            if (g->number != group)
                continue;
            unsigned char map[GROUP_MAP_LENGTH];
            std::memcpy(map, g->map, sizeof map);
            map[entry / 8] = uint8_t(map[entry / 8] & ~(1u << (entry % 8)));
            if (group_split(descriptor(), userCode(), group, map) != 0)
                qWarning("group_split failed");
        }
        qDeleteAll(list);
    }

    // The device's entries as "number:description|login|password|website".
    QStringList entriesOnDevice()
    {
        QStringList result;
        std::vector<unsigned char> buffer(LOGINPASS_LISTED_LENGTH);
        for (uint32_t slot = 0; slot < LOGINPASS_SLOTS; ++slot) {
            // A slot that cannot be read is skipped just like one that starts with two 0xFF bytes,
            // so a read failure shows up as a missing entry.
            if (get_loginpass(descriptor(), userCode(), slot, 1, buffer.data()) != 0
                || (buffer[0] == 0xFF && buffer[1] == 0xFF))
                continue;
            // The listed record has no password: after two leading bytes come the description at
            // 2, the login at 258 and the website at 386. The password therefore needs its own
            // call.
            unsigned char password[PASS_LISTED_LENGTH] = {};
            get_pass(descriptor(), userCode(), slot, 1, password);
            // The four texts go into one arg() call, which substitutes in a single pass; chained
            // calls would treat a "%4" inside a login as a placeholder.
            result << QStringLiteral("%1:%2|%3|%4|%5")
                          .arg(slot)
                          .arg(labelStringFromUtf8(buffer.data() + 2, 256),
                               labelStringFromUtf8(buffer.data() + 258, 128), labelStringFromUtf8(password, 128),
                               labelStringFromUtf8(buffer.data() + 386, 256));
        }
        return result;
    }

    // Runs the storage dialog with `body` inside its event loop; closes it afterwards.
    int run(const std::function<void(AuthenticationDataStorageDialog&)>& body)
    {
        AuthenticationDataStorageDialog dialog(quorlin.device);
        user.owner = &dialog;
        // The timer fires only once exec() spins the event loop, so the body sees an open dialog.
        // Capturing by reference works because exec() keeps this frame alive.
        QTimer::singleShot(0, &dialog, [&] {
            QApplication::setActiveWindow(&dialog);
            body(dialog);
            // The body may have closed the dialog itself, and its result is then what exec()
            // returns; otherwise the result is Rejected.
            if (dialog.isVisible())
                dialog.reject();
        });
        return dialog.exec();
    }

    initialized::Quorlin quorlin;
    bool ready = false;
    ModalDriver user;
};

template <class T>
T* child(QObject* parent, const char* name)
{
    T* found = parent->findChild<T*>(QLatin1String(name));
    if (!found)
        qWarning("no child %s", name);
    return found;
}

// The table's rows as "description|login|website", sorted.
inline QStringList rows(AuthenticationDataStorageDialog& dialog)
{
    auto* table = child<QTableWidget>(&dialog, "entryTableWidget");
    QStringList result;
    // Each row needs items in columns 0, 1 and 3; column 2 is left out of the string.
    for (int row = 0; row < table->rowCount(); ++row)
        result << table->item(row, 0)->text() + QLatin1Char('|') + table->item(row, 1)->text() + QLatin1Char('|')
                      + table->item(row, 3)->text();
    result.sort();
    return result;
}

// Fills the entry form: group by its text, the text fields, the password typed on the
// on-screen keys into both password fields; then OK.
inline void fillEntry(QDialog* window, const QString& group, const QString& description, const QString& login,
                      const QByteArray& password, const QString& website = QString(), bool ok = true)
{
    auto* dialog = qobject_cast<AuthenticationDataAddingDialog*>(window);
    // On another kind of window this records a failure and returns from this helper only; the
    // caller carries on.
    QVERIFY(dialog);
    QApplication::setActiveWindow(dialog);
    auto* combo = child<QComboBox>(dialog, "groupComboBox");
    // A group that is not in the list gives index -1, which leaves the combo box with nothing
    // selected.
    combo->setCurrentIndex(combo->findText(group));
    child<LineEdit>(dialog, "descLineEdit")->setText(description);
    child<LineEdit>(dialog, "urlLineEdit")->setText(website);
    child<LineEdit>(dialog, "loginLineEdit")->setText(login);
    for (const char* name : {"passwordLineEdit", "confirmationLineEdit"}) {
        auto* edit = child<LineEdit>(dialog, name);
        // keyPress() names no field, so the field gets the focus, and pending events are
        // delivered, before the first key.
        edit->setFocus();
        QCoreApplication::processEvents();
        dialog->keyPress(24);  // Clr
        for (char c : password)
            dialog->keyPress(c);
    }
    if (ok)
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
}

}  // namespace logins
