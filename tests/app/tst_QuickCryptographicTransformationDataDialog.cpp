// The quick text transformation dialog on an initialized emulated device: container
// sizes of the three key kinds as Base64 text, round trips, failures, and which tool bar
// actions each tab shows.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QCryptographicHash>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>

#include <cstring>
#include <future>
#include <thread>

#include "app/QuickCryptographicTransformationDataDialog.h"
#include "crypto/CryptographicTransformationData.h"
#include "device/DeviceKeyStore.h"
#include "support/EmulatorStates.h"
#include "support/PinTyper.h"

using NS_QuickCryptographicTransformationDataDialog::QuickCryptographicTransformationDataDialog;

namespace {

class RecordingDialog : public QuickCryptographicTransformationDataDialog {
public:
    using QuickCryptographicTransformationDataDialog::QuickCryptographicTransformationDataDialog;
    QStringList errors;

protected:
    void showError(const QString& text) override { errors << text; }
};

int addSynchroKey(int descriptor, const char* label, const char* sentence)
{
    uint8_t record[SYNC_KEY_RECORD_LENGTH] = {};
    std::memcpy(record, label, std::strlen(label));
    std::memcpy(record + 256, sentence, std::strlen(sentence));
    uint32_t slot = 0;
    return add_sync_key(descriptor, initialized::code(initialized::UserPin).data(), 0, record, &slot) == 0 ? int(slot)
                                                                                                           : -1;
}

// A corporate key group with one key, as the corporate key manager writes them.
int addCorporateGroup(int descriptor, const char* name)
{
    const auto admin = initialized::code(initialized::AdminPin);
    uint8_t group[CORPGROUP_RECORD_LENGTH] = {};
    std::memcpy(group, name, std::strlen(name));
    for (int i = 0; i < GroupIdentifierLength; ++i)
        group[CORPGROUP_NAME_LENGTH + i] = uint8_t(i + 1);
    uint32_t slot = 0;
    if (add_corpgroup(descriptor, admin.data(), group, &slot) != 0)
        return -1;
    const QByteArray value(32, 'k');
    const QByteArray id = QCryptographicHash::hash(value, QCryptographicHash::Sha224);
    uint8_t key[CORP_KEY_RECORD_LENGTH] = {};
    std::memcpy(key, id.constData(), KeyIdentifierLength);
    key[28] = uint8_t(slot);
    key[29] = uint8_t(slot >> 8);
    std::memcpy(key + 30, value.constData(), 32);
    uint32_t keySlot = 0;
    return add_corp_key(descriptor, admin.data(), key, &keySlot) == 0 ? int(slot) : -1;
}

}  // namespace

class tst_QuickCryptographicTransformationDataDialog : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void randomKeyAbc();
    void containerSizes_data();
    void containerSizes();
    void nonBase64Source();
    void textEndsAtZeroByte();
    void resultTabActions();
    void toolBarNamesItsButtonsWhenThereIsRoom_data();
    void toolBarNamesItsButtonsWhenThereIsRoom();
    void cancelledPinLeavesNoKey();
    void waitsForAnotherStreamWithoutFreezing();

private:
    QAction* action(QDialog& dialog, const QString& text) const
    {
        for (QAction* a : dialog.findChild<QToolBar*>(QStringLiteral("toolBar"))->actions())
            if (a->text() == text)
                return a;
        return nullptr;
    }
    template <typename T>
    T* child(QDialog& dialog, const char* name) const
    {
        return dialog.findChild<T*>(QLatin1String(name));
    }
    QPlainTextEdit* source(QDialog& d) const { return child<QPlainTextEdit>(d, "sourcePlainTextEdit"); }
    QPlainTextEdit* result(QDialog& d) const { return child<QPlainTextEdit>(d, "resultPlainTextEdit"); }
    // Puts `text` into the source tab and runs Encrypt or Decrypt; the result text, or a
    // null string when the action could not run.
    QString run(RecordingDialog& dialog, const QString& text, const char* actionText);

    initialized::Quorlin q;
};

void tst_QuickCryptographicTransformationDataDialog::init()
{
    q = initialized::plugInitialized();
    QVERIFY(q.device);
    PinTyper typer({initialized::UserPin});
    QVERIFY(q.device->requestUP());
}

void tst_QuickCryptographicTransformationDataDialog::cleanup()
{
    q = initialized::Quorlin();
    emulated::stop();
}

QString tst_QuickCryptographicTransformationDataDialog::run(RecordingDialog& dialog, const QString& text,
                                                            const char* actionText)
{
    child<QTabWidget>(dialog, "tabWidget")->setCurrentIndex(0);
    source(dialog)->setPlainText(text);
    QAction* a = action(dialog, QLatin1String(actionText));
    if (!a || !a->isEnabled())
        return QString();
    a->trigger();
    return result(dialog)->toPlainText();
}

