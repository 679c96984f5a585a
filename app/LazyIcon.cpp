/*
 * Puts off loading an icon file until the icon is painted or measured: the engine keeps the file
 * name, and its drawing and size calls pass through icon(), which loads the real icon once and
 * forwards to it.
 */
#include "app/LazyIcon.h"

#include <QIconEngine>
#include <QPainter>

#include <memory>

namespace {

class LazyIconEngine : public QIconEngine {
public:
    explicit LazyIconEngine(const QString& fileName) : fileName(fileName) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().pixmap(size, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) const override
    {
        return icon().availableSizes(mode, state);
    }
    QString key() const override { return QStringLiteral("LazyIconEngine"); }
    // A clone gets the name alone and loads its own icon when needed.
    QIconEngine* clone() const override { return new LazyIconEngine(fileName); }
    // Not null without a look at the file: the resources hold every icon named here.

private:
    // Later calls reuse the icon loaded by the first.
    const QIcon& icon() const
    {
        if (!loaded)
            loaded = std::make_unique<QIcon>(fileName);
        return *loaded;
    }

    const QString fileName;
    // Mutable because availableSizes is const and may still be the call that loads the icon.
    mutable std::unique_ptr<QIcon> loaded;
};

}  // namespace

QIcon lazyIcon(const QString& fileName)
{
    return QIcon(new LazyIconEngine(fileName));
}
