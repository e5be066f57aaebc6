// Where stored window bounds land: kept when the window is reachable, moved
// and shrunk onto the nearest screen when not.
#include "ui/window_bounds.h"

#include <gtest/gtest.h>

#include <ostream>

// Readable rectangles in failure messages.
void PrintTo(const QRect& r, std::ostream* os)
{
    *os << r.left() << "," << r.top() << " " << r.width() << "x" << r.height();
}

namespace {

// Covers x 0 to 1279 and y 0 to 993: a height of 1024 less the 30 of the panel.
const QRect kLeftArea(0, 0, 1280, 994); // a panel of 30 along the bottom
// Covers x 1280 to 2303 and y 200 to 967, so the strip above it, y 0 to 199, belongs to no screen.
const QRect kRightArea(1280, 200, 1024, 768); // a smaller screen, lower down
constexpr int kTitle = 24;
// Replaces only the dimension that is not positive: a stored -5 by 300 becomes 640 by 300.
const QSize kFallback(640, 480);

struct Case {
    const char* what;
    QRect stored;
    QList<QRect> areas;
    QRect want;
};

// GoogleTest prints a parameter through this operator, so a failure shows the description of the
// case and not its raw bytes.
std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.what; }

class FitOntoScreensTest : public ::testing::TestWithParam<Case> { };

TEST_P(FitOntoScreensTest, LandsWhereTheUserCanReachIt)
{
    const Case& c = GetParam();
    const ScreenFit fit = FitOntoScreens(c.stored, c.areas, kTitle, kFallback);
    EXPECT_EQ(fit.outer, c.want) << c.what;
    // The flag has to agree with the result: true exactly when the rectangle differs from the
    // stored one, whether it was moved, shrunk or given a default size.
    EXPECT_EQ(fit.changed, fit.outer != c.stored) << c.what;
}

const QList<QRect> kOne{kLeftArea};
const QList<QRect> kTwo{kLeftArea, kRightArea};

// The rows fix the limits. A grip is 64 pixels of title bar: at x 1216 exactly 64 remain and the
// window stays, at 1217 only 63 remain and it moves to 1280 - 800 = 480. A window 40 wide stays
// because all of it shows. At y 980 the title bar would end at 1004, past 994, so the window moves
// up to 994 - 480 = 514. A bottom edge hanging off is no reason to move.
INSTANTIATE_TEST_SUITE_P(
    Bounds, FitOntoScreensTest,
    ::testing::Values(
        // Kept as they are.
        Case{"well inside", QRect(100, 80, 800, 600), kOne, QRect(100, 80, 800, 600)},
        Case{"exactly the area", kLeftArea, kOne, kLeftArea},
        Case{"bottom hanging off, title bar on screen", QRect(100, 800, 800, 600), kOne, QRect(100, 800, 800, 600)},
        Case{"mostly off the right, a grip of title bar left", QRect(1280 - 64, 80, 800, 600), kOne,
             QRect(1280 - 64, 80, 800, 600)},
        Case{"mostly off the left, a grip of title bar left", QRect(64 - 800, 80, 800, 600), kOne,
             QRect(64 - 800, 80, 800, 600)},
        Case{"narrower than a grip, all of it visible", QRect(1280 - 40, 80, 40, 300), kOne,
             QRect(1280 - 40, 80, 40, 300)},
        Case{"on the second screen", QRect(1400, 300, 640, 480), kTwo, QRect(1400, 300, 640, 480)},
        Case{"across both screens, title bar on the first", QRect(1000, 100, 640, 480), kTwo,
             QRect(1000, 100, 640, 480)},
        Case{"no screen known: left alone", QRect(-5000, 80, 640, 480), {}, QRect(-5000, 80, 640, 480)},

        // Moved onto the screen, size kept.
        Case{"far right", QRect(100000, 80, 640, 480), kOne, QRect(1280 - 640, 80, 640, 480)},
        Case{"far left", QRect(-5000, 80, 640, 480), kOne, QRect(0, 80, 640, 480)},
        Case{"title bar above the screen", QRect(100, -10, 640, 480), kOne, QRect(100, 0, 640, 480)},
        Case{"title bar under the panel", QRect(100, 980, 640, 480), kOne, QRect(100, 994 - 480, 640, 480)},
        Case{"a grip less one pixel", QRect(1280 - 63, 80, 800, 600), kOne, QRect(1280 - 800, 80, 800, 600)},
        Case{"beyond the second screen: onto it", QRect(5000, 300, 640, 480), kTwo,
             QRect(1280 + 1024 - 640, 300, 640, 480)},
        Case{"in the gap above the second screen: onto it", QRect(1500, 0, 640, 150), kTwo, QRect(1500, 200, 640, 150)},

        // Shrunk to the area.
        Case{"wider and taller than the screen", QRect(0, 0, 32769, 32769), kOne, kLeftArea},
        Case{"taller than the second screen", QRect(1300, 200, 640, 2000), kTwo, QRect(1300, 200, 640, 768)},
        Case{"huge and far away", QRect(-1048576, 1048576, 1048576, 1048576), kOne, kLeftArea},

        // Sizes that are no size: the default size, then placed as any other.
        Case{"zero size", QRect(100, 80, 0, 0), kOne, QRect(100, 80, 640, 480)},
        Case{"negative width", QRect(100, 80, -5, 300), kOne, QRect(100, 80, 640, 300)},
        Case{"negative height, far away", QRect(100000, 80, 300, -1), kOne, QRect(1280 - 300, 80, 300, 480)}));

} // namespace
