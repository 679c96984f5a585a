// The help window on the manual built with the program: the start page, keywords, the
// full-text search, find in page, zoom, the page view's links, and the main window's way
// to it when the collection is there, missing or broken.
#include <QFile>
#include <QHelpEngine>
#include <QHelpSearchEngine>
#include <QHelpSearchQueryWidget>
#include <QLineEdit>
#include <QCheckBox>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QtTest>

#include "TestMainWindow.h"
#include "app/Help.h"
#include "app/HelpBrowser.h"

namespace {

// The manual, copied: the engine writes its search index beside the collection.
QString copyOfManual(const QTemporaryDir& directory, const QString& language = QStringLiteral("en"))
{
    const QString source = QStringLiteral(QUORLIN_HELP_DIR "/") + language;
    for (const char* name : {"help.qhc", "quorlin-manager.qch"})
        if (!QFile::copy(source + QLatin1Char('/') + QLatin1String(name), directory.filePath(QLatin1String(name))))
            return QString();
    return directory.filePath(QStringLiteral("help.qhc"));
}

HelpBrowser* browserOf(Help& help) { return help.findChild<HelpBrowser*>(); }
QString page(Help& help) { return browserOf(help)->source().fileName(); }

class RecordingBrowser : public HelpBrowser {
public:
    using HelpBrowser::HelpBrowser;
    QList<QUrl> opened;

protected:
    void openExternally(const QUrl& url) override { opened << url; }
};

class HelpMainWindow : public TestMainWindow {
public:
    QString collection;
    Help* help() const { return helpWindow; }

protected:
    QString helpCollectionFile() const override { return collection; }
};

} // namespace

class tst_Help : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void opensAtTheStartPage_data();
    void opensAtTheStartPage();
    void keywordShowsItsPage_data();
    void keywordShowsItsPage();
    void searchFindsAWordOfTheManual();
    void findInPage();
    void zoomAndOriginalSize();
    void statusOfIndexingLeavesOtherMessages();
    void pageView();
    void missingOrBrokenCollection();
    void mainWindowOpensHelpOnce();

private:
    QTemporaryDir directory;
    QString collection;
};

void tst_Help::initTestCase()
{
    QVERIFY(directory.isValid());
    collection = copyOfManual(directory);
    QVERIFY2(!collection.isEmpty(), "the manual was not built");
}

void tst_Help::opensAtTheStartPage_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("heading");
    QTest::newRow("en") << "en" << "Getting started";
    QTest::newRow("ru") << "ru" << "Начало работы";
}

void tst_Help::opensAtTheStartPage()
{
    QFETCH(QString, language);
    QFETCH(QString, heading);
    QTemporaryDir own;
    Help help(copyOfManual(own, language));
    QVERIFY2(help.valid(), qPrintable(help.lastError()));
    QCOMPARE(help.windowTitle(), QStringLiteral("Quorlin_manager help"));
    QCOMPARE(browserOf(help)->source().scheme(), QStringLiteral("qthelp"));
    QCOMPARE(page(help), QStringLiteral("index.html"));
    QVERIFY(browserOf(help)->toPlainText().contains(heading));
    // The page's pictures come from the collection too.
    QVERIFY(!browserOf(help)->loadResource(QTextDocument::ImageResource, QUrl(QStringLiteral("images/main-window.png")))
                 .toByteArray()
                 .startsWith("<h1"));
}

void tst_Help::keywordShowsItsPage_data()
{
    QTest::addColumn<QString>("keyword");
    QTest::addColumn<QString>("page");
    QTest::newRow("index entry") << "event log" << "upkeep.html";
    QTest::newRow("identifier") << "Quorlin_manager::blocked" << "blocked.html";
    QTest::newRow("identifier, anchor") << "Quorlin_manager::read_only" << "disks.html";
    QTest::newRow("unknown: stays") << "no such keyword" << "containers.html";
}

void tst_Help::keywordShowsItsPage()
{
    QFETCH(QString, keyword);
    QFETCH(QString, page);
    Help help(collection);
    help.showHelpForKeyword(QStringLiteral("container formats"));
    QCOMPARE(::page(help), QStringLiteral("containers.html"));
    help.showHelpForKeyword(keyword);
    QCOMPARE(::page(help), page);
}

void tst_Help::searchFindsAWordOfTheManual()
{
    Help help(collection);
    auto* engine = help.findChild<QHelpSearchEngine*>();
    auto* query = help.findChild<QHelpSearchQueryWidget*>();
    QVERIFY(engine && query);
    QSignalSpy finished(engine, &QHelpSearchEngine::searchingFinished);
    query->setSearchInput(QStringLiteral("backup"));
    // The index is written in the background after the set-up; a search before it ends
    // finds nothing.
    QStringList pages;
    for (int attempt = 0; attempt < 40 && pages.isEmpty(); ++attempt) {
        finished.clear();
        emit query->search();
        QVERIFY(finished.wait(5000));
        for (const QHelpSearchResult& result : engine->searchResults(0, engine->searchResultCount()))
            pages << result.url().fileName();
        if (pages.isEmpty())
            QTest::qWait(250);
    }
    QVERIFY2(pages.contains(QStringLiteral("initialization.html")), qPrintable(pages.join(' ')));
    QVERIFY(pages.contains(QStringLiteral("blocked.html")));
    QVERIFY(!pages.contains(QStringLiteral("containers.html")));
}

