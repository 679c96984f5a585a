// The help window never writes into the manual it is given (as installed, root or not):
// the engine's working collection and its full-text index are in the user's cache folder,
// or in a temporary folder when the cache cannot be written.
#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QHelpSearchEngine>
#include <QHelpSearchQueryWidget>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "app/Help.h"

namespace {

// Every file and folder below `root` with the checksum of each file.
QStringList contents(const QString& root)
{
    QStringList entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QString entry = QDir(root).relativeFilePath(path);
        QFile file(path);
        if (it.fileInfo().isFile() && file.open(QIODevice::ReadOnly))
            entry +=
                QLatin1Char(' ')
                + QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex());
        entries << entry;
    }
    entries.sort();
    return entries;
}

// Searches until the background index is there; the number of pages found.
int searchHits(Help& help, const QString& word)
{
    auto* engine = help.findChild<QHelpSearchEngine*>();
    auto* query = help.findChild<QHelpSearchQueryWidget*>();
    if (!engine || !query)
        return -1;
    QSignalSpy finished(engine, &QHelpSearchEngine::searchingFinished);
    query->setSearchInput(word);
    for (int attempt = 0; attempt < 40; ++attempt) {
        finished.clear();
        help.onSearch();
        if (!finished.wait(5000))
            return -1;
        if (engine->searchResultCount() > 0)
            return engine->searchResultCount();
        QTest::qWait(250);
    }
    return 0;
}

}  // namespace

class tst_HelpIndex : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void manualIsOnlyRead_data();
    void manualIsOnlyRead();

private:
    QTemporaryDir installed;
    QString collection;
};

void tst_HelpIndex::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(installed.isValid());
    // The manual as a package installs it, in a folder this process may write (as root may).
    const QString folder = installed.filePath(QStringLiteral("share/quorlin-manager/help/en"));
    QVERIFY(QDir().mkpath(folder));
    for (const char* name : {"help.qhc", "quorlin-manager.qch"})
        QVERIFY(QFile::copy(QStringLiteral(QUORLIN_HELP_DIR "/en/") + QLatin1String(name),
                            folder + QLatin1Char('/') + QLatin1String(name)));
    collection = folder + QStringLiteral("/help.qhc");
}

void tst_HelpIndex::manualIsOnlyRead_data()
{
    QTest::addColumn<bool>("cacheWritable");
    QTest::newRow("cache folder") << true;
    QTest::newRow("no cache folder: temporary copy") << false;
}

void tst_HelpIndex::manualIsOnlyRead()
{
    QFETCH(bool, cacheWritable);
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    QVERIFY(!cache.isEmpty());
    QVERIFY(QDir(cache).removeRecursively());
    QFile::remove(cache);
    QVERIFY(QDir().mkpath(QFileInfo(cache).absolutePath()));
    if (!cacheWritable) {
        // A file where the cache folder should be: no one can make the folder, root neither.
        QFile blocker(cache);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }
    const QStringList before = contents(installed.path());

    {
        Help help(collection);
        QVERIFY2(help.valid(), qPrintable(help.lastError()));
        QVERIFY(searchHits(help, QStringLiteral("backup")) > 0);
        // The index has its folder beside the working copy, not beside the manual.
        if (cacheWritable)
            QVERIFY(!QDirIterator(cache + QStringLiteral("/help"), {QStringLiteral("fts")},
                                  QDir::AllEntries | QDir::Hidden, QDirIterator::Subdirectories)
                         .next()
                         .isEmpty());
    }
    QCOMPARE(contents(installed.path()), before);

    // Once more on the copy kept from the first run.
    {
        Help help(collection);
        QVERIFY2(help.valid(), qPrintable(help.lastError()));
        QVERIFY(searchHits(help, QStringLiteral("PIN")) > 0);
    }
    QCOMPARE(contents(installed.path()), before);
    QFile::remove(cache);
}

QTEST_MAIN(tst_HelpIndex)
#include "tst_HelpIndex.moc"
