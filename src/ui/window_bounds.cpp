#include "ui/window_bounds.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace {

std::int64_t Area(const QRect& r) { return r.isValid() ? std::int64_t{r.width()} * r.height() : 0; }

// Squared distance from the rectangle's centre to the nearest point of area.
std::int64_t Distance(const QRect& r, const QRect& area)
{
    const std::int64_t cx = std::int64_t{r.left()} + r.width() / 2;
    const std::int64_t cy = std::int64_t{r.top()} + r.height() / 2;
    const std::int64_t dx = std::max<std::int64_t>({area.left() - cx, 0, cx - area.right()});
    const std::int64_t dy = std::max<std::int64_t>({area.top() - cy, 0, cy - area.bottom()});
    return dx * dx + dy * dy;
}

// The title bar can be taken hold of on this screen: its whole height, and a
// grip's width of it (all of it when narrower), lie in the area.
bool Reachable(const QRect& outer, const QRect& area, int titleHeight)
{
    const int title = std::min(titleHeight, outer.height());
    if (outer.top() < area.top() || outer.top() + title - 1 > area.bottom())
        return false;
    const int visible = std::min(outer.right(), area.right()) - std::max(outer.left(), area.left()) + 1;
    return visible >= std::min(kTitleGrip, outer.width());
}

} // namespace

ScreenFit FitOntoScreens(const QRect& outer, const QList<QRect>& areas, int titleHeight, QSize fallback)
{
    QRect r(outer.topLeft(),
            QSize(outer.width() > 0 ? outer.width() : fallback.width(),
                  outer.height() > 0 ? outer.height() : fallback.height()));
    QList<QRect> valid;
    for (const QRect& a : areas)
        if (a.isValid())
            valid.push_back(a);
    if (valid.isEmpty())
        return {r, r != outer};

    // The screen that holds most of the window, or the one nearest to it.
    const QRect* nearest = nullptr;
    std::int64_t bestArea = 0;
    std::int64_t bestDistance = std::numeric_limits<std::int64_t>::max();
    for (const QRect& a : valid) {
        const std::int64_t shared = Area(a.intersected(r));
        const std::int64_t distance = Distance(r, a);
        if (shared > bestArea || (bestArea == 0 && shared == 0 && distance < bestDistance)) {
            nearest = &a;
            bestArea = shared;
            bestDistance = distance;
        }
    }

    const bool reachable =
        std::any_of(valid.begin(), valid.end(), [&](const QRect& a) { return Reachable(r, a, titleHeight); });
    const bool fitsInSize = r.width() <= nearest->width() && r.height() <= nearest->height();
    if (reachable && fitsInSize)
        return {r, r != outer};

    // No larger than the screen's area, and wholly on it.
    const QRect& a = *nearest;
    r.setSize(QSize(std::min(r.width(), a.width()), std::min(r.height(), a.height())));
    r.moveLeft(std::clamp(r.left(), a.left(), a.right() + 1 - r.width()));
    r.moveTop(std::clamp(r.top(), a.top(), a.bottom() + 1 - r.height()));
    return {r, true};
}
