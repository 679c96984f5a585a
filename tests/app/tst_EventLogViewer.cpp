// The event log window on an emulated device: order by event time, the event texts, the
// administrator PIN's code kept for a while and forgotten, failures, and the CSV copy.
#include <QDateTime>
#include <QFile>
#include <QLabel>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

#include "app/EventLogViewer.h"
#include "support/EmulatedQuorlin.h"
#include "support/PinTyper.h"
#include "support/TestPins.h"

using NS_EventLogViewer::EventLogViewer;

namespace {

// Runs EventLogViewer against an emulated device whose log the tests fill through the firmware
// object. Fixture brings up the bus and the device, Viewer records errors and supplies the CSV
// name, and a PinTyper answers the PIN prompts and counts them. Tests that read the log start the
// fixture, hand its device to the viewer and create the PinTyper before updateEventList(), because
// the prompt comes up during that call. The results are read back from the table's model or from
// the saved CSV file.
const QByteArray kAdminPIN(test_pins::Admin);

// Replaces the two virtual hooks, so that an error lands in a list the tests can compare and the
// file name comes from the test, with nobody needed to answer a dialog.
class Viewer : public EventLogViewer {
public:
    QStringList errors;
    QString fileName;

    // Taken from the table view, so row numbers are those the view shows.
    QAbstractItemModel* model() const { return findChild<QTableView*>()->model(); }
    QString cell(int row, int column) const { return model()->index(row, column).data().toString(); }
    int rows() const { return model()->rowCount(); }
    // Gives the first row with this exact date text, or -1 when there is none. With equal times it
    // finds the upper one.
    int rowOf(const QString& date) const
    {
        for (int row = 0; row < rows(); ++row)
            if (cell(row, 0) == date)
                return row;
        return -1;
    }

protected:
    void showError(const QString& text) override { errors << text; }
    QString csvFileName() override { return fileName; }
};

// QDateTime takes the date and time as local time, and shown() converts back to local time, so the
// expected texts hold in whatever time zone the test runs.
quint32 localTime(int year, int month, int day, int hour, int minute)
{
    return static_cast<quint32>(QDateTime(QDate(year, month, day), QTime(hour, minute)).toSecsSinceEpoch());
}

// Has to match the format of the table's date column exactly, because cells are compared as text.
QString shown(quint32 time)
{
    return QDateTime::fromSecsSinceEpoch(time).toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
}

// A strict reader of comma-separated values as RFC 4180 has them: records end with CRLF,
// a field in double quotes may hold commas, quotes (doubled) and line breaks, and a quote
// anywhere else is malformed. False on anything it does not accept.
bool readCsv(const QString& text, QList<QStringList>* records)
{
    records->clear();
    QStringList record;
    QString field;
    int i = 0;
    const int n = text.size();
    // Each pass reads one field and then the comma or line end behind it, so an empty field still
    // counts: a comma followed by CRLF gives a record of two empty strings.
    while (i < n) {
        // A quote opens a quoted field only as the field's first character; the unquoted branch
        // rejects one that comes later.
        if (text.at(i) == QLatin1Char('"')) {
            // Has no end condition of its own: it leaves by break with i on the closing quote, or
            // returns when the text runs out.
            for (++i;; ++i) {
                if (i >= n)
                    return false;  // no closing quote
                if (text.at(i) == QLatin1Char('"')) {
                    // A doubled quote stands for one. For a field of four quotes, the first opens
                    // it, the second and third add a single quote to the field, and the fourth
                    // closes it.
                    if (i + 1 < n && text.at(i + 1) == QLatin1Char('"'))
                        field += text.at(++i);
                    else
                        break;
                } else {
                    field += text.at(i);
                }
            }
            ++i;  // past the closing quote
        } else {
            // Stops in front of a comma or CR without consuming it, as the separator is handled
            // below for both kinds of field.
            while (i < n && text.at(i) != QLatin1Char(',') && text.at(i) != QLatin1Char('\r')) {
                if (text.at(i) == QLatin1Char('"') || text.at(i) == QLatin1Char('\n'))
                    return false;
                field += text.at(i++);
            }
        }
        record << field;
        field.clear();
        if (i < n && text.at(i) == QLatin1Char(',')) {
            ++i;
            if (i == n)
                return false;  // a record may not end in a separator without its line end
        } else if (text.midRef(i, 2) == QLatin1String("\r\n")) {
            i += 2;
            records->append(record);
            record.clear();
        } else {
            return false;  // something after a closing quote, a lone CR, or no final line end
        }
    }
    // Empty text skips the loop and is accepted with no records, so callers should also compare
    // the number of records.
    return record.isEmpty();
}

// Holds both ends of one device: firmware is the emulated side, where tests add events and faults,
// and device is what the application sees. Members are destroyed in reverse order, so the bus goes
// last.
struct Fixture {
    emulated::Bus bus;
    std::shared_ptr<quorlin_emu::Firmware> firmware;
    SPDevice device;

