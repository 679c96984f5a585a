// The help window on the manual built with the program: the start page, keywords, the
// full-text search, find in page, zoom, the page view's links, and the main window's way
// to it when the collection is there, missing or broken.
#include <QCheckBox>
#include <QFile>
#include <QHelpEngine>
#include <QHelpLink>
#include <QHelpSearchEngine>
#include <QHelpSearchQueryWidget>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QtTest>

#include "TestMainWindow.h"
#include "app/Help.h"
#include "app/HelpBrowser.h"
#include "app/HelpKey.h"
#include "keystores/SynchrKeyAddingDialog.h"
#include "pin/PinDialog.h"

namespace {

// The manual, copied: the engine writes its search index beside the collection.
QString copyOfManual(const QTemporaryDir& directory, const QString& language = QStringLiteral("en"))
{
    // QUORLIN_HELP_DIR is a string literal set by the build; it is joined with the slash at
    // compile time.
    const QString source = QStringLiteral(QUORLIN_HELP_DIR "/") + language;
    // Both files are needed, the collection and the compressed manual. QFile::copy() never
    // overwrites, so a second copy into the same directory fails and gives an empty string.
    for (const char* name : {"help.qhc", "quorlin-manager.qch"})
        if (!QFile::copy(source + QLatin1Char('/') + QLatin1String(name), directory.filePath(QLatin1String(name))))
            return QString();
    return directory.filePath(QStringLiteral("help.qhc"));
}

HelpBrowser* browserOf(Help& help)
{
    return help.findChild<HelpBrowser*>();
}
QString page(Help& help)
{
    return browserOf(help)->source().fileName();
}

// Collects the addresses meant for an outside program instead of opening them, so a test can
// follow a web link without starting a browser.
class RecordingBrowser : public HelpBrowser {
public:
    using HelpBrowser::HelpBrowser;
    QList<QUrl> opened;

protected:
    void openExternally(const QUrl& url) override { opened << url; }
};

// Lets a test choose the collection file before each request for help, and exposes the help
// window, which is null until one has been opened.
class HelpMainWindow : public TestMainWindow {
public:
    QString collection;
    Help* help() const { return helpWindow; }

protected:
    QString helpCollectionFile() const override { return collection; }
};

}  // namespace

// The tests share one copy of the English manual; those that need a given language make their own.
// Data functions supply the rows for the test of the same name.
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
    void everyWindowKeywordHasAPage_data();
    void everyWindowKeywordHasAPage();
    void helpKeyOpensThePageOfTheFocusedWindow();
    void manualNamesOnlyWhatItHas_data();
    void manualNamesOnlyWhatItHas();

private:
    // Lives as long as the test object, so the copied manual stays in place across the tests and
    // is removed at the end.
    QTemporaryDir directory;
    QString collection;
};

void tst_Help::initTestCase()
{
    // When a check here fails, Qt Test runs none of the other tests, so they can rely on the
    // collection being there.
    QVERIFY(directory.isValid());
    collection = copyOfManual(directory);
    QVERIFY2(!collection.isEmpty(), "the manual was not built");
}

void tst_Help::opensAtTheStartPage_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("heading");
    QTest::newRow("en") << "en"
                        << "Getting started";
    QTest::newRow("ru") << "ru"
                        << "Начало работы";
}

void tst_Help::opensAtTheStartPage()
{
    QFETCH(QString, language);
    QFETCH(QString, heading);
    // Each language needs its own directory because the files have the same names. Declared before
    // help, so the window is destroyed, and lets go of the files, before the directory is removed.
    QTemporaryDir own;
    Help help(copyOfManual(own, language));
    QVERIFY2(help.valid(), qPrintable(help.lastError()));
    QCOMPARE(help.windowTitle(), QStringLiteral("Quorlin_manager help"));
    QCOMPARE(browserOf(help)->source().scheme(), QStringLiteral("qthelp"));
    QCOMPARE(page(help), QStringLiteral("index.html"));
    QVERIFY(browserOf(help)->toPlainText().contains(heading));
    // The page's pictures come from the collection too.
    QVERIFY(!browserOf(help)
                 ->loadResource(QTextDocument::ImageResource, QUrl(QStringLiteral("images/main-window.png")))
                 .toByteArray()
                 .startsWith("<h1"));
}

void tst_Help::keywordShowsItsPage_data()
{
    QTest::addColumn<QString>("keyword");
    QTest::addColumn<QString>("page");
    // The rows cover both kinds of keyword: words listed in the manual's index, and the
    // identifiers with "::" that the program's windows use.
    QTest::newRow("index entry") << "event log"
                                 << "upkeep.html";
    QTest::newRow("identifier") << "Quorlin_manager::blocked"
                                << "blocked.html";
    QTest::newRow("identifier, anchor") << "Quorlin_manager::read_only"
                                        << "disks.html";
    // Expects the page that the test opens first, because an unknown keyword must not change it.
    QTest::newRow("unknown: stays") << "no such keyword"
                                    << "containers.html";
}

void tst_Help::keywordShowsItsPage()
{
    QFETCH(QString, keyword);
    QFETCH(QString, page);
    Help help(collection);
    // Starts from a page that none of the known keywords leads to, so that a change of page can be
    // seen and the unknown keyword has a page to stay on.
    help.showHelpForKeyword(QStringLiteral("container formats"));
    // The leading :: is needed because the fetched variable named page hides the helper function.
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
    // Gives the index time to be built: up to 40 searches with a pause of 250 ms after each empty
    // one, ending at the first that finds something.
    for (int attempt = 0; attempt < 40 && pages.isEmpty(); ++attempt) {
        finished.clear();
        // Raises the query widget's own signal, as its search button does, so the connection from
        // the widget to the engine is tested as well.
        emit query->search();
        QVERIFY(finished.wait(5000));
        for (const QHelpSearchResult& result : engine->searchResults(0, engine->searchResultCount()))
            pages << result.url().fileName();
        if (pages.isEmpty())
            QTest::qWait(250);
    }
    QVERIFY2(pages.contains(QStringLiteral("initialization.html")), qPrintable(pages.join(' ')));
    QVERIFY(pages.contains(QStringLiteral("blocked.html")));
    // A page without the word must be left out; otherwise a search that returned every page would
    // pass.
    QVERIFY(!pages.contains(QStringLiteral("containers.html")));
}

void tst_Help::findInPage()
{
    Help help(collection);
    // A child of a hidden window never counts as visible, so without this the isVisible() checks
    // below could not tell the find field's two states apart.
    help.show();
    HelpBrowser* browser = browserOf(help);
    auto* field = help.findChild<QLineEdit*>();
    QVERIFY(!field->isVisible());
    help.onFindWidgetShow();
    QVERIFY(field->isVisible());

    QTest::keyClicks(field, QStringLiteral("started"));
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(browser->textCursor().selectedText(), QStringLiteral("started"));
    // The end of the first match, kept to compare with the backward search below.
    const int first = browser->textCursor().position();

    // Case-sensitive: "Getting" is there, "getting" is not; a miss moves nothing.
    field->setText(QStringLiteral("getting"));
    // Puts the cursor at the top and drops the earlier selection, so the check for no selection
    // really tells a miss.
    browser->moveCursor(QTextCursor::Start);
    help.findChild<QCheckBox*>()->setChecked(true);
    help.onFindNext();
    QVERIFY(!browser->textCursor().hasSelection());
    help.findChild<QCheckBox*>()->setChecked(false);
    help.onFindNext();
    // Without case sensitivity the same lower-case text finds the capitalized word, and the
    // selection shows the page's spelling.
    QCOMPARE(browser->textCursor().selectedText(), QStringLiteral("Getting"));

    field->setText(QStringLiteral("started"));
    // Searching backwards from the end reaches the last match, which can be the first one again
    // but cannot lie before it.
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
    // Each step changes the size by 2 points: three steps in give +6, and one step out leaves +4.
    QCOMPARE(browser->font().pointSize(), initial.pointSize() + 6);
    help.onZoomOut();
    QCOMPARE(browser->font().pointSize(), initial.pointSize() + 4);
    help.onOriginalFont();
    // Compares the whole font, not just its size, so nothing else may be left changed by the
    // zooming.
    QCOMPARE(browser->font(), initial);
}

