// A password copied from the login store (or read for the entry form) leaves no copy in
// the window's memory once the clipboard was cleared and the dialog closed: the whole
// readable memory of this process (/proc/self/maps, /proc/self/mem) is searched for it,
// as UTF-8 and as UTF-16.
//
// The password is made up at run time and kept only masked (each byte XORed with a random
// one), so that neither the test program's data nor the search holds it in the clear.

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QRandomGenerator>

#include <fcntl.h>
#include <unistd.h>

#include "AuthenticationDataFixture.h"
#include "device/SecureBuffer.h"

using namespace logins;

namespace {

constexpr int kPasswordLength = 24;

struct MaskedPassword {
    unsigned char masked[kPasswordLength];
    unsigned char mask[kPasswordLength];

    MaskedPassword()
    {
        static const char letters[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
        for (int i = 0; i < kPasswordLength; ++i) {
            mask[i] = static_cast<unsigned char>(QRandomGenerator::global()->bounded(1, 256));
            masked[i] =
                static_cast<unsigned char>(letters[QRandomGenerator::global()->bounded(int(sizeof letters) - 1)])
                ^ mask[i];
        }
    }
    unsigned char at(int i) const { return masked[i] ^ mask[i]; }
    // Byte k of the password as UTF-8 (one byte a character), or as UTF-16LE.
    unsigned char encoded(int k, bool wide) const
    {
        if (!wide)
            return at(k);
        return k % 2 ? 0 : at(k / 2);
    }
    bool equals(const QByteArray& bytes) const
    {
        if (bytes.size() != kPasswordLength)
            return false;
        for (int i = 0; i < kPasswordLength; ++i)
            if (static_cast<unsigned char>(bytes.at(i)) != at(i))
                return false;
        return true;
    }
};

struct Region {
    quint64 begin = 0;
    quint64 end = 0;
    QByteArray name;
};

QList<Region> readableRegions()
{
    QList<Region> regions;
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return regions;
    for (const QByteArray& line : maps.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 5 || !fields.at(1).startsWith('r'))
            continue;
        const QList<QByteArray> range = fields.at(0).split('-');
        Region region;
        region.begin = range.value(0).toULongLong(nullptr, 16);
        region.end = range.value(1).toULongLong(nullptr, 16);
        region.name = fields.value(5);
        // The kernel's pages, and reservations far larger than anything used (the
        // sanitizers' shadow memory), hold no heap data.
        if (region.name == "[vvar]" || region.name == "[vsyscall]" || region.end - region.begin > (quint64(1) << 32))
            continue;
        regions << region;
    }
    return regions;
}

// Where the password lies in readable memory, as "address name" lines.
QStringList copiesOf(const MaskedPassword& password, bool wide)
{
    QStringList found;
    const int length = wide ? 2 * kPasswordLength : kPasswordLength;
    const int memory = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    if (memory < 0)
        return {QStringLiteral("cannot read /proc/self/mem")};
    std::vector<unsigned char> chunk(1 << 20);
    const unsigned char first = password.encoded(0, wide);
    for (const Region& region : readableRegions()) {
        for (quint64 at = region.begin; at < region.end; at += chunk.size() - (length - 1)) {
            const size_t wanted = size_t(qMin<quint64>(chunk.size(), region.end - at));
            const ssize_t got = pread(memory, chunk.data(), wanted, off_t(at));
            if (got < length)
                continue;
            const unsigned char* begin = chunk.data();
            const unsigned char* last = begin + got - length;
            for (const unsigned char* p = begin; p <= last; ++p) {
                p = static_cast<const unsigned char*>(std::memchr(p, first, size_t(last - p) + 1));
                if (!p)
                    break;
                int k = 1;
                while (k < length && p[k] == password.encoded(k, wide))
                    ++k;
                if (k == length)
                    found << QString(QStringLiteral("0x%1 ").arg(at + quint64(p - begin), 0, 16)
                                     + QString::fromLocal8Bit(region.name))
                                 .trimmed();
            }
        }
    }
    ::close(memory);
    return found;
}

}  // namespace

