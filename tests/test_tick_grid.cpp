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

TEST(TickGrid, AGridOfFractionalMillisecondsKeepsItsStepsAndANewPeriodBeginsAnew)
{
    // 120 BPM: 62.5 ms, which no whole-millisecond timer interval is. Waits
    // set to the next step, rounded up to the timer's millisecond, put every
    // tick at most a millisecond after its step, with no error adding up.
    TickGrid grid(62'500'000, 3 * kMs);
    const std::int64_t origin = 1000 * kMs;
    std::int64_t now = origin;
    ASSERT_EQ(grid.Fired(now), 0);
    for (int n = 1; n <= 400; ++n) {
        const std::int64_t waitMs = (grid.UntilNext(now) + kMs - 1) / kMs;
        now += waitMs * kMs + 100'000; // the timer's wake-up
        ASSERT_EQ(grid.Fired(now, kMs), 0) << n;
        const std::int64_t late = now - (origin + std::int64_t{n} * 62'500'000);
        ASSERT_GE(late, 0) << n;
        ASSERT_LE(late, kMs + 100'000) << n;
    }
    // A new tempo: the next tick begins its grid, wherever it falls.
    grid.SetPeriod(50 * kMs);
    EXPECT_EQ(grid.Period(), 50 * kMs);
    EXPECT_EQ(grid.Fired(now + 7 * kMs), 0);
    EXPECT_EQ(grid.UntilNext(now + 7 * kMs), 50 * kMs);
    EXPECT_EQ(grid.Fired(now + 57 * kMs + 500'000), 0);
}