// "abc" by random key: 12 header bytes and 3 of ciphertext, 20 Base64 characters, and
// back on the same device.
void tst_QuickCryptographicTransformationDataDialog::randomKeyAbc()
{
    RecordingDialog dialog(q.device);
    dialog.show();
    const QString base64 = run(dialog, QStringLiteral("abc"), "Encrypt");
    QCOMPARE(base64.size(), 20);
    QCOMPARE(QByteArray::fromBase64(base64.toLatin1()).size(), 15);
    QCOMPARE(child<QTabWidget>(dialog, "tabWidget")->currentIndex(), 1);
    QCOMPARE(run(dialog, base64, "Decrypt"), QStringLiteral("abc"));
    QVERIFY2(dialog.errors.isEmpty(), qPrintable(dialog.errors.join('\n')));
    QVERIFY(child<QWidget>(dialog, "progressBar")->isHidden());
}

void tst_QuickCryptographicTransformationDataDialog::containerSizes_data()
{
    QTest::addColumn<int>("keyTypeIndex");
    QTest::addColumn<int>("header");
    QTest::newRow("random key") << 0 << 12;
    QTest::newRow("synchro key") << 1 << 0;
    QTest::newRow("corporate key") << 2 << 61;
}

void tst_QuickCryptographicTransformationDataDialog::containerSizes()
{
    QFETCH(int, keyTypeIndex);
    QFETCH(int, header);
    QVERIFY(addSynchroKey(q.descriptor(), "other", "another sentence") >= 0);
    QVERIFY(addSynchroKey(q.descriptor(), "shared", "our key sentence") >= 0);
    QVERIFY(addCorporateGroup(q.descriptor(), "Staff") >= 0);

    RecordingDialog dialog(q.device);
    dialog.show();
    child<QComboBox>(dialog, "keyTypeComboBox")->setCurrentIndex(keyTypeIndex);
    auto* keys = child<QComboBox>(dialog, "keyComboBox");
    QCOMPARE(keys->isHidden(), keyTypeIndex == 0);
    if (keyTypeIndex == 1) {
        QCOMPARE(keys->count(), 2);
        keys->setCurrentIndex(1);
        QCOMPARE(keys->currentText(), QStringLiteral("shared"));
    }
    const QString text = QString::fromUtf8("Привет, мир: a text of some length");
    const QString base64 = run(dialog, text, "Encrypt");
    QCOMPARE(QByteArray::fromBase64(base64.toLatin1()).size(), header + text.toUtf8().size());
    // A pasted message may come with line breaks: they are not Base64 and are skipped.
    QCOMPARE(run(dialog, base64.left(8) + QStringLiteral("\n") + base64.mid(8), "Decrypt"), text);
    QVERIFY2(dialog.errors.isEmpty(), qPrintable(dialog.errors.join('\n')));
}

// Nothing of the Base64 alphabet: an empty container.
void tst_QuickCryptographicTransformationDataDialog::nonBase64Source()
{
    RecordingDialog dialog(q.device);
    dialog.show();
    const QString garbage = QStringLiteral("!!! *** ###");
    QCOMPARE(run(dialog, garbage, "Decrypt"), QString());
    QCOMPARE(dialog.errors, QStringList(QStringLiteral("Invalid source data: wrong size.")));
    QCOMPARE(source(dialog)->toPlainText(), garbage);
    QVERIFY(!source(dialog)->isReadOnly());
    QCOMPARE(child<QTabWidget>(dialog, "tabWidget")->currentIndex(), 0);
}

void tst_QuickCryptographicTransformationDataDialog::textEndsAtZeroByte()
{
    const int slot = addSynchroKey(q.descriptor(), "shared", "our key sentence");
    QVERIFY(slot >= 0);
    CryptographicTransformationData engine;
    QByteArray container;
    QVERIFY(engine.encryprt(q.device.data(), initialized::code(initialized::UserPin).data(), QByteArray("ab\0cd", 5),
                            &container, SynchroKeyType, unsigned(slot)));

    RecordingDialog dialog(q.device);
    dialog.show();
    child<QComboBox>(dialog, "keyTypeComboBox")->setCurrentIndex(1);
    QCOMPARE(run(dialog, QString::fromLatin1(container.toBase64()), "Decrypt"), QStringLiteral("ab"));
}

// The result tab shows only Select all and Copy, and they work on the result.
void tst_QuickCryptographicTransformationDataDialog::resultTabActions()
{
    RecordingDialog dialog(q.device);
    dialog.show();
    const auto visibleTexts = [&] {
        QStringList texts;
        for (QAction* a : dialog.findChild<QToolBar*>(QStringLiteral("toolBar"))->actions())
            if (a->isVisible() && !a->isSeparator())
                texts << a->text();
        return texts;
    };
    const QStringList all{"Encrypt", "Decrypt", "Undo", "Redo", "Select all", "Cut", "Copy", "Paste"};
    QCOMPARE(visibleTexts(), all);
    QVERIFY(!action(dialog, "Select all")->isEnabled());
    // Encrypt has no shortcut: the keyboard reaches it by Tab.
    QVERIFY(dialog.findChild<QToolBar*>(QStringLiteral("toolBar"))
                ->widgetForAction(action(dialog, "Encrypt"))
                ->focusPolicy()
            & Qt::TabFocus);

    const QString base64 = run(dialog, QStringLiteral("abc"), "Encrypt");
    QVERIFY(!base64.isEmpty());
    QCOMPARE(visibleTexts(), (QStringList{"Select all", "Copy"}));
    QVERIFY(!action(dialog, "Copy")->isEnabled());
    action(dialog, "Select all")->trigger();
    QVERIFY(action(dialog, "Copy")->isEnabled());
    action(dialog, "Copy")->trigger();
    QCOMPARE(QApplication::clipboard()->text(), base64);

    // Hidden actions read as disabled; back on the source tab Paste follows the clipboard.
    child<QTabWidget>(dialog, "tabWidget")->setCurrentIndex(0);
    QCOMPARE(visibleTexts(), all);
    QVERIFY(action(dialog, "Paste")->isEnabled());
    QVERIFY(!action(dialog, "Copy")->isEnabled());  // nothing selected in the source
}

void tst_QuickCryptographicTransformationDataDialog::toolBarNamesItsButtonsWhenThereIsRoom_data()
{
    QTest::addColumn<int>("width");  // 0: as the dialog opens
    QTest::addColumn<bool>("encryptNamed");
    QTest::addColumn<bool>("copyNamed");
    QTest::newRow("as opened") << 0 << true << false;
    QTest::newRow("narrow") << 280 << false << false;
}

// Encrypt and Decrypt carry their words as the dialog opens; a narrow window shows icons
// only, so that nothing is cut off.
void tst_QuickCryptographicTransformationDataDialog::toolBarNamesItsButtonsWhenThereIsRoom()
{
    QFETCH(int, width);
    QFETCH(bool, encryptNamed);
    QFETCH(bool, copyNamed);
    RecordingDialog dialog(q.device);
    auto* bar = dialog.findChild<QToolBar*>(QStringLiteral("toolBar"));
    const auto named = [&](const char* text) {
        return qobject_cast<QToolButton*>(bar->widgetForAction(action(dialog, QLatin1String(text))))->toolButtonStyle()
               == Qt::ToolButtonTextBesideIcon;
    };
    bool encrypt = false;
    bool copy = false;
    bool fits = false;
    QTimer::singleShot(0, &dialog, [&] {
        if (width > 0)
            dialog.resize(width, dialog.height());
        QTest::qWait(50);
        encrypt = named("Encrypt");
        copy = named("Copy");
        fits = bar->sizeHint().width() <= bar->width() || !encrypt;
        dialog.done(0);
    });
    dialog.exec();
    QCOMPARE(encrypt, encryptNamed);
    QCOMPARE(copy, copyNamed);
    QVERIFY(fits);
}

// A synchro key list that could not be read (PIN dialog cancelled) leaves nothing to
// encrypt with and no message.
void tst_QuickCryptographicTransformationDataDialog::cancelledPinLeavesNoKey()
{
    QVERIFY(addSynchroKey(q.descriptor(), "shared", "our key sentence") >= 0);
    q.device->clearUP();
    RecordingDialog dialog(q.device);
    dialog.show();
    source(dialog)->setPlainText(QStringLiteral("abc"));
    QVERIFY(action(dialog, "Encrypt")->isEnabled());
    PinTyper typer({QByteArray()});
    child<QComboBox>(dialog, "keyTypeComboBox")->setCurrentIndex(1);
    QCOMPARE(typer.asked, 1);
    QCOMPARE(child<QComboBox>(dialog, "keyComboBox")->count(), 0);
    QVERIFY(!action(dialog, "Encrypt")->isEnabled());
    QVERIFY(!action(dialog, "Decrypt")->isEnabled());
    QVERIFY(dialog.errors.isEmpty());
}

// Another operation streams on the device (a file transaction's thread): the dialog's
// text waits for that stream to finish, and the window keeps handling its events
// meanwhile.
void tst_QuickCryptographicTransformationDataDialog::waitsForAnotherStreamWithoutFreezing()
{
    const int d = q.descriptor();
    std::promise<void> release;
    std::promise<int> started;
    std::thread other([&] {
        random_key_header header{};
        started.set_value(start_encoding_file_random_key(d, initialized::code(initialized::UserPin).data(), &header));
        // Let go after a while in any case, so that a window that blocks shows as a failure.
        release.get_future().wait_for(std::chrono::seconds(10));
        finish_encoding_file_random_key(d);
    });
    QCOMPARE(started.get_future().get(), 0);

    RecordingDialog dialog(q.device);
    dialog.show();
    bool handledWhileWaiting = false;
    QTimer::singleShot(300, &dialog, [&] {
        handledWhileWaiting = !child<QWidget>(dialog, "progressBar")->isHidden();
        release.set_value();
    });
    const QString base64 = run(dialog, QStringLiteral("abc"), "Encrypt");
    other.join();
    QVERIFY(handledWhileWaiting);
    QCOMPARE(base64.size(), 20);
    QVERIFY2(dialog.errors.isEmpty(), qPrintable(dialog.errors.join('\n')));
}

QTEST_MAIN(tst_QuickCryptographicTransformationDataDialog)
#include "tst_QuickCryptographicTransformationDataDialog.moc"
