#pragma once
#include "engine/bars.h"

#include <QWidget>

// One bar on screen: a plain rectangle with a one-pixel outline. It takes the
// pointer's moves and clicks itself so that they never reach the window.
class BarWidget final : public QWidget {
public:
    explicit BarWidget(QWidget* parent);
    // Takes the record's geometry and colours; repaints only what changed.
    void Apply(const BarShape& shape);
    TColor FillColor() const { return fill_; }
    TColor OutlineColor() const { return outline_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    TColor fill_ = 0;
    TColor outline_ = 0;
    bool painted_ = false;
};
