// The firmware update wizard driven as a user would, on the in-process emulator: its
// buttons, the image path, message boxes; the device list polled as the main window
// polls it, so that the device's replugs arrive.
#include <QAbstractButton>
#include <QApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <sys/stat.h>

#include <deque>
#include <functional>
#include <vector>

#include "device/DeviceList.h"
#include "protocol/quorlin_protocol.h"
#include "provisioning/UpdateFirmwareDialog.h"
#include "provisioning/UpdateFirmwareSharedData.h"
#include "support/EmulatedDevices.h"
#include "support/ModalDriver.h"

using NS_UpdateFirmwareDialog::UpdateFirmwareDialog;
using NS_UpdateFirmwareDialogPages::validFirmware;

namespace {

// Every emulated device here is plugged with this seed and then looked up in the device list by
// the same seed, so the two uses have to agree.
constexpr uint8_t IdSeed = 0x50;
// The size the wizard accepts, equal to 12 parts of 65536 bytes. The data rows try one byte less
// and one byte more.
constexpr int ImageSize = 786432;

// Builds a repeatable test image: the same version and size give the same bytes, so a test can
// write the file and later compare what the device got with a second call.
QByteArray image(quint32 version, int size = ImageSize)
{
    QByteArray bytes(size, '\0');
    // i * 31 taken modulo 256 repeats every 256 bytes, which alone would make all parts of 65536
    // bytes alike. Adding i / 65536 shifts each part by its index, so parts sent twice or in the
    // wrong order change the result.
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 31 + i / 65536) & 0xFF);
    // The version lies at offset 388, lowest byte first: 0x01020304 is stored as 04 03 02 01. The
    // bound keeps a size below 392 from writing past the end.
    for (int i = 0; i < 4 && 388 + i < size; ++i)
        bytes[388 + i] = char((version >> (8 * i)) & 0xFF);
    return bytes;
}

// A short write counts as a failure too. The file is closed when the QFile goes out of scope, so
// the bytes are there for the wizard once this returns.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Picks from the bus trace the entries whose first command byte is the opcode, in the order they
// were sent. They are copies, so a later clear of the trace doesn't touch them. The trace starts
// empty after plug(), which is why tests can compare exact counts.
std::vector<quorlin_emu::TraceEntry> commands(uint8_t opcode)
{
    std::vector<quorlin_emu::TraceEntry> found;
    for (const auto& entry : emulated::bus().trace())
        if (entry.cdb[0] == opcode)
            found.push_back(entry);
    return found;
}

// The status texts of the update page, each with the bar's value when it was painted.
class StatusRecorder : public QObject {
public:
    // Installing an event filter doesn't hand over ownership: whoever creates the recorder must
    // see to its lifetime, as wholeUpdate() does by making the wizard its parent.
    StatusRecorder(QLabel* status_, QProgressBar* bar_) : status(status_), bar(bar_)
    {
        status->installEventFilter(this);
    }

    QList<QPair<QString, int>> steps;

    // Recording on paint events rather than on text changes proves that a status was really drawn
    // and not just set. Repaints of the same text are dropped by comparing with the last step, so
    // the bar's value is the one at the first paint. Returning false lets the label go on to paint
    // itself.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == status && event->type() == QEvent::Paint && !status->text().isEmpty()
            && (steps.isEmpty() || steps.last().first != status->text()))
            steps.append(qMakePair(status->text(), bar->value()));
        return false;
    }

private:
    QLabel* status;
    QProgressBar* bar;
};

// What goes wrong in a row of failureEndsRejected(), which turns each value into a fault of the
// device, a removal from the list or an intervention during the update.
enum class Trouble { DeviceRemoved, OtherVersionAfterReload, EraseRefused, PartRefused, ValidationRefused, NeverBack };

}  // namespace

// QFETCH and addColumn carry the value in a QVariant, which needs this declaration. It has to
// stand outside any namespace.
Q_DECLARE_METATYPE(Trouble)

class tst_UpdateFirmware : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs init() and cleanup() around every row of every test, so each row gets a freshly
    // started emulator and must plug its own device.
    void init();
    void cleanup();

    void validFirmwareChecksSizeAndVersion_data();
    void validFirmwareChecksSizeAndVersion();
    void sourcePageRefusesUnusableImage_data();
    void sourcePageRefusesUnusableImage();
    void wholeUpdate_data();
    void wholeUpdate();
    void failureEndsRejected_data();
    void failureEndsRejected();
    void cancelAsksFirstButNotOnceTheUpdateRuns();