class tst_CopiedPasswordMemory : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { AuthenticationDataStorageDialog::setClipboardTickInterval(5); }
    void searchFindsPassword();
    void noCopyLeftAfterClearing_data();
    void noCopyLeftAfterClearing();
};

// The search itself: a UTF-8 and a UTF-16 copy placed on purpose are found.
void tst_CopiedPasswordMemory::searchFindsPassword()
{
    const MaskedPassword password;
    SecureBuffer plain(kPasswordLength);
    std::vector<char16_t> wide(kPasswordLength);
    for (int i = 0; i < kPasswordLength; ++i) {
        plain.data()[i] = password.at(i);
        wide[size_t(i)] = password.at(i);
    }
    QVERIFY(!copiesOf(password, false).isEmpty());
    QVERIFY(!copiesOf(password, true).isEmpty());
    std::fill(wide.begin(), wide.end(), u'\0');
}

void tst_CopiedPasswordMemory::noCopyLeftAfterClearing_data()
{
    QTest::addColumn<bool>("editing");
    QTest::newRow("copied, clipboard cleared") << false;
    QTest::newRow("opened for editing, cancelled") << true;
}

void tst_CopiedPasswordMemory::noCopyLeftAfterClearing()
{
    QFETCH(bool, editing);
    const MaskedPassword password;
    uint32_t slot = 0;
    {
        Fixture f;
        QVERIFY(f.ready);
        // The bus keeps no record of the bytes that crossed it.
        quorlin_emu::EmulatorBus::instance().set_full_trace(false);
        {
            SecureBuffer record(LOGINPASS_RECORD_LENGTH);
            std::memset(record.data(), 0, LOGINPASS_RECORD_LENGTH);
            QVERIFY(labelBytesInUtf8(QStringLiteral("Mail"), record.data(), 256));
            QVERIFY(labelBytesInUtf8(QStringLiteral("me"), record.data() + 256, 128));
            for (int i = 0; i < kPasswordLength; ++i)
                record.data()[384 + i] = password.at(i);
            QCOMPARE(add_loginpass(f.descriptor(), userCode(), record.data(), &slot), 0);
        }
        f.run([&](AuthenticationDataStorageDialog& dialog) {
            auto* table = child<QTableWidget>(&dialog, "entryTableWidget");
            auto* status = child<QLabel>(&dialog, "statusLabel");
            QCOMPARE(table->rowCount(), 1);
            if (editing) {
                table->selectRow(0);
                f.user.expect([](QDialog* form) { form->reject(); });
                child<QPushButton>(&dialog, "entryEditPushButton")->click();
                QVERIFY(f.user.done());
                return;
            }
            dialog.entryItemClick(table->model()->index(0, 2));
            const QMimeData* data = QGuiApplication::clipboard()->mimeData();
            QVERIFY(data && password.equals(data->data(QStringLiteral("text/plain"))));
            QTRY_VERIFY_WITH_TIMEOUT(status->text().isEmpty(), 5000);
            const QMimeData* left = QGuiApplication::clipboard()->mimeData();
            QVERIFY(!left || !left->hasText());
        });
        // The device forgets the entry (and overwrites it), so that only the program's
        // copies could be left.
        QCOMPARE(remove_loginpass(f.descriptor(), userCode(), slot), 0);
        quorlin_emu::EmulatorBus::instance().set_full_trace(true);
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    const QStringList utf8 = copiesOf(password, false);
    const QStringList utf16 = copiesOf(password, true);
    QVERIFY2(utf8.isEmpty() && utf16.isEmpty(),
             qPrintable(QStringLiteral("UTF-8 copies at: [%1]; UTF-16 copies at: [%2]")
                            .arg(utf8.join(QStringLiteral(", ")), utf16.join(QStringLiteral(", ")))));
}

QTEST_MAIN(tst_CopiedPasswordMemory)
#include "tst_CopiedPasswordMemory.moc"
