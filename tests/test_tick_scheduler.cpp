// Placing messages on the output's sample clock, without any synth: the grid,
// late ticks, messages between ticks, and an output clock that drifts.
#include "devices/tick_scheduler.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

constexpr std::int64_t kMs = 1'000'000;

TickScheduler::Config Config()
{
    TickScheduler::Config c;
    c.rate = 48000;
    c.delay = 512;
    return c;
}

// The audio side as a steady callback every period; 'ppm' makes the output's
// clock run fast against the system's.
struct Timeline {
    TickScheduler& s;
    double ppm = 0;
    std::int64_t frame = 0;
    static constexpr int period = 256;

    // Reports every callback due up to nowNs; returns the frame the next one renders.
    std::int64_t RunTo(std::int64_t nowNs)
    {
        for (;;) {
            const auto at = std::int64_t(double(frame) * 1e9 / s.Settings().rate / (1 + ppm * 1e-6));
            if (at > nowNs)
                return frame;
            s.Rendering(at, frame, period);
            frame += period;
        }
    }
};

TEST(TickScheduler, JitteryTicksLandOnTheGridAtWholeBlocks)
{
    TickScheduler s(Config());
    Timeline audio{s};
    const std::int64_t start = 200 * kMs;
    // A timer up to 3 ms late, as a loaded desktop shows (never early by
    // more than a sleep's rounding).
    const std::vector<std::int64_t> jitter = {0, 1'700'000, -800'000, 2'900'000, 300'000, 2'500'000, 1'000'000, 0};
    std::vector<std::int64_t> frames;
    std::int64_t rendering = 0; // where the audio side stood at the first tick
    for (std::size_t n = 0; n < 40; ++n) {
        const std::int64_t t = start + std::int64_t(n) * 50 * kMs + jitter[n % jitter.size()];
        const std::int64_t next = audio.RunTo(t);
        if (n == 0)
            rendering = next;
        frames.push_back(s.Schedule(t));
        // The rest of the tick, microseconds later, goes with it.
        EXPECT_EQ(s.Schedule(t + 20'000), frames.back()) << n;
    }
    EXPECT_EQ(frames[0] % 64, 0);
    EXPECT_GE(frames[0], rendering); // not yet rendered
    for (std::size_t n = 0; n < frames.size(); ++n)
        EXPECT_EQ(frames[n], frames[0] + std::int64_t(n) * 2400) << n;
}

TEST(TickScheduler, LateTickPlaysAtOnceInOrderAndTheNextTickAnchorsTheGrid)
{
    TickScheduler s(Config());
    Timeline audio{s};
    const std::int64_t start = 200 * kMs;
    std::int64_t last = 0;
    std::vector<std::int64_t> frames;
    for (int n = 0; n < 12; ++n) {
        std::int64_t t = start + n * 50 * kMs;
        if (n == 5)
            t += 9 * kMs; // more than the delay allows: its grid point is rendered
        if (n >= 6)
            t += 1 * kMs; // the timer's phase moved a little
        const std::int64_t next = audio.RunTo(t);
        const std::int64_t a = s.Schedule(t);
        const std::int64_t b = s.Schedule(t + 10'000);
        EXPECT_GE(a, last) << n;
        EXPECT_GE(b, a) << n;
        last = b;
        if (n == 5) {
            // At once: no later than the callback after the one now running.
            EXPECT_LE(a, next + 256) << "late tick held back";
            EXPECT_EQ(b, a) << "a late tick split";
        }
        frames.push_back(a);
    }
    for (int n = 1; n < 5; ++n)
        EXPECT_EQ(frames[n], frames[0] + n * 2400);
    // The tick after the late one starts a grid of its own, the usual delay on.
    EXPECT_EQ(frames[6] % 64, 0);
    const std::int64_t arrival6 = (start + 6 * 50 * kMs + kMs) * 48 / 1'000'000;
    EXPECT_GE(frames[6], arrival6 + 512);
    EXPECT_LT(frames[6], arrival6 + 512 + 64 + 2);
    for (int n = 7; n < 12; ++n)
        EXPECT_EQ(frames[n], frames[6] + (n - 6) * 2400);
}

TEST(TickScheduler, GridMovesToTheEarliestTicks)
{
    // The first tick came 2.5 ms late; the grid anchored on it is later than
    // the timer's. The next tick on time moves it there, and it stays.
    TickScheduler s(Config());
    Timeline audio{s};
    const std::int64_t start = 200 * kMs;
    std::vector<std::int64_t> frames;
    for (int n = 0; n < 8; ++n) {
        const std::int64_t t = start + n * 50 * kMs + (n == 0 ? 2'500'000 : n % 2 * 400'000);
        audio.RunTo(t);
        frames.push_back(s.Schedule(t));
    }
    const std::int64_t onTime = (start + 50 * kMs) * 48 / 1'000'000 + 512;
    EXPECT_EQ(frames[1], (onTime + 63) / 64 * 64); // the next whole block
    EXPECT_LT(frames[1] - frames[0], 2400) << "the grid did not move earlier";
    for (int n = 2; n < 8; ++n)
        EXPECT_EQ(frames[n], frames[1] + (n - 1) * 2400) << n;
}

TEST(TickScheduler, MessageBetweenTicksKeepsOrderAndDelay)
{
    TickScheduler s(Config());
    Timeline audio{s};
    const std::int64_t start = 200 * kMs;
    std::vector<std::int64_t> ticks;
    std::int64_t last = 0;
    for (int n = 0; n < 8; ++n) {
        const std::int64_t t = start + n * 50 * kMs;
        audio.RunTo(t);
        ticks.push_back(s.Schedule(t));
        EXPECT_GE(ticks.back(), last);
        last = ticks.back();
        if (n == 3) {
            // A volume changed in a dialog, 23 ms after the tick.
            const std::int64_t between = t + 23 * kMs;
            audio.RunTo(between);
            const std::int64_t f = s.Schedule(between);
            EXPECT_GE(f, last);
            EXPECT_GE(f, between * 48 / 1'000'000 + 512);
            last = f;
        }
    }
    // Before and after the stray message the ticks are 50 ms apart.
    for (int n = 1; n < 8; ++n)
        EXPECT_EQ(ticks[n] - ticks[n - 1], 2400) << n;
}

TEST(TickScheduler, FollowsAnOutputClockThatDrifts)
{
    // A sound card 200 ppm fast: over a minute the grid would be 12 ms early.
    TickScheduler s(Config());
    Timeline audio{s, 200};
    const std::int64_t start = 200 * kMs;
    for (int n = 0; n < 1200; ++n) {
        const std::int64_t t = start + n * 50 * kMs;
        audio.RunTo(t);
        const std::int64_t f = s.Schedule(t);
        const std::int64_t ahead = f - s.FrameAt(t);
        ASSERT_GE(ahead, 512 - 48) << n;
        ASSERT_LE(ahead, 512 + 64 + 48) << n;
    }
}

} // namespace