private:
    void plug(uint32_t mode, uint32_t version);
    // Shows the wizard and walks it to the confirmation page with the image at `path`.
    void walkToConfirmation(UpdateFirmwareDialog& wizard, const QString& path);
    void next(UpdateFirmwareDialog& wizard);
    // Looked up through the page's id and not through the current page, so that tests can connect
    // to the bar before the wizard gets to the update page.
    QProgressBar* bar(UpdateFirmwareDialog& wizard) const
    {
        return wizard.page(UpdateFirmwareDialog::FirmwareUpdatePageId)->findChild<QProgressBar*>();
    }
    QLabel* statusLabel(UpdateFirmwareDialog& wizard) const
    {
        QWizardPage* page = wizard.page(UpdateFirmwareDialog::FirmwareUpdatePageId);
        return page->findChild<QLabel*>(QStringLiteral("statusLabel"));
    }
    QString imageFile(quint32 version, int size = ImageSize);

    // The list's object for the plugged device. Tests hold on to it across the reloads and expect
    // it to describe the device again afterwards.
    SPDevice device;
    // The bus's handle for the same device, with which tests reach the emulated firmware itself to
    // set faults or delays.
    int handle = 0;
    // Lives as long as the test object, so files of earlier rows remain. That does no harm to the
    // images: their names hold version and size, which settle the contents.
    QTemporaryDir directory;
    ModalDriver* answerer = nullptr;
    // Stands in for the main window's poll, which brings the replugged nodes in.
    QTimer* poll = nullptr;
};

void tst_UpdateFirmware::init()
{
    // Comes before the timer is started, because the poll works on the list of the running
    // emulator.
    QVERIFY(emulated::start());
    // The message boxes, answered with the buttons queued (the default, else what Escape
    // gives, when none is queued).
    answerer = new ModalDriver;
    answerer->answerAllBoxes();
    poll = new QTimer;
    connect(poll, &QTimer::timeout, [] { emulated::list()->update(nullptr); });
    poll->start(10);
}

void tst_UpdateFirmware::cleanup()
{
    // The poll goes first, so that no tick can update the list during or after the stop. The
    // device reference is given up before the emulator ends as well.
    delete poll;
    poll = nullptr;
    delete answerer;
    answerer = nullptr;
    device.reset();
    emulated::stop();
}

// Plugs one device and returns once the list shows it complete, so that a wizard can be built on
// it straight away.
void tst_UpdateFirmware::plug(uint32_t mode, uint32_t version)
{
    quorlin_emu::Config config = emulated::config(mode, IdSeed);
    config.firmware_version = version;
    // No "processing" answers by default; wholeUpdate() raises this once the device is plugged.
    config.processing_polls = 0;
    handle = emulated::plug(config);
    // A device in loader mode shows a single node, one in firmware mode four. Waiting for the full
    // count avoids handing out a device whose nodes have only partly arrived.
    const int nodes = mode == DEVICE_MODE_LOADER ? 1 : 4;
    QVERIFY(emulated::pumpUntil([nodes] {
        const SPDevice found = emulated::deviceWithId(IdSeed);
        return found && found->valid() && found->count() == nodes;
    }));
    device = emulated::deviceWithId(IdSeed);
    // Discovery sends commands of its own. Clearing them here means that whatever the trace holds
    // later came after plugging.
    emulated::bus().clear_trace();
}

QString tst_UpdateFirmware::imageFile(quint32 version, int size)
{
    const QString path = directory.filePath(QStringLiteral("firmware-%1-%2.bin").arg(version).arg(size));
    // QVERIFY returns without a value and so can't be used in a function that returns a string; a
    // failed write is reported as a warning instead.
    if (!writeFile(path, image(version, size)))
        qWarning("could not write %s", qPrintable(path));
    return path;
}

// A click on a disabled button would change nothing and show up only as a wrong page later, so the
// state is checked first and the page named.
void tst_UpdateFirmware::next(UpdateFirmwareDialog& wizard)
{
    QAbstractButton* button = wizard.button(QWizard::NextButton);
    QVERIFY2(button->isEnabled(), qPrintable(QStringLiteral("Next disabled on page %1").arg(wizard.currentId())));
    QTest::mouseClick(button, Qt::LeftButton);
}

// The last click may be refused by the source page, so the page reached isn't checked here. That
// lets sourcePageRefusesUnusableImage() use the same walk; other callers compare the page
// themselves.
void tst_UpdateFirmware::walkToConfirmation(UpdateFirmwareDialog& wizard, const QString& path)
{
    wizard.show();
    QApplication::setActiveWindow(&wizard);
    QVERIFY(QTest::qWaitForWindowActive(&wizard));
    QCOMPARE(wizard.currentId(), int(UpdateFirmwareDialog::IntroPageId));
    next(wizard);

    QCOMPARE(wizard.currentId(), int(UpdateFirmwareDialog::FirmwareSourcePageId));
    QVERIFY(wizard.currentPage()->findChild<QRadioButton*>(QStringLiteral("fileRadioButton"))->isChecked());
    // With no path typed yet, Next must be off. The call of next() after typing then checks that
    // the path turned it on.
    QCOMPARE(wizard.button(QWizard::NextButton)->isEnabled(), false);
    QTest::keyClicks(wizard.currentPage()->findChild<QLineEdit*>(QStringLiteral("pathLineEdit")), path);
    next(wizard);
}

void tst_UpdateFirmware::validFirmwareChecksSizeAndVersion_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<uint>("version");
    QTest::addColumn<QString>("errorText");

    // A result of 0 comes both from a wrong size and from an image whose version is 0. Only the
    // error text tells them apart: it is empty in the last row, so turning down version 0 is left
    // to the source page.
    QTest::newRow("version 148") << image(148) << 148u << QString();
    QTest::newRow("all four bytes") << image(0x01020304) << 0x01020304u << QString();
    QTest::newRow("one byte short") << image(148, ImageSize - 1) << 0u << QStringLiteral("invalid firmware size");
    QTest::newRow("one byte long") << image(148, ImageSize + 1) << 0u << QStringLiteral("invalid firmware size");
    QTest::newRow("empty") << QByteArray() << 0u << QStringLiteral("invalid firmware size");
    QTest::newRow("version 0") << image(0) << 0u << QString();
}

void tst_UpdateFirmware::validFirmwareChecksSizeAndVersion()
{
    QFETCH(QByteArray, bytes);
    QFETCH(uint, version);
    QFETCH(QString, errorText);

    // The text starts non-empty to show that a success clears it and doesn't just leave it alone.
    QString text = QStringLiteral("left from before");
    QCOMPARE(uint(validFirmware(&bytes, &text)), version);
    QCOMPARE(text, errorText);
    // The error text is optional: a null pointer has to give the same version.
    QCOMPARE(uint(validFirmware(&bytes, nullptr)), version);
}

void tst_UpdateFirmware::sourcePageRefusesUnusableImage_data()
{
    // The kind tells the test which file to make, and the message holds %1 where the page names
    // the path. Messages are compared letter for letter, so a change of the page's wording has to
    // be made here too.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");

    QTest::newRow("missing") << "missing"
                             << "File \"%1\" dosen't exist. Please select another firmware file.";
    QTest::newRow("directory") << "directory"
                               << "Couldn't open file \"%1\" for reading.";
    // Opening a FIFO would wait for a writer that never comes.
    QTest::newRow("fifo") << "fifo"
                          << "Couldn't open file \"%1\" for reading.";
    QTest::newRow("786431 bytes") << "short"
                                  << "Quorlin firmware error: invalid firmware size. Please select another firmware "
                                     "file.";
    QTest::newRow("786433 bytes") << "long"
                                  << "Quorlin firmware error: invalid firmware size. Please select another firmware "
                                     "file.";
    QTest::newRow("version 0")
        << "zero"
        << "Quorlin firmware error: the image carries no firmware version. Please select another firmware file.";
}

void tst_UpdateFirmware::sourcePageRefusesUnusableImage()
{
    QFETCH(QString, kind);
    QFETCH(QString, message);
    plug(DEVICE_MODE_FIRMWARE, 147);

    // For "missing" nothing is created under this path, so none of the branches below handles it.
    QString path = directory.filePath(kind);
    if (kind == QLatin1String("directory"))
        QVERIFY(QDir().mkpath(path));
    else if (kind == QLatin1String("fifo"))
        QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else if (kind == QLatin1String("short"))
        path = imageFile(148, ImageSize - 1);
    else if (kind == QLatin1String("long"))
        path = imageFile(148, ImageSize + 1);
    else if (kind == QLatin1String("zero"))
        path = imageFile(0);

    UpdateFirmwareDialog wizard(device);
    walkToConfirmation(wizard, path);
    QTRY_COMPARE(answerer->boxes().size(), 1);
    // A box is noted as title, bar, text. QString::arg returns a message without %1 unchanged,
    // apart from a warning in the log, so the rows about size and version can share this line.
    QCOMPARE(answerer->boxes().first(), QStringLiteral("Error|") + message.arg(path));
    QCOMPARE(wizard.currentId(), int(UpdateFirmwareDialog::FirmwareSourcePageId));
    QVERIFY(wizard.isVisible());

    // A usable image afterwards goes through; nothing reached the device meanwhile.
    auto* field = wizard.currentPage()->findChild<QLineEdit*>(QStringLiteral("pathLineEdit"));
    // setText replaces the refused path, whereas typed keys would be added to it.
    field->setText(imageFile(148));
    next(wizard);
    QCOMPARE(wizard.currentId(), int(UpdateFirmwareDialog::ConfirmationPageId));
    QCOMPARE(answerer->boxes().size(), 1);
    // These are the opcodes of the update: 0xC8 into the loader, 0xC4 erase, 0xC5 load a part,
    // 0xC6 validate, 0xC7 back to the firmware.
    for (uint8_t opcode : {0xC4, 0xC5, 0xC6, 0xC7, 0xC8})
        QVERIFY(commands(opcode).empty());
}

void tst_UpdateFirmware::wholeUpdate_data()
{
    QTest::addColumn<uint>("mode");
    QTest::addColumn<uint>("deviceVersion");
    QTest::addColumn<uint>("imageVersion");

    QTest::newRow("147 to 148") << uint(DEVICE_MODE_FIRMWARE) << 147u << 148u;
    // Equal versions are not refused: the image is written all the same.
    QTest::newRow("the same version") << uint(DEVICE_MODE_FIRMWARE) << 147u << 147u;
    QTest::newRow("loader without firmware") << uint(DEVICE_MODE_LOADER) << 0u << 148u;
}

void tst_UpdateFirmware::wholeUpdate()
{
    QFETCH(uint, mode);
    QFETCH(uint, deviceVersion);
    QFETCH(uint, imageVersion);
    plug(mode, deviceVersion);
    // The erase and the validation answer "processing" a while, as a device does.
    emulated::bus().device(handle)->set_processing_polls(3);

    const QString path = imageFile(imageVersion);
    const QByteArray bytes = image(imageVersion);
    UpdateFirmwareDialog wizard(device);
    auto* steps = new StatusRecorder(statusLabel(wizard), bar(wizard));
    // The wizard now deletes the recorder, which therefore stays usable for the comparison at the
    // end.
    steps->setParent(&wizard);
    QList<int> values;
    connect(bar(wizard), &QProgressBar::valueChanged, &wizard, [&values](int value) { values << value; });
    // Ticks of the user-interface thread seen while each status was shown.
    QMap<QString, int> ticks;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, [&] { ++ticks[statusLabel(wizard)->text()]; });
    // The timer fires only while this thread's event loop runs. A status that gathers ticks thus
    // shows that the update didn't block the thread during that step.
    ticker.start(5);

    walkToConfirmation(wizard, path);
    QCOMPARE(wizard.currentId(), int(UpdateFirmwareDialog::ConfirmationPageId));
    const QString label = device->label();
    QCOMPARE(wizard.currentPage()->findChild<QLabel*>(QStringLiteral("confirmationLabel"))->text(),
             QStringLiteral("You are about to update Quorlin \"%1\" firmware. The current firmware version is %2. "
                            "The new firmware version is %3. If this information is correct, press \"Next\" button "
                            "to continue or press \"Back\" button to define another parameters. To abort this dialog "
                            "press \"Cancel\" button.")
                 .arg(label)
                 .arg(deviceVersion)
                 .arg(imageVersion));
    // The page shows the SHA-256 of the whole file in lower-case hex, computed here from the bytes
    // and not from the file.
    QCOMPARE(wizard.currentPage()->findChild<QLineEdit*>(QStringLiteral("checksumLineEdit"))->text(),
             QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
    // Up to the confirmation page the device must not have been told to reload; the next click is
    // what starts the update.
    QVERIFY(commands(0xC8).empty());

    // The whole update takes place inside this click: when it returns, the wizard is already on
    // the conclusion page and all that was recorded can be compared.
    next(wizard);
    QCOMPARE(wizard.currentId(), int(UpdateFirmwareDialog::ConclusionPageId));
    QCOMPARE(wizard.statusMessage(), QStringLiteral("Quorlin firmware was successfully updated"));
    QCOMPARE(answerer->boxes(), QStringList());

    // The same five steps are expected of a device that is already in the loader: the first status
    // is shown although no reload command is sent then.
    const QList<QPair<QString, int>> expectedSteps{
        {QStringLiteral("Quorlin reloading in loader mode."), 0},
        {QStringLiteral("Current Quorlin firmware erasing."), 10},
        {QStringLiteral("Quorlin firmware loading."), 20},
        {QStringLiteral("Quorlin firmware validation."), 90},
        {QStringLiteral("Quorlin reloading in firmware mode."), 95},
    };
    QCOMPARE(steps->steps, expectedSteps);
    // Twelve parts from v = 20: each moves the bar on by 70/12, the last one to 90.
    QList<int> expectedValues{10, 20};
    // The fraction is cut off: part 1 gives 25.83, so 25, part 2 gives 31, part 3 gives 37, and
    // part 12 exactly 90. Multiplying before dividing keeps the last value exact; a rounded 70/12
    // could end just below 90 and be cut to 89.
    for (int part = 1; part <= 12; ++part)
        expectedValues << int(20 + part * 70.0 / 12);
    expectedValues << 95 << 100;
    QCOMPARE(values, expectedValues);
    // The window went on painting while the device erased and validated.
    QVERIFY2(ticks.value(QStringLiteral("Current Quorlin firmware erasing.")) > 0, "no tick during the erase");
    QVERIFY2(ticks.value(QStringLiteral("Quorlin firmware validation.")) > 0, "no tick during the validation");

    // Into the loader (unless there already), the plain erase, the image in order, back.
    QCOMPARE(commands(0xC8).size(), size_t(mode == DEVICE_MODE_LOADER ? 0 : 1));
    const auto erases = commands(0xC4);
    QCOMPARE(erases.size(), size_t(1));
    const auto& cdb = erases[0].cdb;
    // The erase command carries its guard word in bytes 4 to 7, lowest byte first. Shifts bind
    // tighter than the bitwise or, so each byte is moved into place before they are joined.
    QCOMPARE(quint32(cdb[4]) | quint32(cdb[5]) << 8 | quint32(cdb[6]) << 16 | quint32(cdb[7]) << 24,
             quint32(QUORLIN_ERASE_GUARD_WORD));
    const auto parts = commands(0xC5);
    QCOMPARE(parts.size(), size_t(12));
    // The parts are joined in the order sent. As each part of the image differs from the others,
    // equality with the file proves order as well as content.
    QByteArray sent;
    for (const auto& part : parts) {
        QCOMPARE(part.data_out.size(), size_t(65536));
        sent.append(reinterpret_cast<const char*>(part.data_out.data()), int(part.data_out.size()));
    }
    QVERIFY(sent == bytes);
    QCOMPARE(commands(0xC6).size(), size_t(1));
    QCOMPARE(commands(0xC7).size(), size_t(1));

    // The device has left and come back twice by now, or once if it began in the loader, and the
    // object held since plug() must be valid again with all four nodes.
    QVERIFY(device->valid());
    QCOMPARE(device->deviceInfo()->mode, uint32_t(DEVICE_MODE_FIRMWARE));
    QCOMPARE(uint(device->deviceInfo()->firmware_version), imageVersion);
    QCOMPARE(device->count(), 4);
    // The version is also asked of the device over its descriptor, so the check doesn't rest on
    // the object's own information alone.
    device_info info{};
    QCOMPARE(get_device_info(device->descriptor(), &info), 0);
    QCOMPARE(uint(info.firmware_version), imageVersion);

    // After the update there is nothing to go back to or cancel; only Finish leads out.
    QCOMPARE(wizard.button(QWizard::BackButton)->isVisible(), false);
    QCOMPARE(wizard.button(QWizard::CancelButton)->isVisible(), false);
    QTest::mouseClick(wizard.button(QWizard::FinishButton), Qt::LeftButton);
    QCOMPARE(wizard.result(), int(QDialog::Accepted));
    QCOMPARE(wizard.status(), 0);
}

void tst_UpdateFirmware::failureEndsRejected_data()
{
    QTest::addColumn<Trouble>("trouble");
    QTest::addColumn<QString>("message");
    // 0 marks a row after which the device must be gone from the list; other values are the mode
    // it must be left in. A refused erase, part or validation leaves it in the loader.
    QTest::addColumn<uint>("modeAfter");

    QTest::newRow("device removed") << Trouble::DeviceRemoved << "Quorlin was removed." << 0u;
    QTest::newRow("another version after the reload")
        << Trouble::OtherVersionAfterReload << "Failed to update Quorlin firmware: unknown error"
        << uint(DEVICE_MODE_FIRMWARE);
    QTest::newRow("erase refused") << Trouble::EraseRefused
                                   << "Failed to erase current Quorlin firmware: illegal parameters."
                                   << uint(DEVICE_MODE_LOADER);
    QTest::newRow("part refused") << Trouble::PartRefused << "Failed to load Quorlin firmware: illegal parameters."
                                  << uint(DEVICE_MODE_LOADER);
    QTest::newRow("validation refused") << Trouble::ValidationRefused
                                        << "Failed to validate Quorlin firmware: illegal parameters."
                                        << uint(DEVICE_MODE_LOADER);
    QTest::newRow("never back from the loader")
        << Trouble::NeverBack << "faild to reload device: firmware or internal error occured or device was removed"
        << 0u;
}

void tst_UpdateFirmware::failureEndsRejected()
{
    QFETCH(Trouble, trouble);
    QFETCH(QString, message);
    QFETCH(uint, modeAfter);
    plug(DEVICE_MODE_FIRMWARE, 147);
    const auto firmware = emulated::bus().device(handle);

    UpdateFirmwareDialog wizard(device);
    walkToConfirmation(wizard, imageFile(148));
    QCOMPARE(wizard.currentId(), int(UpdateFirmwareDialog::ConfirmationPageId));

    // The faults are prepared after the walk, so the pages before the update see a healthy device.
    quorlin_emu::Faults faults;
    // The status a refused command ends with, which the wizard reports as "illegal parameters".
    // The three refusal rows add only the opcode it applies to.
    faults.refuse_status = 8;
    switch (trouble) {
    case Trouble::DeviceRemoved:
        // Only the list forgets the device; the test and the wizard keep their references. The
        // wizard must notice this before it sends anything, which the empty trace confirms further
        // down.
        emulated::list()->removeDevice(device);
        break;
    case Trouble::OtherVersionAfterReload:
        // Something else loads version 149 between the validation and the switch back.
        connect(bar(wizard), &QProgressBar::valueChanged, &wizard, [this](int value) {
            // 95 is set after the validation and before the switch back. The slot runs inside the
            // signal, so the update waits until 149 is in place. The device then returns with 149
            // where 148 was expected, and the wizard must not call that a success.
            if (value != 95)
                return;
            const QByteArray other = image(149);
            // Read at this moment and not before the update, because the reload into the loader
            // has replugged the device since.
            const int descriptor = device->descriptor();
            QCOMPARE(erase_firmware(descriptor), 0);
            const auto* bytes = reinterpret_cast<const uint8_t*>(other.constData());
            for (int at = 0; at < other.size(); at += 65536)
                QCOMPARE(load_firmware_part(descriptor, bytes + at, 65536), 0);
            QCOMPARE(validate_firmware(descriptor), 0);
        });
        break;
    case Trouble::EraseRefused:
        faults.refuse_opcode = 0xC4;
        break;
    case Trouble::PartRefused:
        faults.refuse_opcode = 0xC5;
        break;
    case Trouble::ValidationRefused:
        faults.refuse_opcode = 0xC6;
        break;
    case Trouble::NeverBack:
        // The first command is the switch to the loader. The device vanishes after it, so the wait
        // for its return can end only by this timeout.
        emulated::list()->setReloadTimeout(500);
        faults.vanish_after_commands = 1;
        break;
    }
    firmware->set_faults(faults);

    next(wizard);
    QCOMPARE(wizard.currentId(), int(UpdateFirmwareDialog::ConclusionPageId));
    QCOMPARE(wizard.statusMessage(), message);
    // The status is 0 on success only, whatever the message says.
    QVERIFY(wizard.status() != 0);
    if (modeAfter != 0)
        QCOMPARE(uint(device->deviceInfo()->mode), modeAfter);
    else
        QVERIFY(!emulated::list()->contains(device));
    if (trouble == Trouble::DeviceRemoved)
        QVERIFY(emulated::bus().trace().empty());

    // Finish accepts a QWizard by default. After a failed update the same button must give
    // Rejected, so that the caller can tell the outcome from the result.
    QTest::mouseClick(wizard.button(QWizard::FinishButton), Qt::LeftButton);
    QVERIFY(!wizard.isVisible());
    QCOMPARE(wizard.result(), int(QDialog::Rejected));
}

// Covers both sides of the rule: before the update a cancel is possible but has to be confirmed,
// and during it there is no way out of the wizard.
void tst_UpdateFirmware::cancelAsksFirstButNotOnceTheUpdateRuns()
{
    plug(DEVICE_MODE_FIRMWARE, 147);
    const QString path = imageFile(148);
    {
        UpdateFirmwareDialog wizard(device);
        walkToConfirmation(wizard, path);
        // Escape on the confirmation page asks; No stays, Yes ends the wizard.
        answerer->answerBox(QMessageBox::No);
        QTest::keyClick(&wizard, Qt::Key_Escape);
        QCOMPARE(answerer->boxes(), QStringList{"Quorlin firmware update wizard|Would you like to cancel?"});
        QVERIFY(wizard.isVisible());
        QCOMPARE(wizard.currentId(), int(UpdateFirmwareDialog::ConfirmationPageId));
        answerer->answerBox(QMessageBox::Yes);
        QTest::keyClick(&wizard, Qt::Key_Escape);
        QCOMPARE(answerer->boxes().size(), 2);
        QVERIFY(!wizard.isVisible());
        QCOMPARE(wizard.result(), int(QDialog::Rejected));
        // Cancelling before the update leaves the device untouched, so the second wizard below can
        // start from the same state.
        QVERIFY(emulated::bus().trace().empty());
    }

    // Escape and closing the window on the update page are ignored, and no question
    // comes up; the update runs to its end.
    answerer->seen.clear();
    UpdateFirmwareDialog wizard(device);
    walkToConfirmation(wizard, path);
    int tries = 0;
    connect(bar(wizard), &QProgressBar::valueChanged, &wizard, [&](int value) {
        // 25 comes after the first of the twelve parts and 95 just before the switch back to the
        // firmware, so the attempts fall in the middle of loading and in the last step.
        if (value != 25 && value != 95)
            return;
        ++tries;
        QTest::keyClick(&wizard, Qt::Key_Escape);
        wizard.close();
        QVERIFY(wizard.isVisible());
        QCOMPARE(wizard.currentId(), int(UpdateFirmwareDialog::FirmwareUpdatePageId));
    });
    next(wizard);
    // Shows that both attempts were made. Without it the test would also pass if the bar skipped
    // 25 or 95 and the slot did nothing.
    QCOMPARE(tries, 2);
    QCOMPARE(answerer->boxes(), QStringList());
    QCOMPARE(wizard.currentId(), int(UpdateFirmwareDialog::ConclusionPageId));
    QCOMPARE(wizard.statusMessage(), QStringLiteral("Quorlin firmware was successfully updated"));
    QTest::mouseClick(wizard.button(QWizard::FinishButton), Qt::LeftButton);
    QCOMPARE(wizard.result(), int(QDialog::Accepted));
}

// Supplies main() with an application object, which the widgets need. The include after it brings
// in the meta-object code, needed here because the Q_OBJECT class is defined in a source file and
// not in a header.
QTEST_MAIN(tst_UpdateFirmware)
#include "tst_updatefirmware.moc"
