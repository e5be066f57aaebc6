#include "ui/bar_widget.h"

#include "ui/colors.h"

#include <QMouseEvent>
#include <QPainter>

BarWidget::BarWidget(QWidget* parent)
    : QWidget(parent)
{
    // Every pixel is painted by the bar itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(false);
}

void BarWidget::Apply(const BarShape& shape)
{
    const QRect rect(shape.Left, shape.Top, shape.Width > 0 ? shape.Width : 0, shape.Height > 0 ? shape.Height : 0);
    if (rect != geometry())
        setGeometry(rect); // Qt exposes the old and new areas
    if (!painted_ || shape.FillColor != fill_ || shape.OutlineColor != outline_) {
        fill_ = shape.FillColor;
        outline_ = shape.OutlineColor;
        painted_ = true;
        update();
    }
}

// Solid fills only, the fastest the raster engine has: the bars repaint at
// every tick. The outline is the rectangle's edge pixels; a bar of one pixel
// shows its fill, one or two pixels wide or high is all outline.
void BarWidget::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QRect all = rect();
    const QRect inside = all.adjusted(1, 1, -1, -1);
    if (all.width() == 1 && all.height() == 1) {
        p.fillRect(all, ToQColor(fill_));
        return;
    }
    p.fillRect(all, ToQColor(outline_));
    if (outline_ != fill_ && !inside.isEmpty())
        p.fillRect(inside, ToQColor(fill_));
}

// The bar takes its pointer events so they never reach the window behind it;
// the context menu event is left to travel up to the window.
void BarWidget::mousePressEvent(QMouseEvent* event) { event->accept(); }
void BarWidget::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }
void BarWidget::mouseMoveEvent(QMouseEvent* event) { event->accept(); }
void BarWidget::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }
