#pragma once

#include <QTextBrowser>

class QHelpEngine;

// The help window's page view: pages, images and style sheets come from the help
// collection; links out of it go to the desktop's own handler.
class HelpBrowser : public QTextBrowser {
    Q_OBJECT
public:
    HelpBrowser(QHelpEngine* engine, QWidget* parent = nullptr);
    ~HelpBrowser() override;

    QVariant loadResource(int type, const QUrl& url) override;

public slots:
    void onAnchorClicked(const QUrl& url);

protected:
    // Hands a link that leaves the collection to the desktop; tests replace it.
    virtual void openExternally(const QUrl& url);

private:
    QHelpEngine* engine;
};
