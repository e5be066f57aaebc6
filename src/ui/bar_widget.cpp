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

void BarWidget::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), ToQColor(fill_));
    p.setPen(ToQColor(outline_));
    p.setBrush(Qt::NoBrush);
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

// The bar takes its pointer events so they never reach the window behind it;
// the context menu event is left to travel up to the window.
void BarWidget::mousePressEvent(QMouseEvent* event) { event->accept(); }
void BarWidget::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }
void BarWidget::mouseMoveEvent(QMouseEvent* event) { event->accept(); }
void BarWidget::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }
