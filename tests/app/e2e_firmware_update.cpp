// A firmware update end to end on the real Linux transport: run under quorlin-emulator,
// which serves one emulated device with firmware 147 behind mocked SCSI generic nodes.
// The main window polls on its own timers and sees the device drop into its loader and
// come back; a scripted user answers each modal window that opens.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <vector>

#include "app/MainWindow.h"
#include "device/ByteHelpers.h"
#include "device/DeviceList.h"
#include "pin/PinDialog.h"
#include "pin/VirtualKeyboardButton.h"
#include "protocol/quorlin_protocol.h"
#include "provisioning/UpdateFirmwareDialog.h"
#include "resources/Resources.h"
#include "support/ModalDriver.h"
#include "support/TestPins.h"

using NS_UpdateFirmwareDialog::UpdateFirmwareDialog;

namespace {

const QByteArray AdminPIN(test_pins::Admin);
const QByteArray UserPIN(test_pins::User);

// Gives the fixed-size block the protocol calls take for a PIN. The buffer gets its full
// CODE_LENGTH before formCode writes into it through data().
QByteArray code(const QByteArray& pin)
{
    QByteArray bytes(CODE_LENGTH, '\0');
    formCode(&pin, reinterpret_cast<unsigned char*>(bytes.data()), CODE_LENGTH);
    return bytes;
}

// Borrows the array's storage and copies nothing. In bytes(code(AdminPIN)) the temporary array
// lives until the whole call expression ends, so the callee can read it; a pointer kept for longer
// would dangle.
const uint8_t* bytes(const QByteArray& array)
{
    return reinterpret_cast<const uint8_t*>(array.constData());
}

// A failed QVERIFY returns from this helper only. The failure is recorded, but the caller goes on
// with its next statement.
void activate(QWidget* window)
{
    window->activateWindow();
    QApplication::setActiveWindow(window);
    QVERIFY(QTest::qWaitForWindowActive(window));
}

// Types the PIN on the dialog's on-screen keys, then presses OK. Each key is asked for its
// character again at every press, so the search follows what the keys hold at that moment.
void enterPIN(QWidget* window, const QByteArray& pin)
{
    auto* dialog = qobject_cast<NS_PinDialog::PinDialog*>(window);
    QVERIFY(dialog);
    activate(dialog);
    const auto keys = dialog->findChildren<VirtualKeyboardButton*>();
    for (char c : pin)
        for (auto* key : keys)
            if (key->character() == c) {
                QTest::mouseClick(key, Qt::LeftButton);
                // One press per PIN character, even if two keys carry the same one.
                break;
            }
    QTest::mouseClick(dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
}

// Clicks Next and waits until the wizard reaches expectedId. The wait keeps the event loop
// running, so timers and device polling go on meanwhile.
void next(QWizard* wizard, int expectedId)
{
    QAbstractButton* button = wizard->button(QWizard::NextButton);
    QVERIFY2(button->isEnabled(), qPrintable(QStringLiteral("Next disabled on page %1").arg(wizard->currentId())));
    QTest::mouseClick(button, Qt::LeftButton);
    // The update page waits for two replugs and the loader's work.
    QTRY_COMPARE_WITH_TIMEOUT(wizard->currentId(), expectedId, 120000);
}

}  // namespace

class tst_FirmwareUpdate : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void from147To148();

private:
    // The label must exist under this object name, because the result of findChild is dereferenced
    // unchecked.
    QString text(const char* label) const { return window->findChild<QLabel*>(QLatin1String(label))->text(); }
    QComboBox* combo() const { return window->findChild<QComboBox*>(QStringLiteral("deviceComboBox")); }

    MainWindow* window = nullptr;
    ModalDriver* user = nullptr;
    QTemporaryDir directory;
    QString imagePath;
    QByteArray image;
};

void tst_FirmwareUpdate::initTestCase()
{
    registerResources();
    // Static, so the table outlives this function and the pointer given to initialize stays valid.
    static const lib_events callbacks = {deviceConnected, deviceDisconnected};
    QCOMPARE(initialize(&callbacks), 0);
    QVERIFY(directory.isValid());
    image = QByteArray(786432, '\0');
    // Since 13 is odd, the pattern runs through all 256 byte values before it repeats: byte 0 is
    // 5, byte 19 is 252, and byte 20 wraps from 265 to 9.
    for (int i = 0; i < image.size(); ++i)
        image[i] = char((i * 13 + 5) & 0xFF);
    const quint32 version = 148;
    // Little-endian version at offset 388: 148 is 0x94, so the bytes are 94 00 00 00. This must
    // follow the fill above, which would otherwise overwrite it.
    for (int i = 0; i < 4; ++i)
        image[388 + i] = char((version >> (8 * i)) & 0xFF);
    imagePath = directory.filePath(QStringLiteral("quorlin-148.bin"));
    QFile file(imagePath);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The QFile destructor flushes and closes the file on return, so the wizard later finds the
    // complete image.
    QCOMPARE(file.write(image), qint64(image.size()));
}

void tst_FirmwareUpdate::cleanupTestCase()
{
    delete user;
    // The window polls devices on its timers, so it goes before the library is shut down. Deleting
    // a null pointer is harmless if the test stopped early.
    delete window;
    deinitialize();
}

