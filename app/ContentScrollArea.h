#pragma once

#include <QScrollArea>

// Holds the main window's contents. The window takes the size its contents need, but on a
// small screen (or at a large scale factor) no more than the screen leaves room for: the
// contents then scroll, and the menu bar and the status boxes stay reachable.
class ContentScrollArea : public QScrollArea {
    Q_OBJECT
public:
    explicit ContentScrollArea(QWidget* parent = nullptr);
    ~ContentScrollArea() override;

    // Takes `content` (and its layout) as the area's widget.
    void setContent(QWidget* content);
    // The largest size the area may take; an invalid size: no limit.
    void setRoom(const QSize& room);
    QSize room() const { return room_; }

    QSize sizeHint() const override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The room the window's screen leaves for the area beside the menu and tool bars.
    void measureRoom();

    QSize room_;
};
