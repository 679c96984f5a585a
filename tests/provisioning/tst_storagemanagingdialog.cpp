// The storage management dialog on an emulated device: the form for each storage and
// action, what reaches the device, its progress while it works, and its refusals.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTimer>
#include <QtTest>

#include <functional>

#include "device/LongDeviceCommand.h"
#include "pin/LineEdit.h"
#include "provisioning/StorageManagingDialog.h"
#include "support/EmulatorStates.h"
#include "support/ModalDriver.h"
#include "support/PinTyper.h"

using namespace NS_StorageManagingDialog;
using namespace initialized;

namespace {

// A megabyte is thus 1,048,576 bytes. The largest storage used below, 7630 MB, comes to 15,626,240
// blocks, which fits easily in 32 bits.
constexpr uint32_t BlocksPerMegabyte = 2048;  // of 512 bytes

// Finds a widget by type and object name together, so a widget of the right name but another class
// counts as missing. The warning puts the name in the log before the caller goes on to use the
// null pointer.
template <typename T>
T* child(QDialog& dialog, const char* name)
{
    T* found = dialog.findChild<T*>(QLatin1String(name));
    if (!found)
        qWarning("no %s", name);
    return found;
}

QPushButton* okButton(QDialog& dialog)
{
    return dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
}

QStringList items(QComboBox* combo)
{
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i)
        texts << combo->itemText(i);
    return texts;
}

// The text must be one that the combo box offers: for an unknown one findText() gives -1, which
// clears the selection instead of failing.
void chooseAction(QDialog& dialog, const QString& action)
{
    auto* combo = child<QComboBox>(dialog, "actionComboBox");
    combo->setCurrentIndex(combo->findText(action));
}

void chooseStorage(QDialog& dialog, const QString& storage)
{
    auto* combo = child<QComboBox>(dialog, "storageComboBox");
    combo->setCurrentIndex(combo->findText(storage));
}

// Types as the user does, one key a character (any character: not only Latin-1).
void retype(QLineEdit* edit, const QString& text)
{
    // The field may already hold the label read from the storage. With an empty text this is all
    // that happens, which is how the tests empty a label.
    edit->clear();
    for (int i = 0; i < text.size(); ++i) {
        // A character beyond the basic plane is two UTF-16 units. Both go into one key event, as
        // from a real keyboard, and the loop then steps over the second: for U+1F347 at index 28,
        // units is 2 and the next round starts at 30.
        const int units = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, text.mid(i, units), Qt::NoModifier);
        i += units - 1;
    }
}

// Runs `user` once the dialog is up; a dialog still open afterwards ends with -1.
void whenShown(QDialog* dialog, std::function<void()> user)
{
    // The zero timer waits for the event loop that exec() starts, so this has to be called before
    // exec(). Having the dialog as context drops the call if the dialog is destroyed first. As -1
    // is neither Accepted nor Rejected, a dialog that OK did not close shows in the result.
    QTimer::singleShot(0, dialog, [dialog, user] {
        user();
        if (dialog->isVisible())
            dialog->done(-1);
    });
}

// Copies raw bytes, zeros included, without checking the range; the test compares the length of
// the block before it reads fields from it.
QByteArray field(const std::vector<uint8_t>& block, int offset, int length)
{
    return QByteArray(reinterpret_cast<const char*>(block.data()) + offset, length);
}

// Puts four bytes together, lowest first: 00 A0 00 00 gives 0xA000, or 40960 sectors, which is 20
// MB. Each byte is widened before the shift, because a top byte of 0x80 or more would otherwise be
// shifted into the sign of an int.
uint32_t word(const std::vector<uint8_t>& block, int offset)
{
    return uint32_t(block[offset]) | uint32_t(block[offset + 1]) << 8 | uint32_t(block[offset + 2]) << 16
           | uint32_t(block[offset + 3]) << 24;
}

// The label as it should stand in the command: UTF-8, filled up with zeros to the length of the
// field. Fifteen Cyrillic letters take 30 bytes and get 2 zeros; an empty label is all zeros. The
// text must not be longer than the field.
QByteArray padded(const QString& text)
{
    QByteArray bytes = text.toUtf8();
    bytes.append(QByteArray(STORAGE_LABEL_LENGTH - bytes.size(), '\0'));
    return bytes;
}

}  // namespace

// The tests that run the dialog share one pattern: plug() sets up the storages, PinTyper and
// ModalDriver stand ready for the prompts, whenShown() queues the user's actions, and exec() runs
// them. Tests of the form alone call updateForm() instead and need no nested event loop.
class TestStorageManagingDialog : public QObject {
    Q_OBJECT
private slots:
    void cleanup();

    void form_data();
    void form();
    void noStorageToOffer_data();
    void noStorageToOffer();
    void actionRules_data();
    void actionRules();
    void sizesAreCoupled();
    void tabFollowsTheRows();
    void labelsStayBelowTheirField_data();
    void labelsStayBelowTheirField();
    void commandCarriesSectorsAndLabels_data();
    void commandCarriesSectorsAndLabels();
    void progressReachesTheBarWhileTheDeviceWorks();
    void writeProtectedStorage_data();
    void writeProtectedStorage();
    void cancelledPINSendsNothing();
    void erasingAsksFirst_data();
    void erasingAsksFirst();

private:
    // A device whose USB flash has `usbMegabytes` (0: the emulator's size) and whose
    // SD card of 1000 MB, when present, carries a public and a private disk of 1 MB.
    void plug(uint32_t usbMegabytes = 0, bool sdPresent = true, bool sdInitialized = true);
    Quorlin q;
};

// Runs after every test function and data row. The device is released first and the emulator
// stopped after it, so the next row plugs a fresh one.
void TestStorageManagingDialog::cleanup()
{
    q = Quorlin();
    emulated::stop();
}

// Any failure leaves q.device null for the caller to check, since a QVERIFY here would end this
// helper and not the test.
void TestStorageManagingDialog::plug(uint32_t usbMegabytes, bool sdPresent, bool sdInitialized)
{
    quorlin_emu::Config config = emulated::config(DEVICE_MODE_FIRMWARE, 0x60);
    config.usb.block_count = usbMegabytes * BlocksPerMegabyte;
    config.sd.present = sdPresent;
    config.sd.block_count = 1000 * BlocksPerMegabyte;
    q = plugInitialized(config);
    if (!q.device)
        return;
    // The card is initialized directly on the device, so the model must read the storages again
    // before a dialog shows them. With no card, or one left uninitialized, the first condition is
    // false and the model is still refreshed.
    if (sdPresent && sdInitialized && !initializeStorage(q.descriptor(), STORAGE_SD, QStringLiteral("SDPRIV")))
        q.device.reset();
    else if (!q.device->updateStorageInfo())
        q.device.reset();
    // The setup sends commands too; without this they would be counted as the dialog's.
    emulated::bus().clear_trace();
}

void TestStorageManagingDialog::form_data()
{
    QTest::addColumn<uint32_t>("usbMegabytes");
    QTest::addColumn<bool>("sdPresent");
    // A bit mask of the storages the dialog may offer: 2 is the SD card alone, 3 is both.
    QTest::addColumn<int>("storages");
    QTest::addColumn<QString>("storage");  // chosen after the form is filled
    QTest::addColumn<QStringList>("storageItems");
    QTest::addColumn<QStringList>("actionItems");
    QTest::addColumn<QString>("publicLabel");
    QTest::addColumn<QString>("privateLabel");
    QTest::addColumn<int>("publicSize");
    QTest::addColumn<int>("privateSize");

    const QStringList both{QStringLiteral("USB flash"), QStringLiteral("SD card")};
    const QStringList initializeOnly{QStringLiteral("Initialize storage")};
    const QStringList allActions{QStringLiteral("Initialize storage"), QStringLiteral("Format private disk"),
                                 QStringLiteral("Change disk labels")};
    // The private disk is expected to start at half the storage, rounded down and at most 2048 MB,
    // with the rest for the public disk. Half of 7630 is 3815, cut to 2048, which leaves 5582. For
    // 4095 the half is 2047 and the public disk gets the odd megabyte; at 4096 the half is just
    // the limit.
    QTest::newRow("7.5 GB USB flash") << 7630u << true << 3 << QStringLiteral("USB flash") << both << initializeOnly
                                      << QString() << QString() << 5582 << 2048;
    QTest::newRow("1 GB USB flash") << 1000u << true << 3 << QStringLiteral("USB flash") << both << initializeOnly
                                    << QString() << QString() << 500 << 500;
    QTest::newRow("4095 MB: half") << 4095u << true << 3 << QStringLiteral("USB flash") << both << initializeOnly
                                   << QString() << QString() << 2048 << 2047;
    QTest::newRow("4096 MB: the largest private disk") << 4096u << true << 3 << QStringLiteral("USB flash") << both
                                                       << initializeOnly << QString() << QString() << 2048 << 2048;
    // Its labels; the sizes are the whole storage's, whatever the disks have now.
    QTest::newRow("initialized SD card") << 7630u << true << 3 << QStringLiteral("SD card") << both << allActions
                                         << QStringLiteral("PUBLIC") << QStringLiteral("SDPRIV") << 500 << 500;
    QTest::newRow("SD card offered alone")
        << 1000u << true << 2 << QStringLiteral("SD card") << QStringList{QStringLiteral("SD card")} << allActions
        << QStringLiteral("PUBLIC") << QStringLiteral("SDPRIV") << 500 << 500;
    // The mask asks for both storages, but a card that is not there must not be offered.
    QTest::newRow("SD card absent") << 1000u << false << 3 << QStringLiteral("USB flash")
                                    << QStringList{QStringLiteral("USB flash")} << initializeOnly << QString()
                                    << QString() << 500 << 500;
}

void TestStorageManagingDialog::form()
{
    QFETCH(uint32_t, usbMegabytes);
    QFETCH(bool, sdPresent);
    QFETCH(int, storages);
    QFETCH(QString, storage);
    QFETCH(QStringList, storageItems);
    QFETCH(QStringList, actionItems);
    QFETCH(QString, publicLabel);
    QFETCH(QString, privateLabel);
    QFETCH(int, publicSize);
    QFETCH(int, privateSize);
    plug(usbMegabytes, sdPresent);
    QVERIFY(q.device);

    StorageManagingDialog dialog(q.device, static_cast<unsigned char>(storages));
    // The form is filled directly and the dialog is not shown, so everything below can be read
    // without an event loop.
    QVERIFY(dialog.updateForm());
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Storage managing"));
    // An initialized storage chosen after an uninitialized one gets its own labels, and
    // the other way round no label is left over.
    chooseStorage(dialog, storageItems.last());
    chooseStorage(dialog, storage);
    QCOMPARE(items(child<QComboBox>(dialog, "storageComboBox")), storageItems);
    QCOMPARE(items(child<QComboBox>(dialog, "actionComboBox")), actionItems);
    // Whatever the storage offers, the action must be back at the first one after the storage has
    // changed.
    QCOMPARE(child<QComboBox>(dialog, "actionComboBox")->currentText(), QStringLiteral("Initialize storage"));
    QCOMPARE(child<QLineEdit>(dialog, "publicLabelLineEdit")->text(), publicLabel);
    QCOMPARE(child<QLineEdit>(dialog, "privateLabelLineEdit")->text(), privateLabel);
    // The object names are built from a common stem, as in "publicSize" and "SpinBox". Value and
    // maximum are equal at the start because the two disks together fill the storage: with 7630 MB
    // the public disk can have 7630 - 2048 = 5582, which is just what it has.
    for (const char* name : {"publicSize", "privateSize"}) {
        const int size = qstrcmp(name, "publicSize") == 0 ? publicSize : privateSize;
        auto* spinBox = child<QSpinBox>(dialog, qPrintable(QLatin1String(name) + QStringLiteral("SpinBox")));
        auto* slider = child<QSlider>(dialog, qPrintable(QLatin1String(name) + QStringLiteral("Slider")));
        QCOMPARE(spinBox->value(), size);
        QCOMPARE(spinBox->maximum(), size);
        QCOMPARE(spinBox->suffix(), QStringLiteral(" MB"));
        QCOMPARE(slider->value(), size);
        QCOMPARE(slider->maximum(), size);
    }
    // The dialog is not shown here, so isVisible() would be false for every child; isHidden()
    // tells whether the bar itself was hidden.
    QVERIFY(child<QProgressBar>(dialog, "progressBar")->isHidden());
}

void TestStorageManagingDialog::noStorageToOffer_data()
{
    QTest::addColumn<bool>("sdPresent");
    QTest::addColumn<int>("storages");
    QTest::newRow("SD card asked for, absent") << false << 2;
    QTest::newRow("nothing asked for") << true << 0;
}

void TestStorageManagingDialog::noStorageToOffer()
{
    QFETCH(bool, sdPresent);
    QFETCH(int, storages);
    plug(0, sdPresent);
    QVERIFY(q.device);
    StorageManagingDialog dialog(q.device, static_cast<unsigned char>(storages));
    bool shown = false;
    // If exec() returns at once, as it should, the timer is still pending and runs in
    // processEvents() below, with the dialog hidden. If the dialog did come up, the timer ends it
    // with -1, so both the result and the flag give it away.
    QTimer::singleShot(0, &dialog, [&] {
        shown = dialog.isVisible();
        dialog.done(-1);
    });
    QCOMPARE(dialog.exec(), 0);
    QCoreApplication::processEvents();
    QVERIFY(!shown);

    // Without a device the dialog has to give up in the same way, even though both storages are
    // asked for.
    StorageManagingDialog none(SPDevice(), 3);
    QCOMPARE(none.exec(), 0);
}

void TestStorageManagingDialog::actionRules_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("publicLabel");
    QTest::addColumn<QString>("privateLabel");
    QTest::addColumn<int>("publicSize");
    QTest::addColumn<int>("privateSize");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("labelRows");
    QTest::addColumn<bool>("sizeRows");

    const QString initialize = QStringLiteral("Initialize storage");
    const QString format = QStringLiteral("Format private disk");
    const QString rename = QStringLiteral("Change disk labels");
    // These rows set out when OK is enabled. Initializing needs a public disk and a label for it,
    // and a private label unless the private size is 0. Formatting needs no label. Renaming needs
    // both labels and takes no account of the sizes, so its last row fails in spite of a private
    // size of 0.
    QTest::newRow("initialize") << initialize << "P"
                                << "Q" << 28 << 2 << true << true << true;
    QTest::newRow("initialize, no public label") << initialize << ""
                                                 << "Q" << 28 << 2 << false << true << true;
    QTest::newRow("initialize, no public disk") << initialize << "P"
                                                << "Q" << 0 << 2 << false << true << true;
    QTest::newRow("initialize, no private label") << initialize << "P"
                                                  << "" << 28 << 2 << false << true << true;
    QTest::newRow("initialize, no private disk, no label") << initialize << "P"
                                                           << "" << 28 << 0 << true << true << true;
    QTest::newRow("format, no labels") << format << ""
                                       << "" << 28 << 2 << true << false << false;
    QTest::newRow("rename") << rename << "P"
                            << "Q" << 28 << 2 << true << true << false;
    QTest::newRow("rename, no public label") << rename << ""
                                             << "Q" << 28 << 2 << false << true << false;
    QTest::newRow("rename, no private label") << rename << "P"
                                              << "" << 28 << 0 << false << true << false;
}

void TestStorageManagingDialog::actionRules()
{
    QFETCH(QString, action);
    QFETCH(QString, publicLabel);
    QFETCH(QString, privateLabel);
    QFETCH(int, publicSize);
    QFETCH(int, privateSize);
    QFETCH(bool, ok);
    QFETCH(bool, labelRows);
    QFETCH(bool, sizeRows);
    plug();
    QVERIFY(q.device);
    // The card is initialized by plug(), and just such a storage offers all three actions.
    StorageManagingDialog dialog(q.device, STORAGE_MASK_SD);
    QVERIFY(dialog.updateForm());
    // The rows are checked with isVisible(), which is true for a child only while its window is
    // shown.
    dialog.show();
    chooseAction(dialog, action);
    retype(child<QLineEdit>(dialog, "publicLabelLineEdit"), publicLabel);
    retype(child<QLineEdit>(dialog, "privateLabelLineEdit"), privateLabel);
    child<QSpinBox>(dialog, "privateSizeSpinBox")->setValue(privateSize);
    child<QSpinBox>(dialog, "publicSizeSpinBox")->setValue(publicSize);
    // A spin box silently cuts a value to its range, so the sizes are read back first; otherwise
    // the state of OK could be judged for other numbers than those of the row.
    QCOMPARE(child<QSpinBox>(dialog, "publicSizeSpinBox")->value(), publicSize);
    QCOMPARE(child<QSpinBox>(dialog, "privateSizeSpinBox")->value(), privateSize);

    QCOMPARE(okButton(dialog)->isEnabled(), ok);
    for (const char* name : {"publicLabelLineEdit", "privateLabelLineEdit"})
        QCOMPARE(child<QWidget>(dialog, name)->isVisible(), labelRows);
    for (const char* name : {"publicSizeSpinBox", "publicSizeSlider", "privateSizeSpinBox", "privateSizeSlider"})
        QCOMPARE(child<QWidget>(dialog, name)->isVisible(), sizeRows);
    // Each row's caption goes with its field.
    for (QLabel* caption : dialog.findChildren<QLabel*>())
        if (caption->buddy())
            QCOMPARE(caption->isVisible(), caption->buddy()->isVisible());
}

// Two limits hold through all the steps: the disks together take no more than the 7630 MB of the
// storage, and the private disk no more than 2048 MB. Spin boxes and sliders are moved in turn, to
// see that each pair follows in both directions.
void TestStorageManagingDialog::sizesAreCoupled()
{
    plug(7630);
    QVERIFY(q.device);
    StorageManagingDialog dialog(q.device, STORAGE_MASK_USB);
    QVERIFY(dialog.updateForm());
    auto* publicSize = child<QSpinBox>(dialog, "publicSizeSpinBox");
    auto* privateSize = child<QSpinBox>(dialog, "privateSizeSpinBox");
    auto* publicSlider = child<QSlider>(dialog, "publicSizeSlider");
    auto* privateSlider = child<QSlider>(dialog, "privateSizeSlider");

    // With no private disk the public one may take everything. Once it has, nothing is left and
    // the private maximum falls to 0, on the slider as well.
    privateSize->setValue(0);
    QCOMPARE(publicSize->maximum(), 7630);
    QCOMPARE(publicSlider->maximum(), 7630);
    QCOMPARE(privateSlider->value(), 0);
    publicSize->setValue(7630);
    QCOMPARE(publicSlider->value(), 7630);
    QCOMPARE(privateSize->maximum(), 0);
    QCOMPARE(privateSlider->maximum(), 0);

    // Less public room gives the private disk room again, up to its largest size.
    publicSlider->setValue(7000);
    QCOMPARE(publicSize->value(), 7000);
    // 7630 - 7000 leaves 630, which is below the limit of the private disk and so becomes its
    // maximum.
    QCOMPARE(privateSize->maximum(), 630);
    publicSize->setValue(1000);
    // 7630 - 1000 would leave 6630, so here the limit of 2048 decides.
    QCOMPARE(privateSize->maximum(), 2048);
    QCOMPARE(privateSlider->maximum(), 2048);
    privateSlider->setValue(2048);
    QCOMPARE(privateSize->value(), 2048);
    QCOMPARE(publicSize->maximum(), 7630 - 2048);
}

void TestStorageManagingDialog::tabFollowsTheRows()
{
    plug();
    QVERIFY(q.device);
    StorageManagingDialog dialog(q.device, STORAGE_MASK_SD);
    QVERIFY(dialog.updateForm());
    dialog.show();
    // Keyboard focus moves within the active window, so the dialog has to be active before the
    // first Tab is sent.
    QApplication::setActiveWindow(&dialog);
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    child<QWidget>(dialog, "storageComboBox")->setFocus();
    QStringList order;
    // Every Tab goes to the widget that has the focus at that moment, so the list records the real
    // path. The starting combo box is not in it; seven steps reach the last slider.
    for (int i = 0; i < 7; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order << QApplication::focusWidget()->objectName();
    }
    QCOMPARE(order, (QStringList{"actionComboBox", "publicLabelLineEdit", "publicSizeSpinBox", "publicSizeSlider",
                                 "privateLabelLineEdit", "privateSizeSpinBox", "privateSizeSlider"}));
}

void TestStorageManagingDialog::labelsStayBelowTheirField_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("kept");
    const QString ascii31(31, QLatin1Char('a'));
    // The field has 32 bytes and the longest label kept has 31, so at least one zero always
    // follows the text. The limit counts UTF-8 bytes and not characters.
    QTest::newRow("31 bytes") << ascii31 << ascii31;
    QTest::newRow("32 bytes") << ascii31 + QLatin1Char('b') << ascii31;
    const QString cyrillic15(15, QChar(0x0436));
    // 30 bytes, and a 2-byte letter that would make 32.
    QTest::newRow("Cyrillic") << cyrillic15 + QChar(0x0439) << cyrillic15;
    QTest::newRow("30 bytes and a 2-byte letter")
        << QString(30, QLatin1Char('a')) + QChar(0x0436) << QString(30, QLatin1Char('a'));
    // A 4-byte character is two UTF-16 units, taken away together.
    const QString grapes = QString::fromUcs4(U"\U0001F347");
    // 28 + 4 makes 32, one byte too many. Dropping a single UTF-16 unit would leave half a
    // character behind, so the whole character must go.
    QTest::newRow("28 bytes and a 4-byte character")
        << QString(28, QLatin1Char('a')) + grapes << QString(28, QLatin1Char('a'));
    // 27 + 4 makes 31, which still fits, so the 4-byte character stays.
    QTest::newRow("27 bytes and a 4-byte character")
        << QString(27, QLatin1Char('a')) + grapes << QString(27, QLatin1Char('a')) + grapes;
}

void TestStorageManagingDialog::labelsStayBelowTheirField()
{
    QFETCH(QString, typed);
    QFETCH(QString, kept);
    plug();
    QVERIFY(q.device);
    StorageManagingDialog dialog(q.device, STORAGE_MASK_SD);
    QVERIFY(dialog.updateForm());
    for (const char* name : {"publicLabelLineEdit", "privateLabelLineEdit"}) {
        // Asked for as LineEdit, since the byte limits belong to that class and not to QLineEdit.
        auto* edit = child<LineEdit>(dialog, name);
        QVERIFY(edit);
        QCOMPARE(edit->minimumTextLengthInBytes(), 1);
        // The maximum is exclusive: with 32 here, the rows expect at most 31 bytes to be kept.
        QCOMPARE(edit->maximumTextLengthInBytes(), 32);
        retype(edit, typed);
        QCOMPARE(edit->text(), kept);
    }
    // By now both fields hold a shortened label, and cutting it must not have left the form
    // invalid.
    QVERIFY(okButton(dialog)->isEnabled());
}

void TestStorageManagingDialog::commandCarriesSectorsAndLabels_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("actionCode");
    QTest::addColumn<int>("publicSize");
    QTest::addColumn<int>("privateSize");
    QTest::addColumn<QString>("publicLabel");
    QTest::addColumn<QString>("privateLabel");
    QTest::addColumn<int>("state");  // of the SD card afterwards
    QTest::addColumn<int>("publicBlocks");
    QTest::addColumn<int>("privateBlocks");

    const QString label31(31, QLatin1Char('x'));
    // Sizes are given in megabytes and expected back in blocks: 20 and 12 MB become 40960 and
    // 24576. The public label fills its field but for one byte, and the private one takes 30 bytes
    // in 15 letters.
    QTest::newRow("initialize") << QStringLiteral("Initialize storage") << 0 << 20 << 12 << label31
                                << QString(15, QChar(0x0436)) << 3 << 20 * 2048 << 12 * 2048;
    QTest::newRow("initialize, no private disk") << QStringLiteral("Initialize storage") << 0 << 32 << 0
                                                 << QStringLiteral("ALL") << QString() << 3 << 32 * 2048 << 0;
    // The other actions send the sizes and labels the form holds, and keep the disks.
    QTest::newRow("format") << QStringLiteral("Format private disk") << 1 << 500 << 500 << QStringLiteral("PUBLIC")
                            << QStringLiteral("SDPRIV") << 3 << 2048 << 2048;
    // The card keeps its two disks of 1 MB, or 2048 blocks, while the command carries the 500 and
    // 500 MB that the form proposes.
    QTest::newRow("rename") << QStringLiteral("Change disk labels") << 2 << 500 << 500 << QStringLiteral("Photos")
                            << label31 << 3 << 2048 << 2048;
}

