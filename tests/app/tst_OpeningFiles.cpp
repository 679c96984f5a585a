// Files handed to the program from outside open the file encryption dialog in the right
// mode: dropped on the window, named on the command line (the same function), or passed on
// by a second start. Containers (named *.crypt, or starting like one) are decrypted, all
// other files encrypted; files that come before a device is usable wait for one.
#include <sys/stat.h>

#include <QMimeData>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include "TestMainWindow.h"
#include "app/FileOpening.h"
#include "support/EmulatedQuorlin.h"
#include "support/PinTyper.h"
#include "support/TestPins.h"

namespace {

// Records the dialogs instead of running them.
class Window : public TestMainWindow {
public:
    // One entry for each dialog asked for, so the size of the list also shows whether the files
    // were opened twice.
    QStringList opened;  // "encrypt|PATH|PATH" or "decrypt|..."
    // As while one of the window's dialogs is open.
    void setDialogOpen(bool open) { activeRequest = open ? 1 : 0; }

protected:
    // Returns at once and runs no modal loop, so these tests need nothing to fill in or close a
    // dialog. Mode and paths go into one string, which checks both in a single comparison.
    void runFileDialog(bool encrypt, const QStringList& sources) override
    {
        opened << (encrypt ? QStringLiteral("encrypt|") : QStringLiteral("decrypt|")) + sources.join(QLatin1Char('|'));
    }
};

// True only if every byte was taken. An empty array writes 0 of 0 bytes and counts as success,
// which the file "empty" needs.
bool write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Sends the enter event and then the drop, the order in which Qt delivers them; a drop only
// follows an enter that was accepted. The events keep just a pointer to `data`, so it must outlive
// both.
void drop(QWidget& window, const QStringList& paths)
{
    QMimeData data;
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls << QUrl::fromLocalFile(path);
    data.setUrls(urls);
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent event(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &event);
    QVERIFY(event.isAccepted());
}

}  // namespace

class tst_OpeningFiles : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void container_data();
    void container();
    void modeOfAList_data();
    void modeOfAList();
    void droppedFiles_data();
    void droppedFiles();
    void filesWaitForADevice();
    void messageOfASecondStart();

private:
    QString path(const char* name) const { return dir.filePath(QLatin1String(name)); }
    // Filled once by initTestCase and shared by all the test functions, so none of them may change
    // or remove these files.
    QTemporaryDir dir;
};

void tst_OpeningFiles::initTestCase()
{
    QVERIFY(dir.isValid());
    QVERIFY(write(path("random.crypt"), QByteArray(64, '\x5a')));  // a synchro-key stream: no header
    // The length 12 has to be given: the literal holds zero bytes, and without a length the array
    // would end at the first one, after "qrls". With the filling the file is 52 bytes long.
    QVERIFY(write(path("report"), QByteArray("qrls\0\0\0\1\xff\xff\xff\xff", 12) + QByteArray(40, 'x')));
    // The length 5 keeps the zero byte after the magic in the file.
    QVERIFY(write(path("corporate.bin"), QByteArray("qrls\0", 5) + QByteArray(200, 'c')));
    QVERIFY(write(path("SHOUT.CRYPT"), QByteArray(16, 'y')));
    // The first two bytes of the magic and then the end of the file: a matching start is not
    // enough.
    QVERIFY(write(path("notes.txt"), QByteArray("qr")));
    QVERIFY(write(path("empty"), QByteArray()));
    // Here "qrls" stands at offset 4, so a search through the contents would find it where a look
    // at the start doesn't.
    QVERIFY(write(path("qrlsx.txt"), QByteArray("not qrls at the start")));
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder.crypt")));
    // A FIFO with a container's name and one without: neither is opened (it would block).
    QCOMPARE(::mkfifo(QFile::encodeName(path("pipe.crypt")).constData(), 0600), 0);
    QCOMPARE(::mkfifo(QFile::encodeName(path("pipe")).constData(), 0600), 0);
}

void tst_OpeningFiles::container_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("container");
    QTest::newRow("named *.crypt, any contents") << "random.crypt" << true;
    QTest::newRow("*.CRYPT") << "SHOUT.CRYPT" << true;
    QTest::newRow("random-key header, no extension") << "report" << true;
    QTest::newRow("corporate-key header") << "corporate.bin" << true;
    QTest::newRow("shorter than the magic") << "notes.txt" << false;
    QTest::newRow("empty") << "empty" << false;
    QTest::newRow("magic elsewhere") << "qrlsx.txt" << false;
    // The name counts for regular files only: a folder or a FIFO called *.crypt is no container.
    QTest::newRow("folder named *.crypt") << "folder.crypt" << false;
    QTest::newRow("FIFO named *.crypt") << "pipe.crypt" << false;
    QTest::newRow("FIFO") << "pipe" << false;
    // Never created by initTestCase, so the name alone must not make it one.
    QTest::newRow("missing") << "missing.crypt" << false;
}

void tst_OpeningFiles::container()
{
    QFETCH(QString, name);
    QFETCH(bool, container);
    QCOMPARE(FileOpening::isContainer(dir.filePath(name)), container);
}

// Going by contents, a list is decrypted only if everything in it is a container; one plain file
// or folder turns the whole list to encryption. An explicit mode wins over the contents.
void tst_OpeningFiles::modeOfAList_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("decrypts");
    // The mode travels as an int, which Qt's test data can hold without the enum being registered;
    // modeOfAList casts it back.
    const int byContents = int(FileOpening::Mode::ByContents);
    QTest::newRow("containers") << QStringList{"random.crypt", "report"} << byContents << true;
    QTest::newRow("a container among others") << QStringList{"random.crypt", "notes.txt"} << byContents << false;
    QTest::newRow("a folder") << QStringList{"folder.crypt"} << byContents << false;
    QTest::newRow("encrypt asked for containers")
        << QStringList{"random.crypt"} << int(FileOpening::Mode::Encrypt) << false;
    QTest::newRow("decrypt asked") << QStringList{"notes.txt"} << int(FileOpening::Mode::Decrypt) << true;
}

void tst_OpeningFiles::modeOfAList()
{
    QFETCH(QStringList, names);
    QFETCH(int, mode);
    QFETCH(bool, decrypts);
    QStringList paths;
    for (const QString& name : names)
        paths << dir.filePath(name);
    QCOMPARE(FileOpening::decrypts(paths, FileOpening::Mode(mode)), decrypts);
}

// The mode is given as text because it becomes the first part of the string that
// Window::runFileDialog records.
void tst_OpeningFiles::droppedFiles_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("mode");
    QTest::newRow("containers") << QStringList{"random.crypt", "report"} << "decrypt";
    // folder.crypt is a folder in spite of its name, so this list holds no container at all.
    QTest::newRow("plain files and a folder") << QStringList{"notes.txt", "folder.crypt"} << "encrypt";
    QTest::newRow("mixed") << QStringList{"report", "notes.txt"} << "encrypt";
}

// Dropped and named files take the same way: openFileDialogWithFiles.
void tst_OpeningFiles::droppedFiles()
{
    QFETCH(QStringList, names);
    QFETCH(QString, mode);
    // Declared before the window and so destroyed after it, which keeps the device there for as
    // long as the window uses it.
    emulated::Bus bus;
    emulated::Setup setup;
    setup.initialized = true;
    QVERIFY(bus.plug(setup));
    QVERIFY(bus.start());
    QStringList paths;
    for (const QString& name : names)
        paths << dir.filePath(name);
    // Built like an entry of `opened`, for example "decrypt|DIR/random.crypt|DIR/report", with the
    // files in the order given.
    const QString expected = mode + QLatin1Char('|') + paths.join(QLatin1Char('|'));

    Window window;
    window.show();
    window.updateDeviceList();
    QVERIFY(window.currentDevice());
    PinTyper user({QByteArray(test_pins::User)});
    QVERIFY(window.currentDevice()->requestUP());
    drop(window, paths);
    // Waited for, as the dialog may be asked for after the drop has been handled. The whole list
    // is compared, so a second dialog would fail here.
    QTRY_COMPARE(window.opened, QStringList{expected});

    // Emptied so that the entry of the drop can't pass for the result of the direct call.
    window.opened.clear();
    window.openFileDialogWithFiles(paths);
    QTRY_COMPARE(window.opened, QStringList{expected});
}

void tst_OpeningFiles::filesWaitForADevice()
{
    const QStringList paths = {dir.filePath(QStringLiteral("report"))};
    {
        // No device: the files wait, and the window says so.
        emulated::Bus bus;
        // Started with nothing plugged in. This bus and its window end with the block, before the
        // second bus is made.
        QVERIFY(bus.start());
        Window window;
        window.show();
        window.updateDeviceList();
        QVERIFY(!window.currentDevice());
        window.openFileDialogWithFiles(paths);
        // That nothing opens can't be polled for, so the event loop runs for a while to give a
        // wrong opening the time to happen.
        QTest::qWait(700);
        QVERIFY(window.opened.isEmpty());
        auto* status = window.findChild<QStatusBar*>();
        QVERIFY(status->isVisible());
        QVERIFY2(status->currentMessage().contains(QStringLiteral("wait")), qPrintable(status->currentMessage()));
    }
    // A dialog is open: the files open once it is closed, once.
    emulated::Bus bus;
    emulated::Setup setup;
    setup.initialized = true;
    QVERIFY(bus.plug(setup));
    QVERIFY(bus.start());
    Window window;
    window.show();
    window.updateDeviceList();
    QVERIFY(window.currentDevice());
    PinTyper user({QByteArray(test_pins::User)});
    QVERIFY(window.currentDevice()->requestUP());
    // The device is usable by now, so the open dialog is all that holds the files back.
    window.setDialogOpen(true);
    window.openFileDialogWithFiles(paths);
    QTest::qWait(700);
    QVERIFY(window.opened.isEmpty());
    // This only sets a field and tells the window nothing. The window has to notice by itself,
    // hence the wait in the next line.
    window.setDialogOpen(false);
    QTRY_COMPARE(window.opened, QStringList{QStringLiteral("decrypt|") + paths.first()});
    // Time for a second opening to show up: waiting files must be forgotten once they were handed
    // to a dialog.
    QTest::qWait(700);
    QCOMPARE(window.opened.size(), 1);
    // The notice about waiting must go away together with its cause.
    QVERIFY(!window.findChild<QStatusBar*>()->isVisible());
}

// A message must come back from parseMessage with the same files and mode. It is refused unless it
// has the right kind, a known mode and at least one file, with absolute paths.
void tst_OpeningFiles::messageOfASecondStart()
{
    // Paths are made absolute by the sender: the running instance has another working folder.
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    // The folder "sub" doesn't exist, so "sub/../notes.txt" has to be tidied as text, without
    // asking the file system.
    const QString message = FileOpening::message({QStringLiteral("report"), QStringLiteral("sub/../notes.txt")},
                                                 FileOpening::Mode::Encrypt);
    // Set back before the message is parsed, so the right paths can't come from the receiver's
    // working folder.
    QVERIFY(QDir::setCurrent(previous));
    QStringList paths;
    // Starts with a mode other than the one sent, so the comparison shows that parseMessage really
    // set it.
    FileOpening::Mode mode = FileOpening::Mode::ByContents;
    QVERIFY(FileOpening::parseMessage(message, &paths, &mode));
    QCOMPARE(paths, QStringList({path("report"), path("notes.txt")}));
    QCOMPARE(mode, FileOpening::Mode::Encrypt);

    // Names with new lines, quotes and non-Latin letters come through whole.
    const QString odd = path("line\nbreak \"quoted\" отчёт.crypt");
    QVERIFY(FileOpening::parseMessage(FileOpening::message({odd}, FileOpening::Mode::ByContents), &paths, &mode));
    QCOMPARE(paths, QStringList{odd});
    QCOMPARE(mode, FileOpening::Mode::ByContents);

    // The plain wake-up call, and anything else, opens nothing.
    for (const QString& other : {QStringLiteral("Wake up!"), QString(), QStringLiteral("{\"files\":[\"/a\"]}"),
                                 QStringLiteral("{\"kind\":\"quorlin-manager open files\",\"mode\":\"by contents\","
                                                "\"files\":[\"relative\"]}"),
                                 QStringLiteral("{\"kind\":\"quorlin-manager open files\",\"mode\":\"shred\","
                                                "\"files\":[\"/a\"]}"),
                                 QStringLiteral("{\"kind\":\"quorlin-manager open files\",\"mode\":\"encrypt\","
                                                "\"files\":[]}")})
        QVERIFY2(!FileOpening::parseMessage(other, &paths, &mode), qPrintable(other));
    // With no files there is nothing to ask for. The empty text that results is among those
    // parseMessage refuses above.
    QVERIFY(FileOpening::message({}, FileOpening::Mode::Encrypt).isEmpty());
}

// Window is a widget, so the test needs the full QApplication that this macro creates.
QTEST_MAIN(tst_OpeningFiles)
#include "tst_OpeningFiles.moc"
