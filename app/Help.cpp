/*
 * Shows a help collection with contents, index and search tabs beside a page browser. The
 * constructor first makes a writable copy of the collection, builds the engines on it, connects
 * their signals to the window, and sets up the engine's data last; a failure is kept as text and
 * the window still stands. Links from the three tabs end in one slot that hands the URL to the
 * browser. A search goes from the query widget to the search engine and comes back through its
 * signals, which also drive the status bar.
 */
#include "app/Help.h"

#include <QAction>
#include <QCheckBox>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHelpContentModel>
#include <QHelpContentWidget>
#include <QHelpEngine>
#include <QHelpIndexWidget>
#include <QHelpLink>
#include <QHelpSearchEngine>
#include <QHelpSearchQueryWidget>
#include <QHelpSearchResultWidget>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStandardPaths>
#include <QStatusBar>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>

#include "app/HelpBrowser.h"
#include "pin/WindowPlacement.h"

const QString Help::startKeyword = QStringLiteral("Quorlin_manager::main");

namespace {
constexpr int kZoomStep = 2;
// A temporary folder that goes with the object owning it.
struct TemporaryFolder : QObject {
    // QTemporaryDir deletes the folder on disk in its destructor, so the QObject parent decides
    // when that happens.
    QTemporaryDir folder;
};

QIcon icon(const char* name)
{
    return QIcon(QStringLiteral(":/images/icons/") + QLatin1String(name));
}
}  // namespace

// The help engine writes into its collection and keeps the full-text index beside it.
// The manual as installed (or built) is never written, whoever runs the program: the
// engine works on a copy of the collection and its documentation files in the user's
// cache folder, made again when the manual is newer. Each manual has a folder of
// its own there, named after its path. When the cache cannot take the copy, a temporary
// folder that lives as long as the window does.
QString Help::writableCollection(const QString& collectionFile)
{
    const QFileInfo info(collectionFile);
    if (!info.isFile())
        return QString();
    const QString source = info.absoluteFilePath();
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    // Sixteen hex digits, the first 8 bytes of the hash. Two manuals that both lie in a folder
    // named doc get doc- with different digits, so neither overwrites the other's copy.
    const QString id = QString::fromLatin1(
        QCryptographicHash::hash(QFile::encodeName(source), QCryptographicHash::Sha256).toHex().left(16));
    if (!cache.isEmpty()) {
        const QString folder = cache + QStringLiteral("/help/") + info.absoluteDir().dirName() + QLatin1Char('-') + id;
        const QString copy = copyOfCollection(source, folder);
        if (!copy.isEmpty())
            return copy;
    }
    // Has no parent yet: on success the constructor gives it one once the search engine exists, on
    // failure it is deleted below.
    auto* keeper = new TemporaryFolder;
    if (keeper->folder.isValid()) {
        const QString copy = copyOfCollection(source, keeper->folder.path());
        if (!copy.isEmpty()) {
            temporaryFolder = keeper;
            return copy;
        }
    }
    delete keeper;
    return QString();
}

// Copies the collection and its documentation files (the other files of its folder) into
// `folder`, unless they are there already and as new; the copied collection's path, or an
// empty text. The original is only read as a file: no engine opens it.
QString Help::copyOfCollection(const QString& source, const QString& folder)
{
    const QFileInfo info(source);
    const QString copy = folder + QLatin1Char('/') + info.fileName();
    const QFileInfoList files = info.absoluteDir().entryInfoList(QDir::Files);
    // Stays true if the copied collection is there and each source file has a copy of the same
    // size that is not older. A source file of the same size but saved an hour after its copy
    // makes the whole folder be copied again; extra files in the folder do not count.
    bool current = QFileInfo(copy).isFile();
    for (const QFileInfo& file : files) {
        const QFileInfo copied(folder + QLatin1Char('/') + file.fileName());
        if (!copied.isFile() || copied.size() != file.size() || copied.lastModified() < file.lastModified())
            current = false;
    }
    if (current)
        return copy;
    if (!QDir().mkpath(folder))
        return QString();
    // A search index of the former copy would be stale.
    QDir(folder + QStringLiteral("/.") + info.completeBaseName()).removeRecursively();
    for (const QFileInfo& file : files) {
        const QString target = folder + QLatin1Char('/') + file.fileName();
        // QFile::copy does not overwrite, so the old file has to go first.
        QFile::remove(target);
        // The copy takes over the source's permissions. An installed manual may be read-only, and
        // the engine must write to its collection, so the owner gets read and write access.
        if (!QFile::copy(file.absoluteFilePath(), target)
            || !QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
            // Without the collection file the next call finds the folder not current and copies
            // again, so a half-made copy is not taken for a full one.
            QFile::remove(copy);
            return QString();
        }
    }
    return copy;
}

// The order matters: the working copy before the engine that opens it, the browser before
// createActions, which connects to it, and the connections before setupData, whose signals they
// wait for.
Help::Help(const QString& collectionFile, QWidget* parent) : QWidget(parent)
{
    helpToolBar = new QToolBar(this);
    helpToolBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    helpStatusBar = new QStatusBar(this);
    helpStatusBar->setSizeGripEnabled(false);
    helpStatusBar->setFixedHeight(helpStatusBar->fontMetrics().height() + 8);

    const QString workingCollection = writableCollection(collectionFile);
    // Made even for an empty path, because the tabs and the browser below are built on it;
    // setupData is then not called.
    helpEngine = new QHelpEngine(workingCollection, this);
    indexWidget = helpEngine->indexWidget();
    contentWidget = helpEngine->contentWidget();
    connect(indexWidget, &QHelpIndexWidget::documentActivated, this,
            [this](const QHelpLink& document, const QString& keyword) { showActivatedLink(document.url, keyword); });
    connect(indexWidget, &QHelpIndexWidget::documentsActivated, this,
            [this](const QList<QHelpLink>& documents, const QString& keyword) {
                if (!documents.isEmpty())
                    showActivatedLink(documents.first().url, keyword);
            });
    // The manual is short: its whole table of contents is shown at once.
    connect(helpEngine->contentModel(), &QHelpContentModel::contentsCreated, contentWidget,
            [this] { contentWidget->expandAll(); });
    connect(contentWidget, &QHelpContentWidget::linkActivated, this, qOverload<const QUrl&>(&Help::showActivatedLink));

    searchEngine = new QHelpSearchEngine(helpEngine, this);
    // Removed after the engines, which work in it until their end.
    if (temporaryFolder)
        temporaryFolder->setParent(searchEngine);
    queryWidget = searchEngine->queryWidget();
    resultWidget = searchEngine->resultWidget();
    auto* searchPage = new QWidget(this);
    auto* searchLayout = new QVBoxLayout(searchPage);
    searchLayout->addWidget(queryWidget);
    searchLayout->addWidget(resultWidget);
    connect(searchEngine, &QHelpSearchEngine::indexingStarted, this, &Help::onIndexingStarted);
    connect(searchEngine, &QHelpSearchEngine::indexingFinished, this, &Help::onIndexingFinished);
    connect(searchEngine, &QHelpSearchEngine::searchingStarted, this, &Help::onSearchingStarted);
    connect(searchEngine, &QHelpSearchEngine::searchingFinished, this, &Help::onSearchingFinished);
    connect(searchEngine, &QHelpSearchEngine::searchingFinished, this, &Help::showSearchingResults);
    connect(queryWidget, &QHelpSearchQueryWidget::search, this, &Help::onSearch);
    connect(resultWidget, &QHelpSearchResultWidget::requestShowLink, this,
            qOverload<const QUrl&>(&Help::showActivatedLink));

    tabWidget = new QTabWidget(this);
    tabWidget->addTab(contentWidget, tr("Table of contents"));
    tabWidget->addTab(indexWidget, tr("Index"));
    tabWidget->addTab(searchPage, tr("Search"));

    browser = new HelpBrowser(helpEngine, this);
    // Taken before any zoom, for onOriginalFont to go back to.
    initialFont = browser->font();

    findBar = new QWidget(this);
    auto* findLayout = new QHBoxLayout(findBar);
    findLayout->setContentsMargins(0, 0, 0, 0);
    findCloseButton = new QPushButton(icon("close.png"), QString(), findBar);
    findCloseButton->setAccessibleName(tr("Close the find bar"));
    findLineEdit = new QLineEdit(findBar);
    findLineEdit->setAccessibleName(tr("Find"));
    findPreviousButton = new QPushButton(icon("previous_icon.png"), tr(" Previous"), findBar);
    findNextButton = new QPushButton(icon("next_icon.png"), tr(" Next"), findBar);
    caseSensitiveCheckBox = new QCheckBox(tr("case sensitive"), findBar);
    for (QPushButton* button : {findCloseButton, findPreviousButton, findNextButton}) {
        button->setFlat(true);
        button->installEventFilter(this);
    }
    findLayout->addWidget(findCloseButton);
    findLayout->addWidget(findLineEdit, 1);
    findLayout->addWidget(findPreviousButton);
    findLayout->addWidget(findNextButton);
    findLayout->addWidget(caseSensitiveCheckBox);

    auto* browserPage = new QWidget(this);
    auto* browserLayout = new QVBoxLayout(browserPage);
    browserLayout->setContentsMargins(0, 0, 0, 0);
    browserLayout->addWidget(browser);
    browserLayout->addWidget(findBar);

    createActions();

    connect(findCloseButton, &QPushButton::clicked, this, &Help::onFindWidgetHide);
    connect(findPreviousButton, &QPushButton::clicked, this, &Help::onFindPrevious);
    connect(findNextButton, &QPushButton::clicked, this, &Help::onFindNext);
    connect(findLineEdit, &QLineEdit::returnPressed, this, &Help::onFindNext);
    auto* hideFind = new QAction(findBar);
    hideFind->setShortcut(Qt::Key_Escape);
    // Escape closes the bar only while the focus is in it or its children; elsewhere in the window
    // the key keeps its usual meaning.
    hideFind->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(hideFind, &QAction::triggered, this, &Help::onFindWidgetHide);
    findBar->addAction(hideFind);

    auto* splitter = new QSplitter(Qt::Horizontal, this);
    splitter->addWidget(tabWidget);
    splitter->addWidget(browserPage);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 3);
    splitter->setChildrenCollapsible(false);
    // All three tabs stay in sight, whatever the language's words for them: a tab bar
    // that scrolls hides the first tab while the last is open.
    tabWidget->tabBar()->setUsesScrollButtons(false);
    // The room all tabs need plus the frame on both sides: a tab bar of 310 pixels with a frame of
    // 2 gives 314.
    const int tabsWidth =
        tabWidget->tabBar()->sizeHint().width() + 2 * tabWidget->style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
    tabWidget->setMinimumWidth(tabsWidth);
    // Starts the left side at 260 pixels or, if the tabs need more, at their width: 314 in that
    // example, 260 for tabs of 200.
    splitter->setSizes({std::max(260, tabsWidth), 640});

    auto* layout = new QVBoxLayout(this);
    layout->setMenuBar(helpToolBar);
    layout->addWidget(splitter);
    layout->addWidget(helpStatusBar);

    setWindowTitle(tr("Quorlin_manager help"));
    findBar->hide();
    setMinimumSize(400, 300);
    resize(900, 640);
    WindowPlacement::keepOnScreen(this);

    // Causes are told apart from the outside in: no manual, no place for its copy, then an error
    // from the engine itself. The start page is opened only after setup, since the keyword lookup
    // needs the collection's data.
    if (!QFileInfo(collectionFile).isFile())
        lastErrorText = tr("Failed to setup help data: %1").arg(tr("%1 not found").arg(collectionFile));
    else if (workingCollection.isEmpty())
        lastErrorText = tr("Failed to setup help data: %1").arg(tr("no folder to keep the search index in"));
    else if (helpEngine->setupData())
        showHelpForKeyword(startKeyword);
    else
        lastErrorText = tr("Failed to setup help data: %1").arg(helpEngine->error());
}

Help::~Help() = default;

// Needs the tool bar and the browser to exist. Backward, Forward and Copy start disabled and
// follow the browser's signals, so they become usable when it reports history or something to
// copy.
void Help::createActions()
{
    backwardAction = helpToolBar->addAction(icon("backward_icon.png"), tr("Backward"));
    backwardAction->setShortcut(QKeySequence::Back);
    backwardAction->setEnabled(false);
    connect(backwardAction, &QAction::triggered, browser, &HelpBrowser::backward);
    forwardAction = helpToolBar->addAction(icon("forward_icon.png"), tr("Forward"));
    forwardAction->setShortcut(QKeySequence::Forward);
    forwardAction->setEnabled(false);
    connect(forwardAction, &QAction::triggered, browser, &HelpBrowser::forward);
    homeAction = helpToolBar->addAction(icon("home_icon.png"), tr("Home"));
    connect(homeAction, &QAction::triggered, browser, &HelpBrowser::home);
    helpToolBar->addSeparator();
    copyAction = helpToolBar->addAction(icon("copy_icon.png"), tr("Copy"));
    copyAction->setShortcut(QKeySequence::Copy);
    copyAction->setStatusTip(tr("Copy the current selection's contents to the clipboard"));
    copyAction->setEnabled(false);
    connect(copyAction, &QAction::triggered, browser, &HelpBrowser::copy);
    findAction = helpToolBar->addAction(icon("find_icon.png"), tr("Find"));
    findAction->setShortcut(QKeySequence::Find);
    findAction->setStatusTip(tr("Find text in the current document"));
    connect(findAction, &QAction::triggered, this, &Help::onFindWidgetShow);
    helpToolBar->addSeparator();
    zoomInAction = helpToolBar->addAction(icon("zoom_in_icon.png"), tr("Zoom in"));
    zoomInAction->setShortcut(QKeySequence::ZoomIn);
    zoomInAction->setStatusTip(tr("Zoom in text size"));
    connect(zoomInAction, &QAction::triggered, this, &Help::onZoomIn);
    zoomOutAction = helpToolBar->addAction(icon("zoom_out_icon.png"), tr("Zoom out"));
    zoomOutAction->setShortcut(QKeySequence::ZoomOut);
    zoomOutAction->setStatusTip(tr("Zoom out text size"));
    connect(zoomOutAction, &QAction::triggered, this, &Help::onZoomOut);
    normalSizeAction = helpToolBar->addAction(icon("zoom_original_icon.png"), tr("Original size"));
    normalSizeAction->setStatusTip(tr("Reset text size"));
    connect(normalSizeAction, &QAction::triggered, this, &Help::onOriginalFont);

    // Status tips go to this window's own status bar, not to a main window's.
    for (QAction* action : helpToolBar->actions())
        connect(action, &QAction::hovered, this, [this, action] {
            // Separators and actions without a tip, such as Home, leave the bar as it is; a tip
            // goes after 3 seconds.
            if (!action->statusTip().isEmpty())
                helpStatusBar->showMessage(action->statusTip(), 3000);
        });

    connect(browser, &HelpBrowser::backwardAvailable, backwardAction, &QAction::setEnabled);
    connect(browser, &HelpBrowser::forwardAvailable, forwardAction, &QAction::setEnabled);
    connect(browser, &HelpBrowser::copyAvailable, copyAction, &QAction::setEnabled);
    // An empty URL becomes an empty message and so clears the link shown before.
    connect(browser, qOverload<const QUrl&>(&HelpBrowser::highlighted), this,
            [this](const QUrl& link) { helpStatusBar->showMessage(link.toString()); });
}

// Looks the word up as a keyword and, if that finds nothing, as an identifier. When neither
// matches, the page on show stays but keywordLinks is left empty.
void Help::showHelpForKeyword(const QString& keyword)
{
    keywordLinks.clear();
    QList<QHelpLink> links = helpEngine->documentsForKeyword(keyword);
    // Index entries are in the manual's language; their identifiers are the same in all.
    if (links.isEmpty())
        links = helpEngine->documentsForIdentifier(keyword);
    // The map sorts by title, so first() below is the first title in order and not the engine's
    // first hit: with Zoom and Basics found, Basics opens. Of two links with the same title the
    // later one stays.
    for (const QHelpLink& link : links)
        keywordLinks.insert(link.title, link.url);
    if (!keywordLinks.isEmpty())
        browser->setSource(keywordLinks.first());
}

void Help::showActivatedLink(const QUrl& url, const QString& keyword)
{
    Q_UNUSED(keyword)
    showActivatedLink(url);
}

void Help::showActivatedLink(const QUrl& url)
{
    browser->setSource(url);
}

// Gives a find bar button its raised look while the pointer is over it. The event is passed on to
// the base class and not swallowed, so the button still handles it.
bool Help::eventFilter(QObject* object, QEvent* event)
{
    if (auto* button = qobject_cast<QPushButton*>(object)) {
        if (event->type() == QEvent::Enter)
            button->setFlat(false);
        else if (event->type() == QEvent::Leave)
            button->setFlat(true);
    }
    return QWidget::eventFilter(object, event);
}

