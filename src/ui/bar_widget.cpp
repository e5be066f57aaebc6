#include "ui/bar_widget.h"

#include "ui/colors.h"

#include <QMouseEvent>
#include <QPainter>
#include <QRegion>

namespace {

// The pixels of a bar's outline: its edge, or all of a bar too small for an inside.
QRegion Edge(const QRect& r)
{
    QRegion edge(r);
    const QRect inside = r.adjusted(1, 1, -1, -1);
    if (!inside.isEmpty())
        edge -= inside;
    return edge;
}

} // namespace

BarWidget::BarWidget(QWidget* parent)
    : QWidget(parent)
{
    // Qt paints no bar by itself (the parent draws them) and its moves expose
    // nothing by themselves: Apply says what to paint again. Without the
    // attribute Qt would still work out, at every move and resize, which of
    // the parent's pixels the bar uncovered. The bar stays visible to the
    // pointer, to help and to accessibility.
    setUpdatesEnabled(false);
    setAttribute(Qt::WA_DontShowOnScreen);
    setMouseTracking(false);
}

void BarWidget::Apply(const BarShape& shape)
{
    const QRect rect(shape.Left, shape.Top, shape.Width > 0 ? shape.Width : 0, shape.Height > 0 ? shape.Height : 0);
    const QRect old = geometry();
    const bool recoloured = !painted_ || shape.FillColor != fill_ || shape.OutlineColor != outline_;
    if (rect == old && !recoloured)
        return;
    QRegion changed;
    if (recoloured) {
        changed = QRegion(old) + rect;
    } else {
        // Where only one of the two lies, and the outline's pixels of both
        // (inside, the fill stays where it was). At every tick most bars
        // grow or shrink a little at their ends.
        changed = QRegion(old).xored(QRegion(rect));
        if (outline_ != fill_)
            changed += Edge(old) + Edge(rect);
    }
    if (rect != old)
        setGeometry(rect);
    fill_ = shape.FillColor;
    outline_ = shape.OutlineColor;
    painted_ = true;
    if (QWidget* parent = parentWidget(); parent != nullptr && !changed.isEmpty())
        parent->update(changed);
}

void BarWidget::Paint(QPainter& parentPainter) const { PaintAt(parentPainter, geometry()); }

void BarWidget::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    PaintAt(p, rect());
}

// Solid fills only, the fastest the raster engine has. The outline is the
// rectangle's edge pixels; a bar of one pixel shows its fill, one or two
// pixels wide or high is all outline.
void BarWidget::PaintAt(QPainter& p, const QRect& all) const
{
    if (all.isEmpty())
        return;
    if (all.width() == 1 && all.height() == 1) {
        p.fillRect(all, ToQColor(fill_));
        return;
    }
    p.fillRect(all, ToQColor(outline_));
    const QRect inside = all.adjusted(1, 1, -1, -1);
    if (outline_ != fill_ && !inside.isEmpty())
        p.fillRect(inside, ToQColor(fill_));
}

// The bar takes its pointer events so they never reach the window behind it;
// the context menu event is left to travel up to the window.
void BarWidget::mousePressEvent(QMouseEvent* event) { event->accept(); }
void BarWidget::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }
void BarWidget::mouseMoveEvent(QMouseEvent* event) { event->accept(); }
void BarWidget::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }
