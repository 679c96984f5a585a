// The initialization wizard driven as a user would, on the in-process emulator: the
// on-screen keys, the wizard's buttons, file dialogs and message boxes.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <set>
#include <vector>

#include "device/ByteHelpers.h"
#include "device/LibraryErrorText.h"
#include "device/LongDeviceCommand.h"
#include "pin/PinDialog.h"
#include "pin/PinWidget.h"
#include "pin/VirtualKeyboardButton.h"
#include "provisioning/InitializeDeviceDialog.h"
#include "support/EmulatedDevices.h"
#include "support/ModalDriver.h"
#include "support/TestPins.h"

using NS_InitializeDeviceDialog::InitializeDeviceDialog;

namespace {

// Given to the emulated device when it is plugged and used again to find that device in the
// application's list.
constexpr uint8_t IdSeed = 0x40;

// Types `pin` on the on-screen keyboard of a PIN dialog and confirms it.
ModalDriver::Step enterPIN(const QByteArray& pin)
{
    // The PIN is captured by value, because the step runs later, when the dialog opens.
    return [pin](QWidget* modal) {
        // A failed QVERIFY leaves only this lambda. The test itself goes on, marked as failed,
        // with the dialog possibly still open.
        auto* dialog = qobject_cast<NS_PinDialog::PinDialog*>(modal);
        QVERIFY(dialog);
        QApplication::setActiveWindow(dialog);
        QVERIFY(QTest::qWaitForWindowActive(dialog));
        const auto keys = dialog->findChildren<VirtualKeyboardButton*>();
        // Clicks the first key that carries each character. The break keeps a second key with the
        // same character from typing it twice.
        for (char c : pin)
            for (auto* key : keys)
                if (key->character() == c) {
                    QTest::mouseClick(key, Qt::LeftButton);
                    break;
                }
        QTest::mouseClick(dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
    };
}

// The status texts of the initialization page, each with the bar's value when it was
// painted; optionally runs an action at the first of them.
class StatusRecorder : public QObject {
public:
    StatusRecorder(QLabel* status_, QProgressBar* bar_) : status(status_), bar(bar_)
    {
        // Watching paint events records what was really drawn. A text that was set but replaced
        // before the page could repaint is missing from the list, and the comparison with the
        // expected steps fails.
        status->installEventFilter(this);
    }

    QList<QPair<QString, int>> steps;
    std::function<void()> atFirstStep;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Repeated paints of the same text count once, and an empty label is ignored. The bar's
        // value is therefore the one at the first paint of a step.
        if (watched == status && event->type() == QEvent::Paint && !status->text().isEmpty()
            && (steps.isEmpty() || steps.last().first != status->text())) {
            steps.append(qMakePair(status->text(), bar->value()));
            // The list only grows, so its size is 1 at a single append and the action runs at most
            // once.
            if (steps.size() == 1 && atFirstStep)
                atFirstStep();
        }
        // The event is passed on, so the label still paints itself.
        return false;
    }

private:
    QLabel* status;
    QProgressBar* bar;
};

// What the user enters in the wizard. The defaults describe a run with generated keys, no backup
// and all three PINs, so a test sets just what differs.
struct Choices {
    QString loadFrom;             // keys from this file; generated when empty
    QString backupTo;             // typed into the save field; no backup when both are empty
    bool backupByDialog = false;  // choose backupTo with the "..." file dialog instead
    QByteArray adminPIN = test_pins::Admin;
    QByteArray userPIN = test_pins::User;
    QByteArray alarmPIN = "5678";  // empty: no alarm PIN
    QString label = QStringLiteral("Office");
};

// Radio buttons and check boxes react only to clicks on their indicator or text, which
// need not reach the middle of a wide button.
void clickIndicator(QAbstractButton* button)
{
    // 8 pixels from the left edge, at half the height, where the indicator is.
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, QPoint(8, button->height() / 2));
}

// Turns a PIN into the CODE_LENGTH bytes that the library's PIN functions take, so a test can
// check against the device what the wizard has set.
QByteArray code(const QByteArray& pin)
{
    QByteArray bytes(CODE_LENGTH, '\0');
    formCode(&pin, reinterpret_cast<unsigned char*>(bytes.data()), CODE_LENGTH);
    return bytes;
}

// The pointer is valid as long as the array. A temporary, as in bytes(code(...)), lasts until the
// end of the call it is passed to.
const uint8_t* bytes(const QByteArray& array)
{
    return reinterpret_cast<const uint8_t*>(array.constData());
}

// The commands with this opcode since the trace was last cleared, in the order sent. They are
// copies, so they outlast the next clear_trace().
std::vector<quorlin_emu::TraceEntry> commands(uint8_t opcode)
{
    std::vector<quorlin_emu::TraceEntry> found;
    for (const auto& entry : emulated::bus().trace())
        if (entry.cdb[0] == opcode)
            found.push_back(entry);
    return found;
}

// A file that can't be opened reads as empty, so callers compare the size or content and notice.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A key backup file of valid form: 1024 keys, each the byte values 0 to 31 rotated.
QString writeKeyFile(const QString& path)
{
    QByteArray keys(KEYS_ARRAY_LENGTH, '\0');
    // Key 0 is 0, 1, ... 31. Key 1 starts at i = 32 with (32 + 1) % 32 = 1 and runs 1, 2, ... 31,
    // 0. Each 32-byte key thus holds 32 different values, as the generated keys do, and the
    // pattern repeats after 32 keys.
    for (int i = 0; i < keys.size(); ++i)
        keys[i] = char((i + i / 32) % 32);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(keys) != keys.size())
        qWarning("could not write %s", qPrintable(path));
    return path;
}

}  // namespace

class tst_InitializeDevice : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void generatedKeysThenKeysFromTheirBackup();
    void generatedKeysAfterGoingBackFromLoadedOnes();
    void refusesUnusableKeyBackup_data();
    void refusesUnusableKeyBackup();
    void deviceStepFailureEndsTheSequence_data();
    void deviceStepFailureEndsTheSequence();
    void failedBackupLeavesDeviceUntouched();
    void noCancelFromInitializationPageOn();
    void cachedUserPINGoesWithTheErase();
    void pagePaintsWhileTheDeviceErases();
    void deviceFailedMeanwhileIsNotErased_data();
    void deviceFailedMeanwhileIsNotErased();

private:
    // Opens a wizard on the device and walks it from the intro page as far as `lastPage`
    // (the confirmation page's Next starts the initialization).
    void walk(InitializeDeviceDialog& wizard, const Choices& choices, int lastPage);
    void chooseKeys(InitializeDeviceDialog& wizard, const Choices& choices);
    // Expects the administrator PIN page to be current, so a test can do something of its own on
    // the key page before going on.
    void walkFromAdminPINPage(InitializeDeviceDialog& wizard, const Choices& choices, int lastPage);
    void next(InitializeDeviceDialog& wizard);
    void typePIN(InitializeDeviceDialog& wizard, const QByteArray& pin);
    // Looks on the current page only, because names such as "pinWidget" occur on several pages.
    // Gives null when the page has no such child.
    template <class T>
    T* onPage(InitializeDeviceDialog& wizard, const char* name)
    {
        return wizard.currentPage()->findChild<T*>(QLatin1String(name));
    }
    StatusRecorder* recorder(InitializeDeviceDialog& wizard);

    SPDevice device;
    // Names the device on the emulator's side, for setting faults, changing its speed or
    // unplugging it; `device` is the application's view of it.
    int handle = 0;
    QTemporaryDir directory;
    ModalDriver* answerer = nullptr;
};

void tst_InitializeDevice::init()
{
    QVERIFY(emulated::start());
    quorlin_emu::Config config = emulated::config(2, IdSeed);
    // No processing time by default, which keeps the tests quick. pagePaintsWhileTheDeviceErases()
    // raises it for its own run.
    config.processing_polls = 0;
    handle = emulated::plug(config);
    // Being listed is not enough: the device has to be valid and report the expected count before
    // a wizard is opened on it.
    QVERIFY(emulated::pumpUntil([] {
        const SPDevice found = emulated::deviceWithId(IdSeed);
        return found && found->valid() && found->count() == 4;
    }));
    device = emulated::deviceWithId(IdSeed);
    // Drops the commands sent while the device was being found, so an empty trace later means that
    // the wizard sent nothing.
    emulated::bus().clear_trace();
    // Each modal window, message boxes included, gets the next step in order.
    answerer = new ModalDriver;
    answerer->closeAfterStep = false;
}

void tst_InitializeDevice::cleanup()
{
    // The answerer goes before the device, and the device before the emulator that serves it.
    delete answerer;
    answerer = nullptr;
    device.reset();
    emulated::stop();
}

void tst_InitializeDevice::next(InitializeDeviceDialog& wizard)
{
    QAbstractButton* button = wizard.button(QWizard::NextButton);
    // A click on a disabled button does nothing, and the test would then fail further on with a
    // misleading message. Naming the page here shows where it stopped.
    QVERIFY2(button->isEnabled(), qPrintable(QStringLiteral("Next disabled on page %1").arg(wizard.currentId())));
    QTest::mouseClick(button, Qt::LeftButton);
}

void tst_InitializeDevice::typePIN(InitializeDeviceDialog& wizard, const QByteArray& pin)
{
    auto* widget = onPage<NS_PinDialog::PinWidget>(wizard, "pinWidget");
    QVERIFY(widget);
    // A message box that closed leaves no active window on the offscreen platform, and
    // the fields take the focus only in the active one.
    QApplication::setActiveWindow(&wizard);
    QVERIFY(QTest::qWaitForWindowActive(&wizard));
    const auto keys = widget->findChildren<VirtualKeyboardButton*>();
    // The same PIN goes into both fields, as they have to agree. The click gives a field the
    // focus, which the on-screen keys type into.
    for (const char* field : {"newLineEdit", "confirmLineEdit"}) {
        QTest::mouseClick(widget->findChild<QLineEdit*>(QLatin1String(field)), Qt::LeftButton);
        for (char c : pin)
            for (auto* key : keys)
                if (key->character() == c) {
                    QTest::mouseClick(key, Qt::LeftButton);
                    break;
                }
    }
    // Catches a character that has no key: the loop above skips it silently, but the PIN would
    // then fall short.
    QCOMPARE(widget->isPINReady(), true);
}

