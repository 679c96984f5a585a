/*
 * Puts a help collection into one window that owns its engines, panes and tool bar actions, freed
 * through Qt's parent links. The constructor does the whole setup, so a caller checks valid()
 * right after it. Pages are then opened by keyword or by link, and the slots pass the user's
 * actions on to the browser or the search engine.
 */
#pragma once

#include <QFont>
#include <QMap>
#include <QUrl>
#include <QWidget>

class HelpBrowser;
class QAction;
class QCheckBox;
class QHelpContentWidget;
class QHelpEngine;
class QHelpIndexWidget;
class QHelpSearchEngine;
class QHelpSearchQueryWidget;
class QHelpSearchResultWidget;
class QLineEdit;
class QPushButton;
class QStatusBar;
class QTabWidget;
class QToolBar;

// The program's help window on a compiled help collection: contents, index, full-text
// search, history, find in page and zoom.
class Help : public QWidget {
    Q_OBJECT
public:
    // The page opened after a successful setup; other code can pass it to showHelpForKeyword to
    // return there.
    static const QString startKeyword;

    explicit Help(const QString& collectionFile, QWidget* parent = nullptr);
    ~Help() override;

    // The error text is set in the constructor alone, so the answer does not change later. A start
    // page that is not found does not make the window invalid.
    bool valid() const { return lastErrorText.isEmpty(); }
    QString lastError() const { return lastErrorText; }

    void showHelpForKeyword(const QString& keyword);

    bool eventFilter(QObject* object, QEvent* event) override;

public slots:
    void showActivatedLink(const QUrl& url, const QString& keyword);
    void showActivatedLink(const QUrl& url);
    void onFindWidgetShow();
    void onFindWidgetHide();
    void onFindPrevious();
    void onFindNext();
    void onIndexingStarted();
    void onIndexingFinished();
    void onSearchingStarted();
    void onSearchingFinished(int hits);
    void showSearchingResults(int hits);
    void onSearch();
    void onZoomIn();
    void onZoomOut();
    void onOriginalFont();

private:
    void createActions();
    void find(bool backward);
    void clearStatus(const QString& text);
    // Not static, unlike copyOfCollection, because it may set temporaryFolder. An empty result
    // means there is no manual or no copy could be made.
    QString writableCollection(const QString& collectionFile);
    static QString copyOfCollection(const QString& source, const QString& folder);

    QString lastErrorText;
    // Holds the engine's copy of the collection when the cache folder cannot.
    QObject* temporaryFolder = nullptr;
    // Title to URL of the last keyword lookup, sorted by title.
    QMap<QString, QUrl> keywordLinks;
    QFont initialFont;
    QTabWidget* tabWidget = nullptr;
    QToolBar* helpToolBar = nullptr;
    QStatusBar* helpStatusBar = nullptr;
    HelpBrowser* browser = nullptr;
    QHelpEngine* helpEngine = nullptr;
    QHelpIndexWidget* indexWidget = nullptr;
    QHelpContentWidget* contentWidget = nullptr;
    QHelpSearchEngine* searchEngine = nullptr;
    QHelpSearchQueryWidget* queryWidget = nullptr;
    QHelpSearchResultWidget* resultWidget = nullptr;
    QPushButton* findCloseButton = nullptr;
    QLineEdit* findLineEdit = nullptr;
    QPushButton* findPreviousButton = nullptr;
    QPushButton* findNextButton = nullptr;
    QCheckBox* caseSensitiveCheckBox = nullptr;
    QWidget* findBar = nullptr;
    QAction* backwardAction = nullptr;
    QAction* forwardAction = nullptr;
    QAction* homeAction = nullptr;
    QAction* copyAction = nullptr;
    QAction* findAction = nullptr;
    QAction* zoomInAction = nullptr;
    QAction* zoomOutAction = nullptr;
    QAction* normalSizeAction = nullptr;
};