void tst_Help::statusOfIndexingLeavesOtherMessages()
{
    Help help(collection);
    auto* status = help.findChild<QStatusBar*>();
    // The slots are called directly, so the test does not depend on when the engine really starts
    // or ends its indexing.
    help.onIndexingStarted();
    QCOMPARE(status->currentMessage(), QStringLiteral("indexing started"));
    help.onIndexingFinished();
    QCOMPARE(status->currentMessage(), QString());
    help.onIndexingStarted();
    // Stands for the mouse over a link: its address replaces the indexing message, and the end of
    // indexing must then leave it there.
    emit browserOf(help)->highlighted(QUrl(QStringLiteral("qthelp://quorlin.manager.en/doc/blocked.html")));
    help.onIndexingFinished();
    QCOMPARE(status->currentMessage(), QStringLiteral("qthelp://quorlin.manager.en/doc/blocked.html"));
}

void tst_Help::pageView()
{
    // Declared before the browser, which keeps using it to load pages, so it is destroyed after
    // it.
    QHelpEngine engine(collection);
    QVERIFY(engine.setupData());
    RecordingBrowser browser(&engine);
    const QUrl start(QStringLiteral("qthelp://quorlin.manager.en/doc/index.html"));
    browser.setSource(start);
    QVERIFY(browser.toPlainText().contains(QStringLiteral("Getting started")));

    // A web address goes to openExternally(), and the page shown stays the same.
    browser.onAnchorClicked(QUrl(QStringLiteral("https://example.org/firmware")));
    QCOMPARE(browser.opened, QList<QUrl>{QUrl(QStringLiteral("https://example.org/firmware"))});
    QCOMPARE(browser.source(), start);

    browser.onAnchorClicked(QUrl(QStringLiteral("blocked.html")));  // relative: inside the manual
    QCOMPARE(browser.source().fileName(), QStringLiteral("blocked.html"));
    QCOMPARE(browser.opened.size(), 1);

    const QUrl missing(QStringLiteral("qthelp://quorlin.manager.en/doc/<missing>.html"));
    browser.onAnchorClicked(missing);
    // Still one entry: an address of the manual is not passed outside, even when its page does not
    // exist.
    QCOMPARE(browser.opened.size(), 1);
    QVERIFY2(browser.toPlainText().startsWith(QStringLiteral("Page not found")),
             qPrintable(browser.toPlainText().left(200)));
    QVERIFY(browser.toPlainText().contains(missing.toString()));
    // The mask drops the vertical flags, so only the horizontal alignment of the heading is
    // compared.
    QCOMPARE(browser.document()->firstBlock().blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
}

void tst_Help::missingOrBrokenCollection()
{
    Help missing(directory.filePath(QStringLiteral("no/such/folder/help.qhc")));
    QVERIFY(!missing.valid());
    QVERIFY2(missing.lastError().startsWith(QStringLiteral("Failed to setup help data: ")),
             qPrintable(missing.lastError()));

    const QString broken = directory.filePath(QStringLiteral("broken.qhc"));
    QFile file(broken);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The file exists but is no database, unlike the missing path above. Both must leave an object
    // that can be asked for valid() and lastError().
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

    // The same action is tried with a missing, a broken and a good collection in turn; the growing
    // error list shows what each attempt added.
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
    // A window whose set-up failed is not kept, so the next trigger starts afresh instead of
    // showing an empty one.
    QVERIFY(!window.help());

    window.collection = collection;  // each call tries again
    contents->trigger();
    QCOMPARE(window.errors.size(), 2);
    QVERIFY(window.help());
    QVERIFY(window.help()->isVisible());
    Help* first = window.help();
    first->hide();
    window.showHelpForKeyword(QStringLiteral("Quorlin_manager::firmware"));
    // The hidden window is shown again and reused; a second one would have another address.
    QCOMPARE(window.help(), first);
    QVERIFY(first->isVisible());
    QCOMPARE(page(*first), QStringLiteral("upkeep.html"));
}

void tst_Help::everyWindowKeywordHasAPage_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("keyword");
    // One row per language and keyword. The list comes from HelpKey, so a keyword added there is
    // tested without a change here.
    for (const char* language : {"en", "ru"})
        for (const QString& keyword : HelpKey::keywords())
            QTest::newRow(qPrintable(QStringLiteral("%1 %2").arg(QLatin1String(language), keyword)))
                << QString::fromLatin1(language) << keyword;
}