StatusRecorder* tst_InitializeDevice::recorder(InitializeDeviceDialog& wizard)
{
    // The page is found by its id, so the recorder can be attached before the wizard gets there.
    // Attached later, it would miss the first steps.
    auto* page = wizard.page(InitializeDeviceDialog::DeviceInitializationPageId);
    auto* recorder = new StatusRecorder(page->findChild<QLabel*>(QStringLiteral("statusLabel")),
                                        page->findChild<QProgressBar*>(QStringLiteral("progressBar")));
    // Owned by the wizard, so the returned pointer is valid as long as the wizard is.
    recorder->setParent(&wizard);
    return recorder;
}

// Checks inside the helpers only return from the helper they stand in. After walk() a test
// therefore asks QTest::currentTestFailed() before it relies on the page reached.
void tst_InitializeDevice::walk(InitializeDeviceDialog& wizard, const Choices& choices, int lastPage)
{
    wizard.show();
    QApplication::setActiveWindow(&wizard);
    QVERIFY(QTest::qWaitForWindowActive(&wizard));
    QCOMPARE(wizard.currentId(), int(InitializeDeviceDialog::IntroPageId));
    next(wizard);

    chooseKeys(wizard, choices);
    // Stops before Next is pressed, so a test can act first, for example put a file at the backup
    // path or queue an answer.
    if (lastPage == InitializeDeviceDialog::CryptographicKeySourcePageId)
        return;
    next(wizard);
    walkFromAdminPINPage(wizard, choices, lastPage);
}

void tst_InitializeDevice::chooseKeys(InitializeDeviceDialog& wizard, const Choices& choices)
{
    QCOMPARE(wizard.currentId(), int(InitializeDeviceDialog::CryptographicKeySourcePageId));
    if (!choices.loadFrom.isEmpty()) {
        clickIndicator(onPage<QRadioButton>(wizard, "loadRadioButton"));
        // Typing adds to what is in the field, so a path that is already there is removed first.
        onPage<QLineEdit>(wizard, "loadPathLineEdit")->clear();
        QTest::keyClicks(onPage<QLineEdit>(wizard, "loadPathLineEdit"), choices.loadFrom);
        return;
    }
    // Chosen explicitly, since the page may still be set to loading when a test comes back to it.
    clickIndicator(onPage<QRadioButton>(wizard, "generateRadioButton"));
    if (choices.backupTo.isEmpty()) {
        clickIndicator(onPage<QCheckBox>(wizard, "saveCheckBox"));
        // Queued in advance for the warning that no backup will be made. The box is modal, so the
        // test can't answer it after the click that opens it.
        answerer->answerBox(QMessageBox::Yes);
    } else if (choices.backupByDialog) {
        const QString path = choices.backupTo;
        // The step has to be in place before the button is clicked, because the click doesn't
        // return until the file dialog has closed.
        answerer->then([path](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            QVERIFY(dialog);
            QCOMPARE(dialog->windowTitle(), QStringLiteral("Save file"));
            // Typed as a user would: selectFile() races the dialog's directory loading.
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            QVERIFY(name);
            name->setText(path);
            // accept() is protected in QFileDialog, so it is called by name through the
            // meta-object.
            QMetaObject::invokeMethod(dialog, "accept");
        });

        QTest::mouseClick(onPage<QAbstractButton>(wizard, "savePathButton"), Qt::LeftButton);
        QCOMPARE(onPage<QLineEdit>(wizard, "savePathLineEdit")->text(), path);
    } else {
        QTest::keyClicks(onPage<QLineEdit>(wizard, "savePathLineEdit"), choices.backupTo);
    }
}

void tst_InitializeDevice::walkFromAdminPINPage(InitializeDeviceDialog& wizard, const Choices& choices, int lastPage)
{
    QCOMPARE(wizard.currentId(), int(InitializeDeviceDialog::AdminPINSetPageId));
    // Next has to stay disabled until a PIN has been entered in both fields.
    QCOMPARE(wizard.button(QWizard::NextButton)->isEnabled(), false);
    typePIN(wizard, choices.adminPIN);
    next(wizard);

    // The keyboard's Enter moves on as Next does.
    QCOMPARE(wizard.currentId(), int(InitializeDeviceDialog::UserPINSetPageId));
    typePIN(wizard, choices.userPIN);
    auto* widget = onPage<NS_PinDialog::PinWidget>(wizard, "pinWidget");
    // The Enter key is the one whose character is a line break. It replaces next() on this page,
    // and the check after it shows that the wizard moved on.
    for (auto* key : widget->findChildren<VirtualKeyboardButton*>())
        if (key->character() == '\n')
            QTest::mouseClick(key, Qt::LeftButton);

    QCOMPARE(wizard.currentId(), int(InitializeDeviceDialog::AlarmPINSetPageId));
    // With an empty alarm PIN the page is left untouched, and Next has to be enabled all the same.
    if (!choices.alarmPIN.isEmpty())
        typePIN(wizard, choices.alarmPIN);
    next(wizard);

    QCOMPARE(wizard.currentId(), int(InitializeDeviceDialog::DeviceLabelPageId));
    auto* labelEdit = onPage<QLineEdit>(wizard, "labelLineEdit");
    QCOMPARE(labelEdit->text(), QStringLiteral("Quorlin"));
    // The suggested label is deleted first, to check that an empty one disables Next.
    labelEdit->selectAll();
    QTest::keyClick(labelEdit, Qt::Key_Delete);
    QCOMPARE(wizard.button(QWizard::NextButton)->isEnabled(), false);
    QTest::keyClicks(labelEdit, choices.label);
    next(wizard);

    QCOMPARE(wizard.currentId(), int(InitializeDeviceDialog::ConfirmationPageId));
    if (lastPage == InitializeDeviceDialog::ConfirmationPageId)
        return;
    // Runs the whole initialization before it returns, so the caller finds the conclusion page
    // current, not the initialization page.
    next(wizard);
}

