/*
 * Shows pages from a Qt help collection and sends links of another scheme to the desktop: a click
 * reaches onAnchorClicked, and a link kept inside becomes the source, for which the base class
 * asks loadResource to fetch the page and its images through the engine.
 */
#include "app/HelpBrowser.h"

#include <QDesktopServices>
#include <QHelpEngine>
#include <QTextDocument>

namespace {
const QString kHelpScheme = QStringLiteral("qthelp");
}

HelpBrowser::HelpBrowser(QHelpEngine* engine, QWidget* parent) : QTextBrowser(parent), engine(engine)
{
    // Left on, the base class would follow a clicked link itself, external ones included.
    setOpenLinks(false);
    connect(this, &QTextBrowser::anchorClicked, this, &HelpBrowser::onAnchorClicked);
}

HelpBrowser::~HelpBrowser() = default;

void HelpBrowser::onAnchorClicked(const QUrl& url)
{
    // A relative link such as "pin.html" has no scheme and stays inside.
    if (!url.isRelative() && url.scheme() != kHelpScheme)
        openExternally(url);
    else
        setSource(url);
}

void HelpBrowser::openExternally(const QUrl& url)
{
    QDesktopServices::openUrl(url);
}

QVariant HelpBrowser::loadResource(int type, const QUrl& name)
{
    const bool collectionResource = type == QTextDocument::HtmlResource || type == QTextDocument::ImageResource
                                    || type == QTextDocument::StyleSheetResource;
    if (!engine || !collectionResource)
        return QTextBrowser::loadResource(type, name);
    // The engine looks files up by full address, so relative names are completed from the current
    // page.
    const QUrl url = name.isRelative() ? source().resolved(name) : name;
    if (url.scheme() != kHelpScheme)
        return QTextBrowser::loadResource(type, name);
    // findFile() also answers for names the collection does not hold; their data is empty.
    const QUrl file = engine->findFile(url);
    const QByteArray data = file.isValid() ? engine->fileData(file) : QByteArray();
    if (!data.isEmpty())
        return data;
    // Escaping keeps characters of the address from being read as markup.
    return tr("<h1 align=center>Page not found</h1><p></p><p align=center>%1</p>").arg(url.toString().toHtmlEscaped());
}