    // Must succeed before firmware or device is used. The device is plugged before the bus starts,
    // and the list is updated after that, so that it can find the device. False when one of these
    // steps gives nothing usable.
    bool start()
    {
        emulated::Setup setup;
        setup.initialized = true;
        firmware = bus.plug(setup);
        if (!firmware || !bus.start())
            return false;
        SingleDeviceListPointer::get()->update(nullptr);
        const QList<SPDevice> devices = SingleDeviceListPointer::get()->devices();
        // An empty list becomes a null pointer, which the return below turns into false rather
        // than calling first() on nothing.
        device = devices.isEmpty() ? SPDevice() : devices.first();
        return device && device->valid();
    }
};

}  // namespace

class tst_EventLogViewer : public QObject {
    Q_OBJECT
private slots:
    void newestFirstAcrossAMonthBoundary();
    void eventTexts_data();
    void eventTexts();
    void unknownKindNeverShowsAnotherRecordsText();
    void adminCodeKeptAndForgotten();
    void cancelledPINLeavesTheTable();
    void wrongAdminCodeWhileReadingIsForgotten();
    void withoutDeviceAndOnAnotherDevice();
    void csvMatchesTheTable();
    void csvQuotesWhatNeedsQuoting();
    void csvNotWrittenWhereItCannotBe();
};

void tst_EventLogViewer::newestFirstAcrossAMonthBoundary()
{
    Fixture f;
    QVERIFY(f.start());
    const quint32 jan15 = localTime(2026, 1, 15, 8, 0);
    const quint32 jan31 = localTime(2026, 1, 31, 23, 59);
    const quint32 feb01 = localTime(2026, 2, 1, 0, 1);
    const quint32 dec31 = localTime(2025, 12, 31, 12, 0);
    // Added in an order that matches the expected one neither forwards nor backwards, so showing
    // the slots as they are, or simply reversed, would fail.
    for (quint32 time : {jan31, feb01, dec31, jan15})
        f.firmware->add_power_event(time, 1);
    // Unplugged and plugged again within one second: the later slot is the newer event.
    const quint32 feb02 = localTime(2026, 2, 2, 7, 0);
    f.firmware->add_power_event(feb02, 2);
    f.firmware->add_power_event(feb02, 1);

    Viewer viewer;
    viewer.setDevice(f.device);
    PinTyper admin({kAdminPIN});
    viewer.updateEventList();
    QCOMPARE(admin.asked, 1);
    QVERIFY2(viewer.errors.isEmpty(), qPrintable(viewer.errors.join('\n')));

    QCOMPARE(viewer.cell(0, 0), shown(feb02));
    QCOMPARE(viewer.cell(0, 1), QStringLiteral("Quorlin device is connected"));
    QCOMPARE(viewer.cell(1, 0), shown(feb02));
    QCOMPARE(viewer.cell(1, 1), QStringLiteral("Quorlin device is disconnected"));
    // Text order would put 31.01 before 01.02 and 31.12 first.
    QCOMPARE(viewer.rowOf(shown(feb01)), 2);
    // Checks direct neighbours, so the four dates must stand together as 01.02, 31.01, 15.01,
    // 31.12.
    QCOMPARE(viewer.rowOf(shown(feb01)) + 1, viewer.rowOf(shown(jan31)));
    QCOMPARE(viewer.rowOf(shown(jan31)) + 1, viewer.rowOf(shown(jan15)));
    QCOMPARE(viewer.rowOf(shown(jan15)) + 1, viewer.rowOf(shown(dec31)));
    // Compares the numeric times behind the texts for each neighbouring pair; equality is allowed
    // because the two newest events share one second.
    for (int row = 1; row < viewer.rows(); ++row)
        QVERIFY(viewer.model()->index(row - 1, 0).data(EventLogViewer::TimeRole).toLongLong()
                >= viewer.model()->index(row, 0).data(EventLogViewer::TimeRole).toLongLong());
}

void tst_EventLogViewer::eventTexts_data()
{
    QTest::addColumn<quint32>("kind");
    QTest::addColumn<QString>("text");
    // Kind 0 still makes a row with its date, but with no event text.
    QTest::newRow("none") << 0u << QString();
    QTest::newRow("connected") << 1u << QStringLiteral("Quorlin device is connected");
    QTest::newRow("disconnected") << 2u << QStringLiteral("Quorlin device is disconnected");
    QTest::newRow("unknown") << 7u << QStringLiteral("Unknown event 7");
    // The largest 32-bit value must be printed unsigned, as 4294967295 and not as -1.
    QTest::newRow("unknown, high") << 0xFFFFFFFFu << QStringLiteral("Unknown event 4294967295");
}

void tst_EventLogViewer::eventTexts()
{
    QFETCH(quint32, kind);
    QFETCH(QString, text);
    Fixture f;
    QVERIFY(f.start());
    const quint32 time = localTime(2030, 6, 1, 10, 30);  // newer than anything the device logged
    f.firmware->add_power_event(time, kind);
    Viewer viewer;
    viewer.setDevice(f.device);
    PinTyper admin({kAdminPIN});
    viewer.updateEventList();
    QCOMPARE(viewer.cell(0, 0), shown(time));
    QCOMPARE(viewer.cell(0, 1), text);
}

// The rows are refilled in slot order over rows that the last update sorted by time.
void tst_EventLogViewer::unknownKindNeverShowsAnotherRecordsText()
{
    Fixture f;
    QVERIFY(f.start());
    // A separate viewer counts the rows the device has logged by itself, so the test can expect
    // exactly two more. Its PinTyper ends with the lambda, before the next one is created.
    const int logged = [&] {
        Viewer probe;
        probe.setDevice(f.device);
        PinTyper admin({kAdminPIN});
        probe.updateEventList();
        return probe.rows();
    }();
    f.firmware->add_power_event(localTime(2030, 1, 1, 0, 0), 1);
    f.firmware->add_power_event(localTime(2030, 1, 2, 0, 0), 9);
    Viewer viewer;
    viewer.setDevice(f.device);
    PinTyper admin({kAdminPIN});
    // The first pass fills and sorts the rows; the second refills that sorted table, which is
    // where a text left over from another record would show up.
    for (int update = 0; update < 2; ++update) {
        viewer.updateEventList();
        QCOMPARE(viewer.rows(), logged + 2);
        QCOMPARE(viewer.cell(0, 0), shown(localTime(2030, 1, 2, 0, 0)));
        QCOMPARE(viewer.cell(0, 1), QStringLiteral("Unknown event 9"));
        QCOMPARE(viewer.cell(1, 1), QStringLiteral("Quorlin device is connected"));
    }
    // The second update has to use the code kept from the first, so there is one prompt for both.
    QCOMPARE(admin.asked, 1);
}

void tst_EventLogViewer::adminCodeKeptAndForgotten()
{
    Fixture f;
    QVERIFY(f.start());
    f.firmware->add_power_event(localTime(2026, 3, 1, 9, 0), 1);
    Viewer viewer;
    QCOMPARE(viewer.apCacheTimeout(), 60000);
    // Shortened from the default 60000 ms so that the test can wait for the code to expire.
    viewer.setAPCacheTimeout(300);
    viewer.setDevice(f.device);
    PinTyper admin({kAdminPIN, kAdminPIN});
    viewer.show();  // every showing reads the list
    QCOMPARE(admin.asked, 1);
    QVERIFY(viewer.apCached());
    const int rows = viewer.rows();
    QVERIFY(rows > 0);

    // Timeline: the update at about 150 ms restarts the 300 ms interval, and the check comes about
    // 200 ms after it. That is about 350 ms after the first prompt, when the code would be gone if
    // the interval had not started again.
    QTest::qWait(150);
    viewer.updateEventList();  // within the interval, which starts again
    QTest::qWait(200);
    QVERIFY(viewer.apCached());
    QCOMPARE(admin.asked, 1);

    QTRY_VERIFY_WITH_TIMEOUT(!viewer.apCached(), 2000);
    // The code has expired, so this update prompts again and uses up the second PIN given to the
    // PinTyper.
    viewer.updateEventList();
    QCOMPARE(admin.asked, 2);
    QCOMPARE(viewer.rows(), rows);
    QVERIFY2(viewer.errors.isEmpty(), qPrintable(viewer.errors.join('\n')));
}

void tst_EventLogViewer::cancelledPINLeavesTheTable()
{
    Fixture f;
    QVERIFY(f.start());
    Viewer viewer;
    viewer.setDevice(f.device);
    {
        PinTyper admin({kAdminPIN});
        viewer.updateEventList();
    }
    // With the code still kept, the next update would not ask, and there would be no prompt to
    // cancel.
    viewer.clearAP();
    const int rows = viewer.rows();
    const QString first = viewer.cell(0, 0);
    // Added before the cancelled prompt, so an update that went on regardless would show one more
    // row and a new first date.
    f.firmware->add_power_event(localTime(2030, 1, 1, 0, 0), 1);

    // Two answers in order: the first ends the prompt without a PIN, the second enters it for the
    // update at the end.
    PinTyper cancel({QByteArray(), kAdminPIN});
    viewer.updateEventList();
    QCOMPARE(cancel.asked, 1);
    QVERIFY(!viewer.apCached());
    QCOMPARE(viewer.rows(), rows);
    QCOMPARE(viewer.cell(0, 0), first);
    // Cancelling is the user's choice and is not reported as an error.
    QVERIFY(viewer.errors.isEmpty());
    viewer.updateEventList();
    QCOMPARE(cancel.asked, 2);
    QCOMPARE(viewer.rows(), rows + 1);
}

void tst_EventLogViewer::wrongAdminCodeWhileReadingIsForgotten()
{
    Fixture f;
    QVERIFY(f.start());
    Viewer viewer;
    viewer.setDevice(f.device);
    PinTyper admin({kAdminPIN});
    viewer.updateEventList();
    QVERIFY(viewer.apCached());
    // Set after a successful update, so the code is already kept and the refusal arrives while the
    // log is being read, not when the PIN is entered.
    f.firmware->faults().refuse_opcode = 0xD3;
    f.firmware->faults().refuse_status = 5;  // the administrator PIN is wrong
    viewer.updateEventList();
    QCOMPARE(viewer.errors, QStringList{QStringLiteral("Failed to get power event list: wrong puk.")});
    // A refused code must be dropped; if it were kept, the next update would send it again instead
    // of asking.
    QVERIFY(!viewer.apCached());
}

void tst_EventLogViewer::withoutDeviceAndOnAnotherDevice()
{
    Viewer viewer;
    QCOMPARE(viewer.windowTitle(), QStringLiteral("Event log"));
    // No PinTyper exists yet: without a device the update has to fail before it asks for a PIN.
    viewer.updateEventList();
    QCOMPARE(viewer.errors, QStringList{QStringLiteral("Failed to get event list: invalid Quorlin device")});

    Fixture f;
    QVERIFY(f.start());
    viewer.setDevice(f.device);
    QCOMPARE(viewer.findChild<QLabel*>()->text(), QStringLiteral("Quorlin \"%1\"").arg(f.device->label()));
    PinTyper admin({kAdminPIN});
    viewer.updateEventList();
    QCOMPARE(viewer.rows(), 0);  // a log of empty slots only
    f.firmware->add_power_event(localTime(2026, 3, 1, 9, 0), 2);
    viewer.updateEventList();
    QCOMPARE(viewer.rows(), 1);
    viewer.setDevice(f.device);  // the same device: nothing changes
    QVERIFY(viewer.apCached());
    QVERIFY(viewer.rows() > 0);
    // Taking the device away clears everything tied to it: the kept code, the rows and the label.
    viewer.setDevice(SPDevice());
    QVERIFY(!viewer.apCached());
    QCOMPARE(viewer.rows(), 0);
    QCOMPARE(viewer.findChild<QLabel*>()->text(), QString());
}

