// The file helper of decryptions, key database saves and key backups, in its named form
// (the one of file systems without unnamed files): who may read the temporary file, which
// leftovers it removes, and a commit that must not replace.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "device/SafeOutputFile.h"

namespace {

const QByteArray Magic("MAGC");

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

mode_t modeOf(const QString& path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode : 0;
}

std::unique_ptr<SafeOutputFile> namedFile(const QString& target)
{
    auto file = std::make_unique<SafeOutputFile>(target);
    file->setNamedOnly(true);
    file->setStaleCheck([](int descriptor, const struct stat&) {
        char head[4];
        return ::pread(descriptor, head, sizeof head, 0) == 4 && std::memcmp(head, Magic.constData(), 4) == 0;
    });
    return file;
}

}  // namespace

class tst_SafeOutputFile : public QObject {
    Q_OBJECT
private slots:
    void init();
    void temporaryFileIsTheUsersAlone();
    void leftovers_data();
    void leftovers();
    void commitWithoutReplacing_data();
    void commitWithoutReplacing();

private:
    QString path(const QString& name) const { return dir->filePath(name); }
    std::unique_ptr<QTemporaryDir> dir;
};

void tst_SafeOutputFile::init()
{
    dir.reset(new QTemporaryDir);
    QVERIFY(dir->isValid());
}

// Created 0600 whatever the file-creation mask, gone again when not committed.
void tst_SafeOutputFile::temporaryFileIsTheUsersAlone()
{
    const mode_t previous = ::umask(0);
    {
        const auto file = namedFile(path("out"));
        QVERIFY(file->create());
        QCOMPARE(file->temporaryName(), path(".out.qrl-part"));
        QCOMPARE(modeOf(file->temporaryName()) & 07777, mode_t(0600));
        QVERIFY(file->write("partial", 7));
    }
    ::umask(previous);
    QCOMPARE(QDir(dir->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

void tst_SafeOutputFile::leftovers_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("removed");
    QTest::newRow("ours, with the magic") << "ours" << true;
    QTest::newRow("other content") << "content" << false;
    QTest::newRow("another user's") << "owner" << false;
    QTest::newRow("a second link to a file") << "hardlink" << false;
    QTest::newRow("a symbolic link") << "symlink" << false;
}

// A leftover of the pattern is removed when the next file for the same destination is
// made, but only a regular file of the user's with our content, never someone else's file
// or a link.
void tst_SafeOutputFile::leftovers()
{
    QFETCH(QString, kind);
    QFETCH(bool, removed);
    const QString leftover = path(".out.qrl-part");
    if (kind == "symlink") {
        QVERIFY(writeFile(path("elsewhere"), Magic + "keep"));
        QVERIFY(QFile::link(path("elsewhere"), leftover));
    } else {
        QVERIFY(writeFile(leftover, kind == "content" ? QByteArray("a file of the user") : Magic + "stale"));
    }
    if (kind == "owner" && ::chown(QFile::encodeName(leftover).constData(), 4242, 4242) != 0)
        QSKIP("giving a file to another user takes root");
    if (kind == "hardlink")
        QCOMPARE(::link(QFile::encodeName(leftover).constData(), QFile::encodeName(path("second")).constData()), 0);

    const auto file = namedFile(path("out"));
    QVERIFY(file->create());
    QVERIFY(file->write("new", 3));
    QVERIFY(file->commit(true, false));
    QCOMPARE(readFile(path("out")), QByteArray("new"));
    QCOMPARE(QFileInfo::exists(leftover) || QFileInfo(leftover).isSymLink(), !removed);
    if (kind == "symlink")
        QCOMPARE(readFile(path("elsewhere")), Magic + "keep");
}

void tst_SafeOutputFile::commitWithoutReplacing_data()
{
    QTest::addColumn<bool>("named");
    QTest::newRow("unnamed file") << false;
    QTest::newRow("named file") << true;
}

// Without replace, an existing destination (here one that appeared after the file was
// made) fails the commit with EEXIST and stays; no temporary file is left.
void tst_SafeOutputFile::commitWithoutReplacing()
{
    QFETCH(bool, named);
    SafeOutputFile file(path("out"));
    file.setNamedOnly(named);
    QVERIFY(file.create());
    QVERIFY(file.write("new", 3));
    QVERIFY(writeFile(path("out"), "there first"));
    QVERIFY(!file.commit(false, false));
    QCOMPARE(file.error(), EEXIST);
    QCOMPARE(readFile(path("out")), QByteArray("there first"));
    QCOMPARE(QDir(dir->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"out"});

    SafeOutputFile second(path("new"));
    second.setNamedOnly(named);
    second.setFinalMode(0640);
    QVERIFY(second.create());
    QVERIFY(second.write("fresh", 5));
    QVERIFY(second.commit(false, false));
    QVERIFY(second.createdNew());
    QCOMPARE(readFile(path("new")), QByteArray("fresh"));
    QCOMPARE(modeOf(path("new")) & 0777, mode_t(0640));
}

QTEST_GUILESS_MAIN(tst_SafeOutputFile)
#include "tst_SafeOutputFile.moc"