// Each window's F1 keyword leads to a page of both manuals, and to its anchor there.
void tst_Help::everyWindowKeywordHasAPage()
{
    QFETCH(QString, language);
    QFETCH(QString, keyword);
    QTemporaryDir own;
    // The core engine is enough to look up identifiers and read pages; no search or window is
    // needed.
    QHelpEngineCore engine(copyOfManual(own, language));
    QVERIFY(engine.setupData());
    const QList<QHelpLink> links = engine.documentsForIdentifier(keyword);
    QVERIFY2(!links.isEmpty(), qPrintable(keyword));
    const QUrl url = links.first().url;
    const QByteArray pageData = engine.fileData(url);
    QVERIFY2(!pageData.isEmpty(), qPrintable(url.toString()));
    // For a link ending in #synchro, the page's source must contain name="synchro"; otherwise the
    // page would open at its top.
    if (url.hasFragment())
        QVERIFY2(pageData.contains("name=\"" + url.fragment().toUtf8() + '"'), qPrintable(url.toString()));
}

void tst_Help::helpKeyOpensThePageOfTheFocusedWindow()
{
    HelpMainWindow window;
    window.collection = collection;
    window.show();
    // F1 is answered for the focused window, so each window is made active, and waited for, before
    // the key is sent.
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(&window, Qt::Key_F1);
    QVERIFY(window.help());
    QTRY_VERIFY(window.help()->isVisible());
    QCOMPARE(page(*window.help()), QStringLiteral("main-window.html"));

    NS_SynchroKeyManager::SynchrKeyAddingDialog adding(&window);
    adding.show();
    QApplication::setActiveWindow(&adding);
    QVERIFY(QTest::qWaitForWindowActive(&adding));
    // Sent to the widget that has the focus, as a real key press would be, so it has to find its
    // way from there up to the dialog's keyword.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F1);
    QCOMPARE(page(*window.help()), QStringLiteral("key-stores.html"));
    QCOMPARE(browserOf(*window.help())->source().fragment(), QStringLiteral("synchro"));
    adding.hide();

    // A modal dialog blocks the other windows: the manual opened from it is its window
    // while it is open, and the main window's again afterwards.
    NS_PinDialog::PinDialog dialog(QStringLiteral("Travel"), NS_PinDialog::UserPINEnter, 4);
    QWidget* parentWhileOpen = nullptr;
    // exec() blocks until the dialog closes, so the steps inside it are queued first and run once
    // its event loop starts.
    QTimer::singleShot(0, &dialog, [&] {
        QApplication::setActiveWindow(&dialog);
        if (QTest::qWaitForWindowActive(&dialog))
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_F1);
        // Only recorded here and compared after exec(): a failing QVERIFY would return from the
        // lambda before reject(), and the dialog would never close.
        parentWhileOpen = window.help() ? window.help()->parentWidget() : nullptr;
        dialog.reject();
    });
    dialog.exec();
    QCOMPARE(parentWhileOpen, &dialog);
    QCOMPARE(page(*window.help()), QStringLiteral("pin-entry.html"));
    // Had the help window stayed a child of the dialog, it would be deleted together with it at
    // the end of this test.
    QCOMPARE(window.help()->parentWidget(), nullptr);
    QVERIFY(window.help()->isVisible());
}

