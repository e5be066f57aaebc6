#pragma once
#include "engine/bars.h"

#include <QWidget>

class QPainter;

// One bar on screen: a plain rectangle with a one-pixel outline. The client
// area draws all the bars in its own paint, one painter for the whole field
// at every tick rather than one a bar; the widget is the bar's place for the
// pointer, help and accessibility. It takes the pointer's moves and clicks
// itself so that they never reach the window.
class BarWidget final : public QWidget {
public:
    explicit BarWidget(QWidget* parent);
    // Takes the record's geometry and colours; the parent is painted again
    // where the bar now shows differently, and nowhere else.
    void Apply(const BarShape& shape);
    // Draws the bar where it stands, on a painter of its parent's.
    void Paint(QPainter& parentPainter) const;
    TColor FillColor() const { return fill_; }
    TColor OutlineColor() const { return outline_; }

protected:
    // Only grab() and render() paint the widget itself: the same bar.
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void PaintAt(QPainter& p, const QRect& at) const;

    TColor fill_ = 0;
    TColor outline_ = 0;
    bool painted_ = false;
};
