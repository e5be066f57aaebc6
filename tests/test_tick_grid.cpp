// The tick's grid, with times given rather than waited for.
#include "engine/tick_grid.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

constexpr std::int64_t kMs = 1000000;

TEST(TickGrid, LateTicksWaitForTheNextStepAndMissedOnesAreNotMadeUp)
{
    const struct {
        std::int64_t at; // ms after the first tick
        std::int64_t wait; // ms: 0 on the grid
    } ticks[] = {
        {50, 0},
        {101, 0}, // late by the wake-up latency: still on the grid
        {153, 47}, // late beyond the tolerance (a short stall): back at 200
        {200, 0},
        // A 130 ms stall: the timer starts a new phase 50 ms after it; the
        // wait goes to the grid, not back over the steps missed.
        {380, 20},
        {400, 0},
        {450, 0},
        {499, 1}, // almost a whole period late: the next step, 1 ms later
        {500, 0},
        {-30 + 1000, 30}, // 970
        {1049, 1},
    };
    TickGrid grid(50 * kMs, 2 * kMs);
    const std::int64_t origin = 1234567890123;
    EXPECT_EQ(grid.Fired(origin), 0);
    for (const auto& t : ticks) {
        SCOPED_TRACE(t.at);
        EXPECT_EQ(grid.Fired(origin + t.at * kMs, 1 * kMs), t.wait * kMs);
    }
    // Closer to the next step than the shortest wait: the step after.
    EXPECT_EQ(grid.Fired(origin + 1099 * kMs + 500000, 1 * kMs), 50 * kMs + 500000);

    // A new grid from the next tick on.
    grid.Reset();
    EXPECT_EQ(grid.Fired(origin + 1117 * kMs), 0);
    EXPECT_EQ(grid.Fired(origin + 1167 * kMs), 0);
    EXPECT_EQ(grid.Fired(origin + 1177 * kMs), 40 * kMs);
}

} // namespace