void tst_FirmwareUpdate::from147To148()
{
    // Each modal window that opens, on the screen, gets the next step.
    user = new ModalDriver(false, 10);
    // Each step below dismisses its own window, with No, OK or Finish.
    user->closeAfterStep = false;
    window = new MainWindow(false);
    window->show();
    activate(window);

    // A new device: not now. It is then set up as the initialization wizard would.
    QString question;
    user->then([&question](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        QVERIFY(box);
        // Read before the click, while the box is still open.
        question = box->text();
        QTest::mouseClick(box->button(QMessageBox::No), Qt::LeftButton);
    });
    QVERIFY(QTest::qWaitFor([this] { return user->done(); }, 30000));
    QVERIFY2(question.endsWith(QStringLiteral("\". Would you like to initialize it?")), qPrintable(question));
    QCOMPARE(combo()->count(), 1);
    const SPDevice device = combo()->itemData(0).value<SPDevice>();
    QVERIFY(device);
    std::vector<uint8_t> keys(KEYS_ARRAY_LENGTH);
    for (size_t i = 0; i < keys.size(); ++i)
        keys[i] = uint8_t(i * 7 + 1);
    // The order matters: the administrator code has to be set before set_pin_code can use it to
    // authorise the user PIN.
    QCOMPARE(write_keys_array(device->descriptor(), keys.data(), KEYS_ARRAY_LENGTH), 0);
    QCOMPARE(set_puk_code(device->descriptor(), bytes(code(AdminPIN)), bytes(code(AdminPIN))), 0);
    QCOMPARE(set_pin_code(device->descriptor(), bytes(code(UserPIN)), PINCODE_TYPE_ADMIN, bytes(code(AdminPIN))), 0);
    // The calls above went straight to the device, past the window. updateInfo rereads the state
    // and deviceChanged makes the labels follow it.
    QVERIFY(device->updateInfo());
    window->deviceChanged(combo()->currentIndex());
    QCOMPARE(text("dStatusLabel"), QStringLiteral("ready to use"));
    QCOMPARE(text("dFirmwareVersionLabel"), QStringLiteral("147"));

    // "Update firmware": the administrator PIN, then the wizard walked to its end.
    QString confirmation;
    QString conclusion;
    user->then([](QWidget* modal) { enterPIN(modal, AdminPIN); });
    user->then([&, this](QWidget* modal) {
        auto* wizard = qobject_cast<UpdateFirmwareDialog*>(modal);
        QVERIFY(wizard);
        activate(wizard);
        next(wizard, UpdateFirmwareDialog::FirmwareSourcePageId);
        QTest::keyClicks(wizard->currentPage()->findChild<QLineEdit*>(QStringLiteral("pathLineEdit")), imagePath);
        next(wizard, UpdateFirmwareDialog::ConfirmationPageId);
        confirmation = wizard->currentPage()->findChild<QLabel*>(QStringLiteral("confirmationLabel"))->text();
        next(wizard, UpdateFirmwareDialog::ConclusionPageId);
        // Taken before Finish, which ends the dialog.
        conclusion = wizard->statusMessage();
        QTest::mouseClick(wizard->button(QWizard::FinishButton), Qt::LeftButton);
    });
    // Both steps are queued beforehand because trigger() returns only after the modal windows have
    // closed; that is why done() is checked next without waiting.
    window->findChild<QAction*>(QStringLiteral("actionUpdate_firmware"))->trigger();
    QVERIFY(user->done());
    QVERIFY2(user->unexpected.isEmpty(), qPrintable(user->unexpected.join(QLatin1Char('\n'))));
    QVERIFY2(
        confirmation.contains(QStringLiteral("The current firmware version is 147. The new firmware version is 148.")),
        qPrintable(confirmation));
    QCOMPARE(conclusion, QStringLiteral("Quorlin firmware was successfully updated"));

    // The window shows the device back in firmware mode with the new version.
    QCOMPARE(combo()->count(), 1);
    // The entry still holds the same SPDevice after the replugs, so the descriptor calls below can
    // go on using device.
    QCOMPARE(combo()->itemData(0).value<SPDevice>(), device);
    QCOMPARE(text("dFirmwareVersionLabel"), QStringLiteral("148"));
    QCOMPARE(text("dStatusLabel"), QStringLiteral("ready to use"));
    QVERIFY(window->findChild<QAction*>(QStringLiteral("actionUpdate_firmware"))->isEnabled());
    QCOMPARE(window->findChild<QAction*>(QStringLiteral("actionUpdate_firmware"))->text(),
             QStringLiteral("Update firmware"));
    device_info info{};
    QCOMPARE(get_device_info(device->descriptor(), &info), 0);
    QCOMPARE(info.mode, uint32_t(DEVICE_MODE_FIRMWARE));
    QCOMPARE(info.firmware_version, 148u);
    // The security information outlived the update.
    QCOMPARE(check_puk(device->descriptor(), bytes(code(AdminPIN))), 0);
}

QTEST_MAIN(tst_FirmwareUpdate)
#include "e2e_firmware_update.moc"
