#include "app/ContentScrollArea.h"

#include <QEvent>
#include <QLayout>
#include <QScrollBar>

#include "pin/WindowPlacement.h"

ContentScrollArea::ContentScrollArea(QWidget* parent) : QScrollArea(parent)
{
    setObjectName(QStringLiteral("contentScrollArea"));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    if (parent)
        parent->window()->installEventFilter(this);
}

ContentScrollArea::~ContentScrollArea() = default;

void ContentScrollArea::setContent(QWidget* content)
{
    setWidget(content);
    content->setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    content->installEventFilter(this);
}

void ContentScrollArea::setRoom(const QSize& room)
{
    if (room == room_)
        return;
    room_ = room;
    updateGeometry();
}

QSize ContentScrollArea::sizeHint() const
{
    const QWidget* content = widget();
    if (!content)
        return QScrollArea::sizeHint();
    const int frame = 2 * frameWidth();
    QSize hint = content->sizeHint().expandedTo(content->minimumSizeHint()) + QSize(frame, frame);
    if (!room_.isValid())
        return hint;
    if (hint.height() > room_.height())
        hint.rwidth() += verticalScrollBar()->sizeHint().width();
    if (hint.width() > room_.width())
        hint.rheight() += horizontalScrollBar()->sizeHint().height();
    return hint.boundedTo(room_);
}

void ContentScrollArea::measureRoom()
{
    QWidget* window = this->window();
    const QRect area = WindowPlacement::availableArea(window);
    if (area.isEmpty())
        return;
    // The menu bar, the tool bar and the margins around the area.
    const QSize around = window->size() - size();
    setRoom(area.size() - WindowPlacement::frameExtra(window) - around);
}

bool ContentScrollArea::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == widget() && event->type() == QEvent::LayoutRequest) {
        // The contents changed what they need: the window's fixed size follows.
        updateGeometry();
    } else if (watched == window() && event->type() == QEvent::Show) {
        measureRoom();
        // Laid out now, so that the window is placed with the size it is shown in.
        if (QLayout* layout = window()->layout())
            layout->activate();
    }
    return QScrollArea::eventFilter(watched, event);
}
