#pragma once
// Where a window with stored outer bounds may go: bounds that leave the window
// reachable are kept as they are; others are moved and shrunk onto the nearest
// screen. Plain geometry, no window involved.
#include <QList>
#include <QRect>
#include <QSize>

struct ScreenFit {
    QRect outer; // the outer bounds to use
    bool changed = false; // not the bounds asked for
};

// outer: the stored outer bounds (frame included; width and height may be
// zero or negative in a hand-edited file). areas: each screen's available
// area (without panels). titleHeight: the height of the title bar at the top
// of the outer bounds. fallback: the size to use where a stored width or
// height is not positive.
ScreenFit FitOntoScreens(const QRect& outer, const QList<QRect>& areas, int titleHeight, QSize fallback);

// Enough of the title bar to take hold of and drag the window back.
inline constexpr int kTitleGrip = 64;