void tst_EventLogViewer::csvMatchesTheTable()
{
    Fixture f;
    QVERIFY(f.start());
    f.firmware->add_power_event(localTime(2026, 1, 31, 23, 59), 2);
    f.firmware->add_power_event(localTime(2026, 2, 1, 0, 1), 1);
    Viewer viewer;
    viewer.setDevice(f.device);
    PinTyper admin({kAdminPIN});
    viewer.updateEventList();

    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    viewer.fileName = directory.filePath(QStringLiteral("events.csv"));
    viewer.saveEventList();
    QVERIFY2(viewer.errors.isEmpty(), qPrintable(viewer.errors.join('\n')));
    QFile file(viewer.fileName);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Splitting at CRLF leaves an empty piece after the last line end. For two events that makes
    // header, two rows and the empty rest: four pieces, or rows + 2.
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"));
    QCOMPARE(lines.size(), viewer.rows() + 2);  // header, rows, the empty rest after the last line end
    QCOMPARE(lines.first(), QStringLiteral("Date,Event"));
    // Plain joining is enough here because these dates and texts hold no comma, quote or line
    // break; csvQuotesWhatNeedsQuoting() covers those.
    for (int row = 0; row < viewer.rows(); ++row)
        QCOMPARE(lines.at(row + 1), viewer.cell(row, 0) + QLatin1Char(',') + viewer.cell(row, 1));
    QCOMPARE(lines.last(), QString());
}

// Header labels and event texts as a translation or a device may make them: a reader of
// the standard format must get back every cell as the table shows it.
void tst_EventLogViewer::csvQuotesWhatNeedsQuoting()
{
    Fixture f;
    QVERIFY(f.start());
    // Guarantees at least one row for each of the five texts that are written over the cells
    // below.
    for (int day = 1; day <= 5; ++day)
        f.firmware->add_power_event(localTime(2030, 1, day, 12, 0), 1);
    Viewer viewer;
    viewer.setDevice(f.device);
    PinTyper admin({kAdminPIN});
    viewer.updateEventList();
    QVERIFY(viewer.rows() >= 5);

    // One case each for quotes, a comma, a CRLF inside a cell, all of these kinds mixed with a
    // lone LF, and an empty cell.
    const QStringList texts{
        QStringLiteral("said \"connected\""),
        QStringLiteral("connected, then disconnected"),
        QStringLiteral("two\r\nlines"),
        QStringLiteral("\"\",\n\""),
        QString(),
    };
    QAbstractItemModel* model = viewer.model();
    QVERIFY(model->setHeaderData(0, Qt::Horizontal, QStringLiteral("Date, \"local\"")));
    QVERIFY(model->setHeaderData(1, Qt::Horizontal, QStringLiteral("Event\nkind")));
    // Written straight into the table's model, so the saved file matches only if saving reads the
    // table and not the device's log again.
    for (int row = 0; row < texts.size(); ++row)
        QVERIFY(model->setData(model->index(row, 1), texts.at(row)));

    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    viewer.fileName = directory.filePath(QStringLiteral("events.csv"));
    viewer.saveEventList();
    QVERIFY2(viewer.errors.isEmpty(), qPrintable(viewer.errors.join('\n')));
    QFile file(viewer.fileName);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString saved = QString::fromUtf8(file.readAll());

    QList<QStringList> records;
    QVERIFY2(readCsv(saved, &records), qPrintable(saved));
    // The expected records, header first, are read back from the model rather than from the texts
    // above, so rows beyond the fifth are compared too.
    QList<QStringList> table{
        {model->headerData(0, Qt::Horizontal).toString(), model->headerData(1, Qt::Horizontal).toString()}};
    for (int row = 0; row < viewer.rows(); ++row)
        table.append({viewer.cell(row, 0), viewer.cell(row, 1)});
    // Compared first because at() below must not go past the end of the records.
    QCOMPARE(records.size(), table.size());
    for (int record = 0; record < table.size(); ++record)
        QCOMPARE(records.at(record), table.at(record));
}

void tst_EventLogViewer::csvNotWrittenWhereItCannotBe()
{
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    const QString existing = directory.filePath(QStringLiteral("events.csv"));
    {
        // The block closes the file, so its content is on disk before the saves are tried.
        QFile file(existing);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("kept");
    }
    Viewer viewer;
    // Calls saveCsv() directly with a path, without csvFileName(). The parent folder does not
    // exist, and the save must fail without creating it.
    QVERIFY(!viewer.saveCsv(directory.filePath(QStringLiteral("missing/events.csv"))));
    QVERIFY(viewer.lastError().startsWith(QStringLiteral("Failed to save event list: ")));
    QVERIFY(!QFile::exists(directory.filePath(QStringLiteral("missing"))));
    // A directory in the file's place: refused, and the neighbour untouched.
    QVERIFY(QDir(directory.path()).mkdir(QStringLiteral("folder")));
    QVERIFY(!viewer.saveCsv(directory.filePath(QStringLiteral("folder"))));
    QFile file(existing);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("kept"));
}

QTEST_MAIN(tst_EventLogViewer)
#include "tst_EventLogViewer.moc"
