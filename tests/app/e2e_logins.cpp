// Logins kept on a device, end to end on the real Linux transport: run under
// quorlin-emulator with an initialized device. The user opens "Authentication data
// storage" from the main window, makes two groups, stores three logins in them on the
// dialogs' keyboards, copies a password and sees the clipboard emptied when the countdown
// ends.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableWidget>
#include <QToolButton>
#include <QtTest>

#include <algorithm>

#include "app/MainWindow.h"
#include "device/ByteHelpers.h"
#include "device/DeviceKeyStore.h"
#include "device/DeviceList.h"
#include "keystores/AuthenticationDataAddingDialog.h"
#include "keystores/AuthenticationDataGroupDialog.h"
#include "keystores/AuthenticationDataStorageDialog.h"
#include "pin/TreeView.h"
#include "pin/VirtualKeyboardButton.h"
#include "protocol/quorlin_protocol.h"
#include "resources/Resources.h"
#include "support/ModalDriver.h"
#include "support/PinTyper.h"
#include "support/TestPins.h"

using NS_AuthenticationDataStorageDialog::AuthenticationDataStorageDialog;

namespace {

const QByteArray UserPIN(test_pins::User);

// Key events go to the focused widget of the active window, so each dialog is activated before
// anything is typed. QVERIFY returns only from this helper: after a failure the caller goes on,
// with the test already marked as failed.
void activate(QWidget* window)
{
    window->activateWindow();
    QApplication::setActiveWindow(window);
    QVERIFY(QTest::qWaitForWindowActive(window));
}

// Clicks the field, then the on-screen keys of `keys`.
void typeOnKeyboard(QWidget* dialog, const char* field, const QByteArray& keys)
{
    activate(dialog);
    // The click moves the focus to the field first, because the keys pressed afterwards carry no
    // target of their own.
    QTest::mouseClick(dialog->findChild<QLineEdit*>(QLatin1String(field)), Qt::LeftButton);
    const auto buttons = dialog->findChildren<VirtualKeyboardButton*>();
    for (char c : keys) {
        // A key is found by the character its button reports at that moment. No shift key is
        // pressed here, so `keys` may hold only characters that the keyboard offers as it opens,
        // such as the lower-case letters and digits of "mail7pw".
        auto key = std::find_if(buttons.begin(), buttons.end(),
                                [c](VirtualKeyboardButton* button) { return button->character() == c; });
        QVERIFY2(key != buttons.end(), "no such key");
        QTest::mouseClick(*key, Qt::LeftButton);
    }
}

void clickOk(QWidget* dialog)
{
    QPushButton* ok = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
    QVERIFY(ok->isEnabled());
    QTest::mouseClick(ok, Qt::LeftButton);
}

// The library takes a PIN as a block of CODE_LENGTH bytes, not as text. The array is sized before
// formCode writes into it through the raw pointer.
QByteArray code(const QByteArray& pin)
{
    QByteArray bytes(CODE_LENGTH, '\0');
    formCode(&pin, reinterpret_cast<unsigned char*>(bytes.data()), CODE_LENGTH);
    return bytes;
}

struct Login {
    const char* group;
    const char* description;
    const char* login;
    QByteArray password;
};

// The checks further down depend on this table: three rows in all, two in "Work", one in "Home",
// and the sorted list read back from the device. A change here has to be carried into those
// numbers and strings.
const Login logins[] = {
    {"Work", "Mail", "anna", "mail7pw"},
    {"Work", "Wiki", "anna.k", "wiki2pw"},
    {"Home", "Bank", "4711", "bank9pw"},
};

}  // namespace

class tst_Logins : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void storeThreeLoginsInTwoGroupsAndCopyOne();

private:
    void fillDialog(QDialog* window);

    // Both stay null until the test slot creates them. Deleting a null pointer does nothing, so
    // cleanupTestCase also works when the run stopped earlier.
    MainWindow* window = nullptr;
    ModalDriver* user = nullptr;
};