void tst_InitializeDevice::generatedKeysThenKeysFromTheirBackup()
{
    const QString backup = directory.filePath(QStringLiteral("keys.bin"));
    {
        Choices choices;
        choices.backupTo = backup;
        choices.backupByDialog = true;
        InitializeDeviceDialog wizard(device);
        StatusRecorder* steps = recorder(wizard);
        // Stops on the key page, so that the older file below appears only after the path has been
        // chosen.
        walk(wizard, choices, InitializeDeviceDialog::CryptographicKeySourcePageId);
        // An older file that turns up at the backup path is replaced whole and ends up
        // private.
        QFile old(backup);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old backup");
        old.close();
        // Readable by everyone on purpose: the comparison of permissions further down shows that
        // the new backup doesn't take these over.
        QVERIFY(old.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                   | QFileDevice::ReadOther));
        next(wizard);
        walkFromAdminPINPage(wizard, choices, InitializeDeviceDialog::ConfirmationPageId);
        if (QTest::currentTestFailed())
            return;

        const QString bullet(QChar(0x2022));
        // Read now, because the device's label changes when the wizard runs.
        const QString oldLabel = device->label();
        // One arg() call with three values replaces them in a single pass, so a percent sign in
        // the label or path can't be taken for a placeholder. %2 is the bullet and appears four
        // times.
        QCOMPARE(onPage<QLabel>(wizard, "confirmationLabel")->text(),
                 QStringLiteral("You are about to initialize Quorlin \"%1\". During this operation, the following "
                                "actions will be performed:\n\n"
                                "%2 generating and loading cryptographic keys to Quorlin; and also creating backup "
                                "at \"%3\"\n"
                                "%2 setting administrator/user PIN;\n"
                                "%2 setting alarm code;\n"
                                "%2 setting Quorlin label to \"Office\".\n\n"
                                "If this information is correct, press \"Next\" button for continue or press "
                                "\"Back\" button to define another parameters. To abort this dialog press "
                                "\"Cancel\" button.")
                     .arg(oldLabel, bullet, backup));
        next(wizard);

        QCOMPARE(wizard.currentId(), int(InitializeDeviceDialog::ConclusionPageId));
        QCOMPARE(wizard.statusMessage(), QStringLiteral("Quorlin was successfully initialized."));
        // Each number is the bar's value when the step begins. Generation moves it by 1024, one
        // for each key, and the seven steps after it by 10 each: 1024 + 7 * 10 = 1094 at the end.
        const QList<QPair<QString, int>> expected{
            {QStringLiteral("Cryptographic keys generation ..."), 0},
            {QStringLiteral("Cryptographic keys backup into file \"%1\" ...").arg(backup), 1024},
            {QStringLiteral("Current user data erasing ..."), 1034},
            {QStringLiteral("Cryptographic keys loading into Quorlin ..."), 1044},
            {QStringLiteral("Administrator PIN setting ..."), 1054},
            {QStringLiteral("User PIN setting ..."), 1064},
            {QStringLiteral("Alarm PIN setting ..."), 1074},
            {QStringLiteral("Quorlin label setting ..."), 1084},
        };
        QCOMPARE(steps->steps, expected);
        auto* bar = wizard.page(InitializeDeviceDialog::DeviceInitializationPageId)->findChild<QProgressBar*>();
        QCOMPARE(bar->value(), 1094);
        QCOMPARE(bar->maximum(), 1094);

        const QByteArray keys = readFile(backup);
        QCOMPARE(keys.size(), KEYS_ARRAY_LENGTH);
        // Qt reports the rights of the current user along with those of the owner, so both pairs
        // are expected. Rights for the group or others would make the comparison fail.
        QCOMPARE(QFile::permissions(backup),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
        // 0xE0 is the command that loads the keys. It has to be sent once, with exactly the bytes
        // of the backup, or the backup would be of no use later.
        const auto sent = commands(0xE0);
        QCOMPARE(sent.size(), size_t(1));
        QVERIFY(QByteArray(reinterpret_cast<const char*>(sent[0].data_out.data()), int(sent[0].data_out.size()))
                == keys);
        std::set<QByteArray> distinctKeys;
        // The array holds 1024 keys of 32 bytes. In each key the 32 bytes all have to differ, and
        // no two keys may be the same.
        for (int k = 0; k < KEYS_ARRAY_LENGTH; k += 32) {
            const QByteArray key = keys.mid(k, 32);
            QCOMPARE(int(std::set<char>(key.cbegin(), key.cend()).size()), 32);
            distinctKeys.insert(key);
        }
        QCOMPARE(int(distinctKeys.size()), 1024);

        // Asks the device itself whether the new PINs are accepted, instead of relying on the
        // wizard's message.
        QCOMPARE(check_puk(device->descriptor(), bytes(code(test_pins::Admin))), 0);
        QCOMPARE(check_pin(device->descriptor(), bytes(code(test_pins::User))), 0);
        QCOMPARE(device->label(), QStringLiteral("Office"));
        QVERIFY(device->valid());

        QCOMPARE(wizard.button(QWizard::BackButton)->isVisible(), false);
        QCOMPARE(wizard.button(QWizard::CancelButton)->isVisible(), false);
        QTest::mouseClick(wizard.button(QWizard::FinishButton), Qt::LeftButton);
        QCOMPARE(wizard.result(), int(QDialog::Accepted));
        QVERIFY(!wizard.isVisible());
    }

    // Again, from the backup just made and without an alarm PIN.
    emulated::bus().clear_trace();
    // Taken before the second run, to compare with what is sent to the device and to show that
    // loading leaves the file unchanged.
    const QByteArray fileKeys = readFile(backup);
    Choices choices;
    choices.loadFrom = backup;
    choices.alarmPIN.clear();
    choices.adminPIN = "abcd1234";
    choices.label = QStringLiteral("Home");
    InitializeDeviceDialog wizard(device);
    StatusRecorder* steps = recorder(wizard);
    walk(wizard, choices, InitializeDeviceDialog::ConfirmationPageId);
    if (QTest::currentTestFailed())
        return;
    const QString confirmation = onPage<QLabel>(wizard, "confirmationLabel")->text();
    QVERIFY(confirmation.contains(QStringLiteral("loading cryptographic keys to Quorlin from \"%1\"\n").arg(backup)));
    QVERIFY(!confirmation.contains(QStringLiteral("alarm")));
    next(wizard);

    QCOMPARE(wizard.statusMessage(), QStringLiteral("Quorlin was successfully initialized."));
    // Loading from a file takes one step of 10 in place of generation and backup. The alarm PIN
    // step is skipped but keeps its share of the bar, so the label starts at 60 and not at 50.
    const QList<QPair<QString, int>> expected{
        {QStringLiteral("Cryptographic keys loading from file \"%1\" ...").arg(backup), 0},
        {QStringLiteral("Current user data erasing ..."), 10},
        {QStringLiteral("Cryptographic keys loading into Quorlin ..."), 20},
        {QStringLiteral("Administrator PIN setting ..."), 30},
        {QStringLiteral("User PIN setting ..."), 40},
        {QStringLiteral("Quorlin label setting ..."), 60},
    };
    QCOMPARE(steps->steps, expected);
    auto* bar = wizard.page(InitializeDeviceDialog::DeviceInitializationPageId)->findChild<QProgressBar*>();
    QCOMPARE(bar->value(), 70);
    QCOMPARE(bar->maximum(), 70);

    const auto sent = commands(0xE0);
    QCOMPARE(sent.size(), size_t(1));
    QVERIFY(QByteArray(reinterpret_cast<const char*>(sent[0].data_out.data()), int(sent[0].data_out.size()))
            == fileKeys);
    // 0xDF sets the alarm PIN and must not be sent when none was entered.
    QCOMPARE(commands(0xDF).size(), size_t(0));
    QCOMPARE(readFile(backup), fileKeys);
    QCOMPARE(check_puk(device->descriptor(), bytes(code("abcd1234"))), 0);
    QCOMPARE(device->label(), QStringLiteral("Home"));
    // Fails if a window came up for which the test had prepared no step.
    QVERIFY2(answerer->unexpected.isEmpty(), qPrintable(answerer->trouble()));
}

