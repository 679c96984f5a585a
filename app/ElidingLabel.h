#pragma once

#include <QLabel>

// A one-line plain-text label that asks for the width of its text, but for no more than a
// third of its screen's; given less than its text needs, it shows the text cut short with
// "…" at the end and the whole of it as its tooltip. text() is always the whole text.
class ElidingLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidingLabel(const QString& text = QString(), QWidget* parent = nullptr);

    QSize minimumSizeHint() const override;
    bool elided() const;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};