void tst_Help::manualNamesOnlyWhatItHas_data()
{
    QTest::addColumn<QString>("language");
    QTest::newRow("en") << "en";
    QTest::newRow("ru") << "ru";
}

// Every picture and link of the manual is in it, every anchor linked to exists, and the
// index lists words, not the program's internal keywords.
void tst_Help::manualNamesOnlyWhatItHas()
{
    QFETCH(QString, language);
    QTemporaryDir own;
    QHelpEngineCore engine(copyOfManual(own, language));
    QVERIFY(engine.setupData());
    // value(0) gives an empty string when no manual is registered, which the next check catches.
    const QString space = engine.registeredDocumentations().value(0);
    QVERIFY(!space.isEmpty());
    const QUrl base(QStringLiteral("qthelp://%1/doc/").arg(space));
    const QList<QUrl> pages = engine.files(space, QString(), QStringLiteral("html"));
    // Keeps the loop below from passing with nothing to look at.
    QVERIFY(pages.size() >= 10);
    // Captures the quoted value alone: src="images/main-window.png" gives images/main-window.png.
    const QRegularExpression reference(QStringLiteral("(?:src|href)=\"([^\"]+)\""));
    for (const QUrl& pageUrl : pages) {
        const QString text = QString::fromUtf8(engine.fileData(pageUrl));
        for (auto match = reference.globalMatch(text); match.hasNext();) {
            // Resolved as a browser would: a relative blocked.html becomes a qthelp address beside
            // the page, while a full web address keeps its own scheme and is skipped.
            const QUrl target = pageUrl.resolved(QUrl(match.next().captured(1)));
            if (target.scheme() != QLatin1String("qthelp"))
                continue;
            // The file is looked up without the anchor, while target keeps it for the check below
            // and for the messages.
            QUrl file = target;
            file.setFragment(QString());
            const QByteArray data = engine.fileData(file);
            QVERIFY2(!data.isEmpty(), qPrintable(pageUrl.fileName() + QStringLiteral(" names ") + target.toString()));
            if (target.hasFragment())
                QVERIFY2(data.contains("name=\"" + target.fragment().toUtf8() + '"'), qPrintable(target.toString()));
        }
    }
    // Looks at the first bytes of the PNG signature, so some other data stored under the picture's
    // name does not pass.
    QVERIFY(engine.fileData(base.resolved(QUrl(QStringLiteral("images/main-window.png")))).startsWith("\x89PNG"));

    // The project file is read as plain text from the source folder, because the entries are
    // checked as they were written there.
    QFile project(QStringLiteral(QUORLIN_HELP_SOURCE_DIR "/%1/quorlin-manager.qhp").arg(language));
    QVERIFY(project.open(QIODevice::ReadOnly));
    const QString description = QString::fromUtf8(project.readAll());
    // Expects name before ref inside one tag; other attributes may stand between them. The first
    // capture is the visible entry, the second the page it leads to.
    const QRegularExpression keyword(QStringLiteral("<keyword name=\"([^\"]+)\"[^>]*ref=\"([^\"]+)\""));
    int keywords = 0;
    for (auto match = keyword.globalMatch(description); match.hasNext(); ++keywords) {
        const auto entry = match.next();
        // Identifiers belong to the windows' F1 help; a reader of the index should not meet one as
        // an entry.
        QVERIFY2(!entry.captured(1).contains(QStringLiteral("::")), qPrintable(entry.captured(1)));
        QUrl target = base.resolved(QUrl(entry.captured(2)));
        const QString fragment = target.fragment();
        target.setFragment(QString());
        const QByteArray data = engine.fileData(target);
        QVERIFY2(!data.isEmpty(), qPrintable(entry.captured(2)));
        if (!fragment.isEmpty())
            QVERIFY2(data.contains("name=\"" + fragment.toUtf8() + '"'), qPrintable(entry.captured(2)));
    }
    // Shows that the expression really matched the entries; with no match the loop would check
    // nothing and still pass.
    QVERIFY(keywords > 20);
}

QTEST_MAIN(tst_Help)
#include "tst_Help.moc"
