#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

// F1 anywhere in the program opens the manual at the page of the window or dialog that
// has the focus. Installed on the application; `open` gets the page's keyword and the
// window F1 was pressed in.
class HelpKey : public QObject {
    Q_OBJECT
public:
    using Opener = std::function<void(const QString& keyword, QWidget* window)>;

    explicit HelpKey(Opener open, QObject* parent = nullptr);

    // The keyword of the nearest window or dialog around `widget` that has a page; the
    // start page's keyword when none has.
    static QString keywordFor(const QWidget* widget);
    // Every keyword keywordFor can give.
    static QStringList keywords();

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Opener open;
};