void tst_Logins::initTestCase()
{
    registerResources();
    // The library receives the address of this table, so it is static and outlives the function.
    static const lib_events callbacks = {deviceConnected, deviceDisconnected};
    QCOMPARE(initialize(&callbacks), 0);
}

// The window is destroyed while the library session is still open; deinitialize comes last.
void tst_Logins::cleanupTestCase()
{
    delete user;
    delete window;
    deinitialize();
}

void tst_Logins::storeThreeLoginsInTwoGroupsAndCopyOne()
{
    // 30 ticks of 100 ms: the countdown runs its whole course in three seconds.
    AuthenticationDataStorageDialog::setClipboardTickInterval(100);
    // Real message boxes, clicked.
    user = new ModalDriver(false);
    user->answerBoxesAroundDialogs();
    user->boxAnswer = QMessageBox::No;  // questions about the device's disks
    window = new MainWindow(false);
    window->show();
    activate(window);
    auto* action = window->findChild<QAction*>(QStringLiteral("actionAuthentication_data_storage"));
    // The macro runs the event loop while it waits, up to 30 seconds, so timers and signals can
    // bring the device into the window meanwhile.
    QTRY_VERIFY_WITH_TIMEOUT(action->isEnabled(), 30000);
    // value() yields an empty SPDevice when the box has no current item or its data has another
    // type, hence the check that follows.
    const SPDevice device =
        window->findChild<QComboBox*>(QStringLiteral("deviceComboBox"))->currentData().value<SPDevice>();
    QVERIFY(device);

    PinTyper typer({UserPIN});
    // The expectation is registered before trigger(), because the storage dialog is opened, filled
    // and closed while that call is still running.
    user->expect([this](QDialog* dialog) { fillDialog(dialog); });
    action->trigger();
    QVERIFY2(user->done() && user->unexpected.isEmpty(), qPrintable(user->unexpected.join('\n')));
    // One PIN entry has to serve the whole session: two groups, three logins and the copied
    // password.
    QCOMPARE(typer.asked, 1);

    // What the device holds now, read through the library.
    const QByteArray userCode = code(UserPIN);
    // This points into userCode, which must stay alive and unchanged as long as `pin` is used.
    const auto* pin = reinterpret_cast<const unsigned char*>(userCode.constData());
    QString error;
    const QList<DeviceAuthenticationDataGroup*> groups =
        getAuthenticationDataGroupList(device->descriptor(), pin, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QStringList found;
    for (const DeviceAuthenticationDataGroup* group : groups) {
        for (int entry = 0; entry < LOGINPASS_SLOTS; ++entry) {
            // One bit per slot, lowest bit first; a clear bit marks a slot that belongs to the
            // group. Slot 10, for example, is tested in byte 1 with mask 1 << 2 = 4.
            if (group->map[entry / 8] & (1 << (entry % 8)))
                continue;
            unsigned char listed[LOGINPASS_LISTED_LENGTH];
            unsigned char password[PASS_LISTED_LENGTH];
            QCOMPARE(get_loginpass(device->descriptor(), pin, entry, 1, listed), 0);
            QCOMPARE(get_pass(device->descriptor(), pin, entry, 1, password), 0);
            // In the listed record the description starts at byte 2 and takes up to 256 bytes, so
            // the login follows at 2 + 256 = 258 with up to 128. The password comes from its own
            // call and starts at byte 0.
            found << labelStringFromUtf8(group->label) + QLatin1Char('/') + labelStringFromUtf8(listed + 2, 256)
                         + QLatin1Char('/') + labelStringFromUtf8(listed + 258, 128) + QLatin1Char('/')
                         + labelStringFromUtf8(password, 128);
        }
    }
    qDeleteAll(groups);
    // Sorting makes the comparison independent of the order in which the device hands out groups
    // and slots.
    found.sort();
    QCOMPARE(found, (QStringList{"Home/Bank/4711/bank9pw", "Work/Mail/anna/mail7pw", "Work/Wiki/anna.k/wiki2pw"}));
}

// Runs inside action->trigger() of the test slot, and registers further expectations for the
// dialogs that its own clicks open.
void tst_Logins::fillDialog(QDialog* storage)
{
    activate(storage);
    auto* tree = storage->findChild<TreeView*>(QStringLiteral("groupTreeView"));
    auto* table = storage->findChild<QTableWidget*>(QStringLiteral("entryTableWidget"));
    for (const char* label : {"Work", "Home"}) {
        user->expect([label](QDialog* dialog) {
            activate(dialog);
            QTest::keyClicks(dialog->findChild<QLineEdit*>(QStringLiteral("labelLineEdit")), QLatin1String(label));
            clickOk(dialog);
        });
        QTest::mouseClick(storage->findChild<QToolButton*>(QStringLiteral("groupAddToolButton")), Qt::LeftButton);
    }
    // The two new groups and "General", which the dialog shows without being asked to make it.
    QCOMPARE(tree->model()->rowCount(), 3);

    for (const Login& entry : logins) {
        user->expect([entry](QDialog* dialog) {
            activate(dialog);
            auto* combo = dialog->findChild<QComboBox*>(QStringLiteral("groupComboBox"));
            // findText returns -1 for a group that the box does not list, and that index would
            // leave nothing selected.
            combo->setCurrentIndex(combo->findText(QLatin1String(entry.group)));
            QTest::keyClicks(dialog->findChild<QLineEdit*>(QStringLiteral("descLineEdit")),
                             QLatin1String(entry.description));
            QTest::keyClicks(dialog->findChild<QLineEdit*>(QStringLiteral("loginLineEdit")),
                             QLatin1String(entry.login));
            typeOnKeyboard(dialog, "passwordLineEdit", entry.password);
            typeOnKeyboard(dialog, "confirmationLineEdit", entry.password);
            clickOk(dialog);
        });
        QTest::mouseClick(storage->findChild<QPushButton*>(QStringLiteral("entryAddPushButton")), Qt::LeftButton);
    }

    // "General" shows all three; "Work" two.
    auto showGroup = [&](const QString& label) {
        // The search starts at the first top-level row, stops at one exact hit and does not
        // descend into children. value(0) turns an empty result into an invalid index instead of
        // reading past the list.
        const QModelIndex index =
            tree->model()->match(tree->model()->index(0, 0), Qt::DisplayRole, label, 1, Qt::MatchExactly).value(0);
        QVERIFY(index.isValid());
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, tree->visualRect(index).center());
    };
    showGroup(QStringLiteral("General"));
    QCOMPARE(table->rowCount(), 3);
    showGroup(QStringLiteral("Work"));
    QCOMPARE(table->rowCount(), 2);
    showGroup(QStringLiteral("Home"));
    QCOMPARE(table->rowCount(), 1);

    QClipboard* clipboard = QGuiApplication::clipboard();
    // "Home" is the group on show, so row 0 is the "Bank" login; column 2 holds its password.
    const QRect password = table->visualRect(table->model()->index(0, 2));
    // An item view takes a double click only on the item pressed before.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, password.center());
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, password.center());
    QCOMPARE(clipboard->text(), QStringLiteral("bank9pw"));
    auto* status = storage->findChild<QLabel*>(QStringLiteral("statusLabel"));
    QCOMPARE(status->text(), QStringLiteral("Clipboard will be cleared in 30 secs."));
    // The text counts ticks, not real seconds: 15 ticks of 100 ms bring it here after about 1.5
    // seconds. This text stands for one tick only, so a much shorter interval could slip between
    // two polls.
    QTRY_COMPARE_WITH_TIMEOUT(status->text(), QStringLiteral("Clipboard will be cleared in 15 secs."), 5000);
    QCOMPARE(clipboard->text(), QStringLiteral("bank9pw"));
    QTRY_COMPARE_WITH_TIMEOUT(clipboard->text(), QString(), 5000);
    QCOMPARE(status->text(), QString());
    // Closing the dialog lets the trigger() call in the test slot return.
    storage->close();
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    tst_Logins test;
    // qExec returns the number of failed tests, so the process exits with 0 only when none failed.
    return QTest::qExec(&test, argc, argv);
}

#include "e2e_logins.moc"
