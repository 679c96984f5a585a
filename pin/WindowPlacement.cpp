#include "pin/WindowPlacement.h"

#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <QWidget>

#include <algorithm>

namespace WindowPlacement {

namespace {

QWidget* parentWindow(const QWidget* window)
{
    QWidget* parent = window->parentWidget();
    return parent ? parent->window() : nullptr;
}

class OnScreenKeeper : public QObject {
public:
    explicit OnScreenKeeper(QWidget* window) : QObject(window), window(window)
    {
        setObjectName(QLatin1String(name));
        window->installEventFilter(this);
    }

    static constexpr const char* name = "onScreenKeeper";

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == window) {
            if (event->type() == QEvent::Show) {
                // QDialog has already put a dialog over its parent; other windows are
                // centred once and keep the place the user gives them afterwards.
                const bool centre = !shownBefore && !qobject_cast<QDialog*>(window);
                shownBefore = true;
                fit(centre);
            } else if (event->type() == QEvent::Resize && window->isVisible() && !fitting) {
                // A window whose contents grew (a fixed-size layout) must not reach
                // beyond the screen's edge; one still where it was centred stays centred.
                fitting = true;
                fit(centred && window->pos() == centredAt);
                fitting = false;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void fit(bool centre)
    {
        fitToScreen(window, centre);
        centred = centre;
        centredAt = window->pos();
    }

    QWidget* window;
    bool shownBefore = false;
    bool fitting = false;
    bool centred = false;
    QPoint centredAt;
};

}  // namespace

QRect placedInside(const QSize& size, const QPoint& centre, const QRect& area)
{
    QRect placed(QPoint(), size);
    placed.moveCenter(centre);
    // Right and bottom first, so that the top-left corner wins when the area is too small.
    if (placed.right() > area.right())
        placed.moveRight(area.right());
    if (placed.bottom() > area.bottom())
        placed.moveBottom(area.bottom());
    if (placed.left() < area.left())
        placed.moveLeft(area.left());
    if (placed.top() < area.top())
        placed.moveTop(area.top());
    return placed;
}

// Known only once the window is mapped; before that a title bar is reckoned with where a
// window manager may draw one.
QSize frameExtra(const QWidget* window)
{
    const QSize known = window->frameGeometry().size() - window->geometry().size();
    if (known.width() > 0 || known.height() > 0 || window->windowFlags().testFlag(Qt::FramelessWindowHint))
        return known;
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
        return known;
    return QSize(0, window->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, window));
}

QRect availableArea(const QWidget* window)
{
    const QWidget* parent = parentWindow(window);
    QScreen* screen = parent && parent->isVisible() ? parent->screen() : window->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

void fitToScreen(QWidget* window, bool centre)
{
    const QRect area = availableArea(window);
    if (area.isEmpty())
        return;
    const QSize extra = frameExtra(window);
    const QSize room = area.size() - extra;
    const QSize size = window->size();
    if (size.width() > room.width() || size.height() > room.height()) {
        // A fixed-size window keeps its size: its contents must fit by themselves.
        window->resize(size.boundedTo(room).expandedTo(window->minimumSize()));
    }

    const QRect frame = window->frameGeometry();
    QPoint middle = frame.center();
    if (centre) {
        const QWidget* parent = parentWindow(window);
        middle = parent && parent->isVisible() ? parent->frameGeometry().center() : area.center();
    }
    const QRect placed = placedInside(window->size() + extra, middle, area);
    if (placed.topLeft() != frame.topLeft())
        window->move(placed.topLeft());
}

void keepOnScreen(QWidget* window)
{
    if (window && !window->findChild<QObject*>(QLatin1String(OnScreenKeeper::name), Qt::FindDirectChildrenOnly))
        new OnScreenKeeper(window);
}

}  // namespace WindowPlacement
