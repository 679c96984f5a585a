// The initialization wizard's key backup file typed in by hand: an existing file there
// (an earlier backup, say, with the only copy of older keys) is replaced only after a
// question whose default is No, as the save dialog asks when it chooses one.
#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

#include "provisioning/InitializeDeviceDialog.h"
#include "support/EmulatedDevices.h"
#include "support/ModalDriver.h"

using NS_InitializeDeviceDialog::InitializeDeviceDialog;

namespace {

constexpr uint8_t IdSeed = 0x52;

}  // namespace

class tst_InitializeDeviceBackupFile : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void existingFileAskedFirst_data();
    void existingFileAskedFirst();

private:
    SPDevice device;
    QTemporaryDir directory;
};

void tst_InitializeDeviceBackupFile::init()
{
    QVERIFY(directory.isValid());
    QVERIFY(emulated::start());
    quorlin_emu::Config config = emulated::config(2, IdSeed);
    config.processing_polls = 0;
    emulated::plug(config);
    QVERIFY(emulated::pumpUntil([] {
        const SPDevice found = emulated::deviceWithId(IdSeed);
        return found && found->valid();
    }));
    device = emulated::deviceWithId(IdSeed);
}

void tst_InitializeDeviceBackupFile::cleanup()
{
    device.reset();
    emulated::stop();
}

void tst_InitializeDeviceBackupFile::existingFileAskedFirst_data()
{
    QTest::addColumn<bool>("exists");
    QTest::addColumn<int>("answer");  // the key pressed in the question: Yes, No or Return
    QTest::addColumn<bool>("movesOn");
    QTest::newRow("no such file") << false << 0 << true;
    QTest::newRow("existing, No") << true << int(Qt::Key_N) << false;
    QTest::newRow("existing, Return") << true << int(Qt::Key_Return) << false;
    QTest::newRow("existing, Yes") << true << int(Qt::Key_Y) << true;
}

void tst_InitializeDeviceBackupFile::existingFileAskedFirst()
{
    QFETCH(bool, exists);
    QFETCH(int, answer);
    QFETCH(bool, movesOn);
    const QString path = directory.filePath(QStringLiteral("keys-%1.bin").arg(QTest::currentDataTag()));
    if (exists) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("the backup of older keys");
    }

    InitializeDeviceDialog wizard(device);
    wizard.show();
    QApplication::setActiveWindow(&wizard);
    QVERIFY(QTest::qWaitForWindowActive(&wizard));
    QTest::mouseClick(wizard.button(QWizard::NextButton), Qt::LeftButton);
    QCOMPARE(wizard.currentId(), int(InitializeDeviceDialog::CryptographicKeySourcePageId));
    auto* field = wizard.currentPage()->findChild<QLineEdit*>(QStringLiteral("savePathLineEdit"));
    QVERIFY(field);
    QTest::keyClicks(field, path);

    // Answers each question by the keyboard, on the real box, once it is shown; bounded by
    // the driver's life.
    QStringList asked;
    auto answerer = std::make_unique<ModalDriver>(false);
    answerer->always<QMessageBox>([&](QMessageBox* box) {
        asked << box->windowTitle() + QStringLiteral(": ") + box->text();
        QTest::keyClick(box, Qt::Key(answer));
    });
    QTimer::singleShot(20000, &wizard, [&] {
        if (QApplication::activeModalWidget() != &wizard && QApplication::activeModalWidget())
            QApplication::activeModalWidget()->close();
    });
    QTest::mouseClick(wizard.button(QWizard::NextButton), Qt::LeftButton);
    answerer.reset();

    QCOMPARE(asked, exists ? QStringList{QStringLiteral("Warning: File \"%1\" already exists. Would you like to "
                                                        "replace it?")
                                             .arg(path)}
                           : QStringList());
    QCOMPARE(wizard.currentId(), int(movesOn ? InitializeDeviceDialog::AdminPINSetPageId
                                             : InitializeDeviceDialog::CryptographicKeySourcePageId));
    // Nothing is written before the initialization page.
    if (exists) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("the backup of older keys"));
    } else {
        QVERIFY(!QFile::exists(path));
    }
}

QTEST_MAIN(tst_InitializeDeviceBackupFile)
#include "tst_initializedevicebackupfile.moc"