void TestStorageManagingDialog::commandCarriesSectorsAndLabels()
{
    QFETCH(QString, action);
    QFETCH(int, actionCode);
    QFETCH(int, publicSize);
    QFETCH(int, privateSize);
    QFETCH(QString, publicLabel);
    QFETCH(QString, privateLabel);
    QFETCH(int, state);
    QFETCH(int, publicBlocks);
    QFETCH(int, privateBlocks);
    plug(1000);
    QVERIFY(q.device);

    StorageManagingDialog dialog(q.device, STORAGE_MASK_USB | STORAGE_MASK_SD);
    // One answer is enough: the dialog is expected to ask for the user PIN once.
    PinTyper user({UserPin});
    ModalDriver boxes;
    boxes.answerAllBoxes();
    // Initializing and formatting ask before they erase; without a Yes nothing would be sent.
    boxes.boxAnswer = QMessageBox::Yes;
    whenShown(&dialog, [&] {
        chooseStorage(dialog, QStringLiteral("SD card"));
        chooseAction(dialog, action);
        // Only the fields whose rows are shown for the action are filled in. For the others the
        // data row has to name what the form already holds: 500 and 500 MB, and for formatting the
        // labels PUBLIC and SDPRIV.
        if (actionCode == STORAGE_ACTION_INITIALIZE) {
            child<QSpinBox>(dialog, "privateSizeSpinBox")->setValue(privateSize);
            child<QSpinBox>(dialog, "publicSizeSpinBox")->setValue(publicSize);
        }
        if (actionCode != STORAGE_ACTION_FORMAT_PRIVATE) {
            retype(child<QLineEdit>(dialog, "publicLabelLineEdit"), publicLabel);
            retype(child<QLineEdit>(dialog, "privateLabelLineEdit"), privateLabel);
        }
        QTest::mouseClick(okButton(dialog), Qt::LeftButton);
    });
    QCOMPARE(dialog.exec(), int(QDialog::Accepted));
    QCOMPARE(user.asked, 1);

    // Exactly one command goes out, with the storage in byte 8 and the action in byte 9.
    const auto sent = commands(0xE7);
    QCOMPARE(int(sent.size()), 1);
    QCOMPARE(int(sent.front().cdb[8]), STORAGE_SD);
    QCOMPARE(int(sent.front().cdb[9]), actionCode);
    // The data block starts with the two sizes in sectors, 4 bytes each at 0 and 4, followed by
    // the two labels of 32 bytes at 8 and 40. A size of 500 MB is sent as 1,024,000. The length is
    // compared before any field is read.
    const std::vector<uint8_t>& block = sent.front().data_out;
    QCOMPARE(int(block.size()), INITIALIZE_STORAGE_BLOCK_LENGTH);
    QCOMPARE(word(block, 0), uint32_t(publicSize) * 2048);
    QCOMPARE(word(block, 4), uint32_t(privateSize) * 2048);
    QCOMPARE(field(block, 8, 32), padded(publicLabel));
    QCOMPARE(field(block, 40, 32), padded(privateLabel));

    // The storage was read back.
    const storage_info* info = q.device->storageInfo();
    QCOMPARE(int(info->sd_state), state);
    QCOMPARE(int(info->sd_public_size), publicBlocks);
    QCOMPARE(int(info->sd_private_size), privateBlocks);
    QCOMPARE(QString::fromUtf8(info->sd_public_label), publicLabel);
    QCOMPARE(QString::fromUtf8(info->sd_private_label), privateLabel);
    QVERIFY(q.device->upSet());
}