void tst_InitializeDevice::generatedKeysAfterGoingBackFromLoadedOnes()
{
    const QString source = writeKeyFile(directory.filePath(QStringLiteral("source.bin")));
    const QByteArray sourceKeys = readFile(source);
    QCOMPARE(sourceKeys.size(), KEYS_ARRAY_LENGTH);
    Choices loading;
    loading.loadFrom = source;
    InitializeDeviceDialog wizard(device);
    StatusRecorder* steps = recorder(wizard);
    // Goes to loading first and one page beyond, so the file has been accepted before the user
    // changes their mind.
    walk(wizard, loading, InitializeDeviceDialog::CryptographicKeySourcePageId);
    next(wizard);
    QCOMPARE(wizard.currentId(), int(InitializeDeviceDialog::AdminPINSetPageId));
    QTest::mouseClick(wizard.button(QWizard::BackButton), Qt::LeftButton);

    // Default choices: the keys are generated after all, without a backup.
    chooseKeys(wizard, Choices());
    next(wizard);
    walkFromAdminPINPage(wizard, Choices(), InitializeDeviceDialog::ConfirmationPageId);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(onPage<QLabel>(wizard, "confirmationLabel")->text().contains(QStringLiteral("generating")));
    next(wizard);

    QCOMPARE(wizard.statusMessage(), QStringLiteral("Quorlin was successfully initialized."));
    QCOMPARE(steps->steps.first().first, QStringLiteral("Cryptographic keys generation ..."));
    const auto sent = commands(0xE0);
    QCOMPARE(sent.size(), size_t(1));
    // Checked before the next line, which reads KEYS_ARRAY_LENGTH bytes from the sent data and
    // would run past the end of a shorter one.
    QCOMPARE(int(sent[0].data_out.size()), KEYS_ARRAY_LENGTH);
    // The keys loaded before going back must not reach the device.
    QVERIFY(QByteArray(reinterpret_cast<const char*>(sent[0].data_out.data()), KEYS_ARRAY_LENGTH) != sourceKeys);
    QVERIFY2(answerer->unexpected.isEmpty(), qPrintable(answerer->trouble()));
}

void tst_InitializeDevice::refusesUnusableKeyBackup_data()
{
    QTest::addColumn<int>("size");  // -1: no such file
    QTest::addColumn<QString>("message");
    // A valid file has 1024 * 32 = 32768 bytes. One byte less and one byte more are both refused.
    QTest::newRow("32767 bytes") << 32767
                                 << "File \"%1\" is not a valid backup file with cryptographic keys: wrong size.";
    QTest::newRow("32769 bytes") << 32769
                                 << "File \"%1\" is not a valid backup file with cryptographic keys: wrong size.";
    QTest::newRow("missing") << -1 << "File \"%1\" dosen't exist. Select another backup file with cryptographic keys.";
}

void tst_InitializeDevice::refusesUnusableKeyBackup()
{
    QFETCH(int, size);
    QFETCH(QString, message);
    // The directory is shared by all the rows, so the size in the name keeps a file of one row
    // from turning up in another.
    const QString path = directory.filePath(QStringLiteral("backup-%1.bin").arg(size));
    if (size >= 0) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(QByteArray(size, '\x5a')), qint64(size));
    }
    Choices choices;
    choices.loadFrom = path;
    InitializeDeviceDialog wizard(device);
    walk(wizard, choices, InitializeDeviceDialog::CryptographicKeySourcePageId);
    if (QTest::currentTestFailed())
        return;
    // Queued before next(), because the box opens inside the click and blocks it until answered.
    answerer->answerBox(QMessageBox::Ok);
    next(wizard);

    // Each entry is the title and the text of a box, joined by "|". Exactly one box is expected.
    QCOMPARE(answerer->boxes(), QStringList{QStringLiteral("Error|") + message.arg(path)});
    QCOMPARE(wizard.currentId(), int(InitializeDeviceDialog::CryptographicKeySourcePageId));
    QVERIFY2(answerer->unexpected.isEmpty(), qPrintable(answerer->trouble()));
    // The file has to be refused before the first command goes out.
    QVERIFY(emulated::bus().trace().empty());
}

void tst_InitializeDevice::deviceStepFailureEndsTheSequence_data()
{
    QTest::addColumn<int>("opcode");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("adminPINSet");
    // One row for each step that talks to the device, numbered by its place in the sequence. The
    // administrator PIN is set in step 4, so it is in force only when a later step fails.
    const struct {
        const char* name;
        int opcode;
        const char* message;
        bool adminPINSet;
    } rows[] = {
        {"2 erase", 0xDC, "failed to reset security information", false},
        {"3 keys", 0xE0, "failed to load cryptographic keys", false},
        {"4 administrator PIN", 0xDE, "failed to set administartor PIN", false},
        {"5 user PIN", 0xDD, "failed to set user PIN", true},
        {"6 alarm PIN", 0xDF, "failed to set alarm PIN", true},
        {"7 label", 0xCA, "failed to set Quorlin label", true},
    };
    // The texts differ in the step's own words. The error after them is the same, since each row
    // provokes the same plain failure.
    for (const auto& row : rows)
        QTest::newRow(row.name) << row.opcode
                                << QStringLiteral("Quorlin firmware or internal error: %1: %2.")
                                       .arg(QLatin1String(row.message), libraryErrorText(ERR_ERROR))
                                << row.adminPINSet;
}

void tst_InitializeDevice::deviceStepFailureEndsTheSequence()
{
    QFETCH(int, opcode);
    QFETCH(QString, message);
    QFETCH(bool, adminPINSet);
    quorlin_emu::Faults& faults = emulated::bus().device(handle)->faults();
    // Only this command is refused, so the steps before it succeed and the sequence gets as far as
    // the row's step.
    faults.refuse_opcode = opcode;
    faults.refuse_status = 200;  // no status the device knows: a plain failure

    // Loaded keys: generating them adds nothing here but time.
    Choices choices;
    choices.loadFrom = writeKeyFile(directory.filePath(QStringLiteral("keys.bin")));
    InitializeDeviceDialog wizard(device);
    walk(wizard, choices, InitializeDeviceDialog::DeviceInitializationPageId);
    if (QTest::currentTestFailed())
        return;

    QCOMPARE(wizard.currentId(), int(InitializeDeviceDialog::ConclusionPageId));
    // The same text has to appear on the conclusion page and as the device's last error, and the
    // device no longer counts as valid.
    QCOMPARE(wizard.statusMessage(), message);
    QCOMPARE(device->lastError(), message);
    QVERIFY(!device->valid());
    // Nothing is sent after the refused command.
    const auto trace = emulated::bus().trace();
    QVERIFY(!trace.empty());
    QCOMPARE(int(trace.back().cdb[0]), opcode);
    // Shows how far the sequence got: the new administrator PIN works if the failure came after
    // step 4, and is refused if it came earlier.
    QCOMPARE(check_puk(device->descriptor(), bytes(code(Choices().adminPIN))) == 0, adminPINSet);
    QCOMPARE(wizard.button(QWizard::CancelButton)->isVisible(), false);
    QVERIFY2(answerer->unexpected.isEmpty(), qPrintable(answerer->trouble()));
}

void tst_InitializeDevice::failedBackupLeavesDeviceUntouched()
{
    Choices choices;
    // The directory "missing" doesn't exist, so the backup file can't be created.
    choices.backupTo = directory.filePath(QStringLiteral("missing/keys.bin"));
    InitializeDeviceDialog wizard(device);
    walk(wizard, choices, InitializeDeviceDialog::DeviceInitializationPageId);
    if (QTest::currentTestFailed())
        return;

    QCOMPARE(wizard.currentId(), int(InitializeDeviceDialog::ConclusionPageId));
    QCOMPARE(wizard.statusMessage(), QStringLiteral("Couldn't open file \"%1\" for writing.").arg(choices.backupTo));
    // The backup is written before the erase, so when it fails the device has received nothing:
    // its data and its validity are as before.
    QVERIFY(emulated::bus().trace().empty());
    QVERIFY(!QFile::exists(choices.backupTo));
    QVERIFY(device->valid());
}

void tst_InitializeDevice::noCancelFromInitializationPageOn()
{
    InitializeDeviceDialog wizard(device);
    StatusRecorder* steps = recorder(wizard);
    bool stillOnPage = false;
    // Runs while the sequence is at work, from the first paint of the status text. Both ways of
    // cancelling are tried, the Escape key and a direct reject().
    steps->atFirstStep = [&] {
        QTest::keyClick(&wizard, Qt::Key_Escape);
        wizard.reject();
        // Kept for a check after the run. It also stays false if the action was never called, so
        // the test can't pass without it.
        stillOnPage = wizard.isVisible() && wizard.currentId() == InitializeDeviceDialog::DeviceInitializationPageId;
    };

    // Before the initialization page Cancel asks first; No keeps the wizard open.
    Choices choices;
    walk(wizard, choices, InitializeDeviceDialog::ConfirmationPageId);
    if (QTest::currentTestFailed())
        return;
    // The queued answer refuses to cancel, so the walk can go on from the same page.
    answerer->answerBox(QMessageBox::No);
    QTest::mouseClick(wizard.button(QWizard::CancelButton), Qt::LeftButton);
    QVERIFY(wizard.isVisible());
    next(wizard);

    QVERIFY(stillOnPage);
    QCOMPARE(wizard.currentId(), int(InitializeDeviceDialog::ConclusionPageId));
    QCOMPARE(wizard.statusMessage(), QStringLiteral("Quorlin was successfully initialized."));
    QTest::keyClick(&wizard, Qt::Key_Escape);
    QVERIFY(wizard.isVisible());
    // Two boxes in all: the missing backup and the one Cancel on the confirmation page. The later
    // attempts to cancel must not even ask.
    QCOMPARE(answerer->boxes(),
             QStringList({QStringLiteral("Warning|The backup of generated cryptographic keys will not be created. "
                                         "Would you like to continue?"),
                          QStringLiteral("Quorlin initialization wizard|Would you like to cancel?")}));
    QVERIFY2(answerer->unexpected.isEmpty(), qPrintable(answerer->trouble()));
}

// Re-initializing a device whose user PIN is cached: the next command asks for the new
// PIN instead of sending the old one, which would cost an attempt.
void tst_InitializeDevice::cachedUserPINGoesWithTheErase()
{
    const QByteArray oldUserPIN("9999");
    const QByteArray oldAdminPIN("11112222");
    // The same descriptor is used before and after the wizard runs.
    const int d = device->descriptor();
    QByteArray keys(KEYS_ARRAY_LENGTH, '\0');
    for (int offset = 0; offset < keys.size(); offset += 32)
        QVERIFY(generateByteArray(reinterpret_cast<unsigned char*>(keys.data()) + offset, 32));
    // Sets the device up through the library, without the wizard: first the keys, then the
    // administrator PIN, then the user PIN, which is set with the administrator's.
    QCOMPARE(write_keys_array(d, bytes(keys), KEYS_ARRAY_LENGTH), 0);
    QCOMPARE(set_puk_code(d, bytes(code(oldAdminPIN)), bytes(code(oldAdminPIN))), 0);
    QCOMPARE(set_pin_code(d, bytes(code(oldUserPIN)), PINCODE_TYPE_ADMIN, bytes(code(oldAdminPIN))), 0);
    QVERIFY(device->updateSecurityInfo());
    // requestUP() opens the PIN dialog and waits in it, so the step that types the PIN is queued
    // first.
    answerer->then(enterPIN(oldUserPIN));
    QVERIFY(device->requestUP());
    QVERIFY(device->upSet());
    // Created after the PIN has been cached, so it counts just the changes made by the
    // initialization.
    QSignalSpy upState(device.data(), &Device::upStateChanged);

    Choices choices;
    choices.loadFrom = writeKeyFile(directory.filePath(QStringLiteral("keys.bin")));
    InitializeDeviceDialog wizard(device);
    walk(wizard, choices, InitializeDeviceDialog::DeviceInitializationPageId);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(wizard.statusMessage(), QStringLiteral("Quorlin was successfully initialized."));
    QVERIFY(!device->upSet());
    QCOMPARE(upState.count(), 1);
    QCOMPARE(upState.at(0).at(0).toBool(), false);

    // If the old PIN were still cached, getUP() would not open a dialog and the check of `up`
    // below would be refused by the device.
    answerer->then(enterPIN(choices.userPIN));
    const unsigned char* up = device->getUP();
    QVERIFY(up);
    // Comes before hideUP(), while the PIN that `up` points to is still in use.
    QCOMPARE(check_pin(d, up), 0);
    device->hideUP();
    QVERIFY(device->updateSecurityInfo());
    // No attempt was spent, so no wrong PIN was sent on the way.
    QCOMPARE(int(device->securityInfo()->user_attempts), 10);
    QVERIFY2(answerer->unexpected.isEmpty(), qPrintable(answerer->trouble()));
}

// The erase polls the device for seconds: meanwhile the page goes on painting, on its
// erase step, and the wizard still ends as it would have.
void tst_InitializeDevice::pagePaintsWhileTheDeviceErases()
{
    // Stretches the erase, so there is time for many ticks and paints during it.
    emulated::bus().device(handle)->set_processing_polls(2);
    InitializeDeviceDialog wizard(device);
    auto* page = wizard.page(InitializeDeviceDialog::DeviceInitializationPageId);
    auto* status = page->findChild<QLabel*>(QStringLiteral("statusLabel"));
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            // Counts only paints that arrive while a long command runs; those before and after it
            // prove nothing.
            if (event->type() == QEvent::Paint && LongDeviceCommand::anyRunning())
                ++paints;
            return false;
        }
    } counter;
    status->installEventFilter(&counter);
    QStringList statusWhileErasing;
    QTimer ticks;
    // A tick can fire during the erase only if events are processed meanwhile. The repaint it asks
    // for then has to arrive as well, and the counter sees it.
    connect(&ticks, &QTimer::timeout, [&] {
        if (!LongDeviceCommand::anyRunning())
            return;
        statusWhileErasing << status->text();
        status->update();
    });
    ticks.start(50);

    Choices choices;
    choices.loadFrom = writeKeyFile(directory.filePath(QStringLiteral("keys.bin")));
    walk(wizard, choices, InitializeDeviceDialog::DeviceInitializationPageId);
    if (QTest::currentTestFailed())
        return;
    ticks.stop();
    QCOMPARE(wizard.statusMessage(), QStringLiteral("Quorlin was successfully initialized."));
    // At one tick every 50 ms, more than 10 ticks mean over half a second in which events were
    // handled.
    QVERIFY2(statusWhileErasing.size() > 10, qPrintable(QString::number(statusWhileErasing.size())));
    // With repeats removed, a single text has to remain: the page showed the erase step the whole
    // time a long command was running.
    statusWhileErasing.removeDuplicates();
    QCOMPARE(statusWhileErasing, QStringList{QStringLiteral("Current user data erasing ...")});
    QVERIFY(counter.paints > 10);
    QVERIFY2(answerer->unexpected.isEmpty(), qPrintable(answerer->trouble()));
}

void tst_InitializeDevice::deviceFailedMeanwhileIsNotErased_data()
{
    QTest::addColumn<bool>("unplugged");  // else a failed poll
    QTest::newRow("failed poll") << false;
    QTest::newRow("unplugged") << true;
}

void tst_InitializeDevice::deviceFailedMeanwhileIsNotErased()
{
    QFETCH(bool, unplugged);
    Choices choices;
    choices.loadFrom = writeKeyFile(directory.filePath(QStringLiteral("keys.bin")));
    InitializeDeviceDialog wizard(device);
    // Stops with everything entered and confirmed, so the device fails at the last moment before
    // the initialization starts.
    walk(wizard, choices, InitializeDeviceDialog::ConfirmationPageId);
    if (QTest::currentTestFailed())
        return;
    if (unplugged) {
        emulated::bus().unplug(handle);
        // Waits until the application has noticed the removal, so the wizard meets a device
        // already known to be gone.
        QVERIFY(emulated::pumpUntil([this] { return device->count() == 0; }));
    } else {
        // What the main window's poll leaves when a storage read fails.
        device->setLastError(QStringLiteral("failed to get storage info, error: %1").arg(libraryErrorText(ERR_ERROR)));
    }
    // Kept for comparison: the wizard has to show this error, and must not replace it with one of
    // its own.
    const QString error = device->lastError();
    QVERIFY(!device->valid());
    // Drops what was sent up to here, so the empty trace below speaks for the wizard alone.
    emulated::bus().clear_trace();

    next(wizard);
    QCOMPARE(wizard.currentId(), int(InitializeDeviceDialog::ConclusionPageId));
    QCOMPARE(wizard.statusMessage(), error);
    // No command was sent at all, so the erase was not even tried.
    QVERIFY(emulated::bus().trace().empty());
    QCOMPARE(device->lastError(), error);
    QVERIFY2(answerer->unexpected.isEmpty(), qPrintable(answerer->trouble()));
}

QTEST_MAIN(tst_InitializeDevice)
#include "tst_initializedevice.moc"