// The old text is selected, so typing replaces it while Enter searches for it again.
void Help::onFindWidgetShow()
{
    findBar->show();
    findLineEdit->setFocus();
    findLineEdit->selectAll();
}

void Help::onFindWidgetHide()
{
    findBar->hide();
}

// Shared by both directions and by Enter in the line edit. The focus goes back to the line edit
// after a click on a button, so that Enter continues the search.
void Help::find(bool backward)
{
    QTextDocument::FindFlags flags;
    if (backward)
        flags |= QTextDocument::FindBackward;
    if (caseSensitiveCheckBox->isChecked())
        flags |= QTextDocument::FindCaseSensitively;
    browser->find(findLineEdit->text(), flags);
    findLineEdit->setFocus();
}

void Help::onFindPrevious()
{
    find(true);
}

void Help::onFindNext()
{
    find(false);
}

// Clears the bar only if it still shows the given text; a tip that has replaced it stays. The
// comparison is on the translated words, so pass the same tr() text that was shown.
void Help::clearStatus(const QString& text)
{
    if (helpStatusBar->currentMessage() == text)
        helpStatusBar->clearMessage();
}

void Help::onIndexingStarted()
{
    helpStatusBar->showMessage(tr("indexing started"));
}

void Help::onIndexingFinished()
{
    clearStatus(tr("indexing started"));
}

void Help::onSearchingStarted()
{
    helpStatusBar->showMessage(tr("searching started"));
}

void Help::onSearchingFinished(int hits)
{
    Q_UNUSED(hits)
    clearStatus(tr("searching started"));
}

void Help::showSearchingResults(int hits)
{
    // The result widget lists the hits by itself.
    searchEngine->searchResults(0, hits);
}

// Starts the search and returns; the outcome comes later through searchingStarted and
// searchingFinished.
void Help::onSearch()
{
    searchEngine->search(queryWidget->searchInput());
}

void Help::onZoomIn()
{
    browser->zoomIn(kZoomStep);
}

void Help::onZoomOut()
{
    browser->zoomOut(kZoomStep);
}

// Puts back the font saved before any zoom, rather than counting steps back.
void Help::onOriginalFont()
{
    browser->setFont(initialFont);
}