// The device answers "processing" for a few seconds; meanwhile the window goes on with
// its events and shows the device's progress.
void TestStorageManagingDialog::progressReachesTheBarWhileTheDeviceWorks()
{
    plug(1000, false);
    QVERIFY(q.device);
    q.firmware()->set_processing_polls(3);

    StorageManagingDialog dialog(q.device, STORAGE_MASK_USB);
    auto* bar = child<QProgressBar>(dialog, "progressBar");
    PinTyper user({UserPin});
    ModalDriver boxes;
    boxes.answerAllBoxes();
    boxes.boxAnswer = QMessageBox::Yes;
    QList<int> seen;  // the bar's value at each tick while the command ran
    bool formLockedWhileWorking = true;
    // Declared after the dialog and the values its handler uses, so it is destroyed before them
    // and cannot tick on something that is gone.
    QTimer watcher;
    connect(&watcher, &QTimer::timeout, [&] {
        // The timer also ticks before OK is clicked and after the command has ended; those ticks
        // say nothing about the progress and are left out.
        if (!LongDeviceCommand::anyRunning())
            return;
        // A tick with the bar hidden is noted as -1, a value the test later looks for, so a bar
        // that vanishes even for a moment is caught.
        seen << (bar->isVisible() ? bar->value() : -1);
        // Once false this stays false, so one tick with the form usable is enough to fail the
        // test.
        formLockedWhileWorking = formLockedWhileWorking && !okButton(dialog)->isEnabled()
                                 && !child<QWidget>(dialog, "storageComboBox")->isEnabled();
        // Escape and the window's close button cannot end a dialog whose command runs.
        QTest::keyClick(&dialog, Qt::Key_Escape);
        dialog.close();
    });
    // At 25 ms, three seconds would give about 120 ticks. The test asks for more than 20, which
    // leaves room for a slow machine but still fails if the window stood still while the device
    // worked.
    watcher.start(25);
    whenShown(&dialog, [&] {
        // The USB flash is not initialized and has no labels to show; OK stays disabled until both
        // are typed.
        retype(child<QLineEdit>(dialog, "publicLabelLineEdit"), QStringLiteral("P"));
        retype(child<QLineEdit>(dialog, "privateLabelLineEdit"), QStringLiteral("Q"));
        QTest::mouseClick(okButton(dialog), Qt::LeftButton);
    });
    // Accepted also proves that Escape and close() had no effect, as either would have ended the
    // dialog as rejected.
    QCOMPARE(dialog.exec(), int(QDialog::Accepted));
    watcher.stop();

    // About three seconds of ticks, the bar visible throughout, and values between the
    // first and the last.
    QVERIFY2(seen.size() > 20, qPrintable(QString::number(seen.size())));
    QVERIFY(!seen.contains(-1));
    // A value strictly between 0 and 100 shows that the bar followed the work and did not just
    // jump from start to end. The order is checked next: equal neighbours are fine, a step back is
    // not.
    QVERIFY(std::any_of(seen.begin(), seen.end(), [](int value) { return value > 0 && value < 100; }));
    QVERIFY(std::is_sorted(seen.begin(), seen.end()));
    QVERIFY(formLockedWhileWorking);
    QVERIFY(!LongDeviceCommand::anyRunning());
    QVERIFY(bar->isHidden());
    QCOMPARE(int(q.device->storageInfo()->usb_state), 3);
}

// Each action has its own message, and the texts are compared letter for letter with what the
// dialog shows.
void TestStorageManagingDialog::writeProtectedStorage_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("message");
    QTest::newRow("initialize") << QStringLiteral("Initialize storage")
                                << QStringLiteral("Failed to initialize storage: write pritected");
    QTest::newRow("format") << QStringLiteral("Format private disk")
                            << QStringLiteral("Failed to format private disk: write pritected");
    QTest::newRow("rename") << QStringLiteral("Change disk labels")
                            << QStringLiteral("Failed to rename disk labels: write pritected");
}

void TestStorageManagingDialog::writeProtectedStorage()
{
    QFETCH(QString, action);
    QFETCH(QString, message);
    plug();
    QVERIFY(q.device);
    // Set on the device after plug(), which needs a writable card to initialize it.
    QCOMPARE(manage_read_only(q.descriptor(), 1, 1, PINCODE_TYPE_ADMIN, code(AdminPin).data()), 0);
    // A copy and not the pointer, because the model may read the storage again while the dialog
    // works, and the comparison at the end needs the old values.
    const storage_info before = *q.device->storageInfo();

    StorageManagingDialog dialog(q.device, STORAGE_MASK_SD);
    PinTyper user({UserPin});
    ModalDriver boxes;
    boxes.answerAllBoxes();
    boxes.boxAnswer = QMessageBox::Yes;
    whenShown(&dialog, [&] {
        // The labels come filled in from the card, so OK is enabled for every action without
        // typing.
        chooseAction(dialog, action);
        QTest::mouseClick(okButton(dialog), Qt::LeftButton);
    });
    QCOMPARE(dialog.exec(), int(QDialog::Rejected));
    QVERIFY(!boxes.texts().isEmpty());
    // The last box is the error. Initializing and formatting show their question before it,
    // renaming does not, so the number of boxes differs between the rows.
    QCOMPARE(boxes.texts().last(), message);
    QCOMPARE(boxes.titles().last(), QStringLiteral("Error"));
    QCOMPARE(boxes.icons().last(), QMessageBox::Critical);
    QCOMPARE(int(commands(0xE7).size()), 1);
    // Read from the device itself, so that the comparison shows what is really on the card and not
    // what the model remembers.
    storage_info after{};
    QCOMPARE(get_storage_info(q.descriptor(), &after), 0);
    QCOMPARE(after.sd_private_size, before.sd_private_size);
    QCOMPARE(QByteArray(after.sd_private_label), QByteArray(before.sd_private_label));
}

void TestStorageManagingDialog::cancelledPINSendsNothing()
{
    plug();
    QVERIFY(q.device);
    StorageManagingDialog dialog(q.device, STORAGE_MASK_SD);
    // A single empty answer, which cancels the prompt.
    PinTyper user({QByteArray()});
    ModalDriver boxes;
    boxes.answerAllBoxes();
    boxes.boxAnswer = QMessageBox::Yes;
    // Nothing is chosen, so the form's first action, initializing, is the one that runs into the
    // cancelled PIN.
    whenShown(&dialog, [&] { QTest::mouseClick(okButton(dialog), Qt::LeftButton); });
    QCOMPARE(dialog.exec(), int(QDialog::Rejected));
    QCOMPARE(user.asked, 1);
    // The question before the erase, and nothing after the PIN was cancelled.
    QCOMPARE(boxes.texts().size(), 1);
    QVERIFY(commands(0xE7).empty());
}

void TestStorageManagingDialog::erasingAsksFirst_data()
{
    QTest::addColumn<QString>("storage");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("question");  // empty: the action erases nothing and asks nothing
    // The question must name the storage and what is lost on it: the private disk alone for
    // formatting, both disks for initializing.
    QTest::newRow("format USB") << QStringLiteral("USB flash") << QStringLiteral("Format private disk")
                                << QStringLiteral("All data on the USB flash's private disk will be erased.");
    QTest::newRow("format SD") << QStringLiteral("SD card") << QStringLiteral("Format private disk")
                               << QStringLiteral("All data on the SD card's private disk will be erased.");
    QTest::newRow("initialize USB") << QStringLiteral("USB flash") << QStringLiteral("Initialize storage")
                                    << QStringLiteral("All data on the USB flash, on its public and its private "
                                                      "disk, will be erased.");
    QTest::newRow("initialize SD") << QStringLiteral("SD card") << QStringLiteral("Initialize storage")
                                   << QStringLiteral("All data on the SD card, on its public and its private "
                                                     "disk, will be erased.");
    QTest::newRow("rename") << QStringLiteral("SD card") << QStringLiteral("Change disk labels") << QString();
}

// With the user PIN cached nothing but the question stands between OK and the erase: its
// default answer (Return) sends nothing and leaves the dialog open; Yes goes on.
void TestStorageManagingDialog::erasingAsksFirst()
{
    QFETCH(QString, storage);
    QFETCH(QString, action);
    QFETCH(QString, question);
    plug(1000);
    QVERIFY(q.device);
    // Both storages carry a private disk, so that every action is offered for both.
    QVERIFY(initializeStorage(q.descriptor(), STORAGE_USB, QStringLiteral("USBPRIV")));
    // The USB flash was initialized past the model, which still has the state read by plug().
    QVERIFY(q.device->updateStorageInfo());
    {
        // The inner scope ends this typer before the dialogs get their own, so the two are not at
        // work together.
        PinTyper typer({UserPin});
        QVERIFY(q.device->requestUP());
    }
    emulated::bus().clear_trace();

    // The default answer comes first, because it must leave the storages as they are for the
    // second round. The trace is not cleared between the rounds, so the single command expected
    // after Yes also covers the first.
    for (const QMessageBox::StandardButton answer : {QMessageBox::NoButton, QMessageBox::Yes}) {
        StorageManagingDialog dialog(q.device, STORAGE_MASK_USB | STORAGE_MASK_SD);
        // Has no answers, since no prompt is expected with the PIN cached; the count of 0 is
        // checked after each round.
        PinTyper user(QList<QByteArray>{});
        ModalDriver boxes;
        boxes.answerAllBoxes();
        boxes.boxAnswer = answer;
        bool stillOpen = false;
        whenShown(&dialog, [&] {
            chooseStorage(dialog, storage);
            chooseAction(dialog, action);
            QTest::mouseClick(okButton(dialog), Qt::LeftButton);
            // Taken right after the click, before whenShown() closes a dialog that is still open.
            stillOpen = dialog.isVisible();
        });
        const int result = dialog.exec();
        QCOMPARE(user.asked, 0);
        // Renaming asks nothing, so the first round already goes through. A second would only
        // repeat it and make the count of commands 2.
        if (question.isEmpty()) {
            QVERIFY(boxes.texts().isEmpty());
            QCOMPARE(result, int(QDialog::Accepted));
            QCOMPARE(int(commands(0xE7).size()), 1);
            break;
        }
        QCOMPARE(boxes.texts().size(), 1);
        // Just the beginning is compared; the box may say more after this sentence.
        QVERIFY2(boxes.texts().first().startsWith(question), qPrintable(boxes.texts().first()));
        QCOMPARE(boxes.defaults(), QList<QMessageBox::StandardButton>{QMessageBox::No});
        if (answer == QMessageBox::NoButton) {
            QVERIFY(stillOpen);
            // This is the -1 of whenShown(): the dialog stayed open after the refusal and had to
            // be closed from outside.
            QCOMPARE(result, -1);
            QVERIFY(commands(0xE7).empty());
        } else {
            QCOMPARE(result, int(QDialog::Accepted));
            QCOMPARE(int(commands(0xE7).size()), 1);
        }
    }
}

// Supplies main() with a QApplication, which the widgets need, and runs the private slots as
// tests. The include after it brings in the moc output, required because the Q_OBJECT class is
// defined in a source file and not in a header.
QTEST_MAIN(TestStorageManagingDialog)
#include "tst_storagemanagingdialog.moc"