void tst_Help::findInPage()
{
    Help help(collection);
    help.show();
    HelpBrowser* browser = browserOf(help);
    auto* field = help.findChild<QLineEdit*>();
    QVERIFY(!field->isVisible());
    help.onFindWidgetShow();
    QVERIFY(field->isVisible());

    QTest::keyClicks(field, QStringLiteral("started"));
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(browser->textCursor().selectedText(), QStringLiteral("started"));
    const int first = browser->textCursor().position();

    // Case-sensitive: "Getting" is there, "getting" is not; a miss moves nothing.
    field->setText(QStringLiteral("getting"));
    browser->moveCursor(QTextCursor::Start);
    help.findChild<QCheckBox*>()->setChecked(true);
    help.onFindNext();
    QVERIFY(!browser->textCursor().hasSelection());
    help.findChild<QCheckBox*>()->setChecked(false);
    help.onFindNext();
    QCOMPARE(browser->textCursor().selectedText(), QStringLiteral("Getting"));

    field->setText(QStringLiteral("started"));
    browser->moveCursor(QTextCursor::End);
    help.onFindPrevious();
    QCOMPARE(browser->textCursor().selectedText(), QStringLiteral("started"));
    QVERIFY(browser->textCursor().position() >= first);
    help.onFindWidgetHide();
    QVERIFY(!field->isVisible());
}

void tst_Help::zoomAndOriginalSize()
{
    Help help(collection);
    HelpBrowser* browser = browserOf(help);
    const QFont initial = browser->font();
    help.onZoomIn();
    help.onZoomIn();
    help.onZoomIn();
    QCOMPARE(browser->font().pointSize(), initial.pointSize() + 6);
    help.onZoomOut();
    QCOMPARE(browser->font().pointSize(), initial.pointSize() + 4);
    help.onOriginalFont();
    QCOMPARE(browser->font(), initial);
}

void tst_Help::statusOfIndexingLeavesOtherMessages()
{
    Help help(collection);
    auto* status = help.findChild<QStatusBar*>();
    help.onIndexingStarted();
    QCOMPARE(status->currentMessage(), QStringLiteral("indexing started"));
    help.onIndexingFinished();
    QCOMPARE(status->currentMessage(), QString());
    help.onIndexingStarted();
    emit browserOf(help)->highlighted(QUrl(QStringLiteral("qthelp://quorlin.manager.en/doc/blocked.html")));
    help.onIndexingFinished();
    QCOMPARE(status->currentMessage(), QStringLiteral("qthelp://quorlin.manager.en/doc/blocked.html"));
}

void tst_Help::pageView()
{
    QHelpEngine engine(collection);
    QVERIFY(engine.setupData());
    RecordingBrowser browser(&engine);
    const QUrl start(QStringLiteral("qthelp://quorlin.manager.en/doc/index.html"));
    browser.setSource(start);
    QVERIFY(browser.toPlainText().contains(QStringLiteral("Getting started")));

    browser.onAnchorClicked(QUrl(QStringLiteral("https://example.org/firmware")));
    QCOMPARE(browser.opened, QList<QUrl>{QUrl(QStringLiteral("https://example.org/firmware"))});
    QCOMPARE(browser.source(), start);

    browser.onAnchorClicked(QUrl(QStringLiteral("blocked.html")));  // relative: inside the manual
    QCOMPARE(browser.source().fileName(), QStringLiteral("blocked.html"));
    QCOMPARE(browser.opened.size(), 1);

    const QUrl missing(QStringLiteral("qthelp://quorlin.manager.en/doc/<missing>.html"));
    browser.onAnchorClicked(missing);
    QCOMPARE(browser.opened.size(), 1);
    QVERIFY2(browser.toPlainText().startsWith(QStringLiteral("Page not found")), qPrintable(browser.toPlainText().left(200)));
    QVERIFY(browser.toPlainText().contains(missing.toString()));
    QCOMPARE(browser.document()->firstBlock().blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
}

void tst_Help::missingOrBrokenCollection()
{
    Help missing(directory.filePath(QStringLiteral("no/such/folder/help.qhc")));
    QVERIFY(!missing.valid());
    QVERIFY2(missing.lastError().startsWith(QStringLiteral("Failed to setup help data: ")), qPrintable(missing.lastError()));

    const QString broken = directory.filePath(QStringLiteral("broken.qhc"));
    QFile file(broken);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, 'x'));
    file.close();
    Help help(broken);
    QVERIFY(!help.valid());
    QVERIFY(help.lastError().startsWith(QStringLiteral("Failed to setup help data: ")));
}

void tst_Help::mainWindowOpensHelpOnce()
{
    HelpMainWindow window;
    QAction* contents = window.child<QAction>("actionTable_of_Contents");
    QVERIFY(contents->isEnabled());

    window.collection = directory.filePath(QStringLiteral("missing.qhc"));
    contents->trigger();
    QCOMPARE(window.errors, QStringList{QStringLiteral("Help files not found")});
    QVERIFY(!window.help());

    const QString broken = directory.filePath(QStringLiteral("broken-for-window.qhc"));
    QFile file(broken);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, 'x'));
    file.close();
    window.collection = broken;
    contents->trigger();
    QCOMPARE(window.errors.size(), 2);
    QVERIFY(window.errors.last().startsWith(QStringLiteral("Failed to setup help data: ")));
    QVERIFY(!window.help());

    window.collection = collection;  // each call tries again
    contents->trigger();
    QCOMPARE(window.errors.size(), 2);
    QVERIFY(window.help());
    QVERIFY(window.help()->isVisible());
    Help* first = window.help();
    first->hide();
    window.showHelpForKeyword(QStringLiteral("Quorlin_manager::firmware"));
    QCOMPARE(window.help(), first);
    QVERIFY(first->isVisible());
    QCOMPARE(page(*first), QStringLiteral("upkeep.html"));
}

QTEST_MAIN(tst_Help)
#include "tst_Help.moc"
