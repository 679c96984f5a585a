#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

// Keeps top-level windows where the user can reach them: inside the available area of
// their screen (the screen without panels and docks), whatever its size and scale factor.
namespace WindowPlacement {

// A rectangle of `size` centred on `centre` and then moved inside `area`. One larger than
// the area keeps its top-left corner inside, so that the title bar and the menu bar stay
// reachable.
QRect placedInside(const QSize& size, const QPoint& centre, const QRect& area);

// The available area of the screen that `window` is shown on (or its parent window is).
QRect availableArea(const QWidget* window);

// What the window manager's frame adds to the window's size (a title bar reckoned with
// while the frame is not known yet).
QSize frameExtra(const QWidget* window);

// Shrinks a resizable window to the available area, centres it there or, when `centre`
// is false, leaves it where it is, and moves it inside the area.
void fitToScreen(QWidget* window, bool centre = true);

// Applies fitToScreen whenever `window` is shown and keeps the window inside the area
// when it grows. Windows are centred on their first showing; dialogs keep the place that
// QDialog chooses (over their parent).
void keepOnScreen(QWidget* window);

}  // namespace WindowPlacement
