// Placing messages on the output's sample clock, without any synth: the grid,
// late ticks, messages between ticks, and an output clock that drifts.
#include "devices/tick_scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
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
    // How long after its callback a frame is heard (the server's buffer).
    std::int64_t latencyNs = 0;
    // A server whose latency figure wanders (up to this much, over seconds)
    // while its time line stays, and callbacks that come up to a millisecond
    // late, as a thread woken by the server does.
    std::int64_t wanderNs = 0;
    bool lateCallbacks = false;
    // An underrun: from this frame on, everything is heard this much later.
    std::int64_t shiftFrom = -1;
    std::int64_t shiftNs = 0;

    // The frame truly heard at nowNs (for a steady clock).
    std::int64_t HeardAt(std::int64_t nowNs) const
    {
        const std::int64_t rate = s.Settings().rate;
        const std::int64_t f = (nowNs - latencyNs) * rate / 1'000'000'000;
        return shiftFrom >= 0 && f >= shiftFrom ? (nowNs - latencyNs - shiftNs) * rate / 1'000'000'000 : f;
    }
    std::int64_t frame = 0;
    static constexpr int period = 256;

    // Reports every callback due up to nowNs; returns the frame the next one renders.
    std::int64_t RunTo(std::int64_t nowNs)
    {
        for (;;) {
            const auto due = std::int64_t(double(frame) * 1e9 / s.Settings().rate / (1 + ppm * 1e-6)) +
                (shiftFrom >= 0 && frame >= shiftFrom ? shiftNs : 0);
            const std::int64_t at = due + (lateCallbacks ? (frame / period * 7919) % 1000 * 1000 : 0);
            if (at > nowNs)
                return frame;
            const std::int64_t wander = std::int64_t(double(wanderNs) * std::sin(double(due) * 2e-10 * 3.14159265));
            // The figure is what is left to hear of the frames written, so it
            // shrinks by as much as the callback came late.
            s.Rendering(at, frame, period, latencyNs + wander - (at - due));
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

// How the timer behaved at each tick, and where each tick's messages go.
struct TimerCase {
    const char* name;
    std::int64_t tickNs;
    // The tick's arrival after its exact grid point.
    std::int64_t (*offset)(int n);
    // The first tick of the grid tick n is on (a tick that began a grid goes
    // the delay after it came); kAtOnce: too late for its grid point.
    int (*grid)(int n);
};
constexpr int kAtOnce = -1;

TEST(TickScheduler, OrdinaryWanderAndLatenessKeepTheGridAndATimerThatMovedMovesIt)
{
    const TimerCase cases[] = {
        // More than the delay allows: that tick plays at once, the next ones
        // keep the grid.
        {"a tick 9 ms late", 50 * kMs, [](int n) -> std::int64_t { return n == 5 ? 9 * kMs : n % 3 * 400'000; },
         [](int n) { return n == 5 ? kAtOnce : 0; }},
        // Too far off to be its grid point: the delay after it came.
        {"a tick 30 ms late", 50 * kMs, [](int n) -> std::int64_t { return n == 5 ? 30 * kMs : n % 2 * 700'000; },
         [](int n) { return n == 5 ? 5 : 0; }},
        // The timer began counting anew 20 ms later: the first tick there
        // goes the delay after it came, the second shows the move.
        {"the timer's phase 20 ms later", 50 * kMs,
         [](int n) -> std::int64_t { return n >= 6 ? 20 * kMs + n % 2 * 300'000 : 0; },
         [](int n) { return n >= 6 ? 6 : 0; }},
        // 8 ms later stays within the grid's reach but beyond the delay's
        // margin where the callbacks stand at ticks 6 and 8: the first plays
        // at once, and the third late tick in a row moves the grid.
        {"the timer's phase 8 ms later", 50 * kMs, [](int n) -> std::int64_t { return n >= 6 ? 8 * kMs : 0; },
         [](int n) { return n >= 8 ? 8
                         : n == 6  ? kAtOnce
                                   : 0; }},
        // 120 BPM: the timer's whole milliseconds round each step up (62 or
        // 63 ms apart); it wanders by up to 4 ms and is 5 ms late now and
        // then. Twenty seconds on one grid.
        {"62.5 ms ticks, whole-millisecond timer, wander and lateness", 62'500'000,
         [](int n) -> std::int64_t {
             const std::int64_t exact = std::int64_t(n) * 62'500'000;
             const std::int64_t rounded = (exact + kMs - 1) / kMs * kMs - exact;
             const std::int64_t wander = (n * 7919) % 9 * 400'000 * (n % 5 == 0 ? 0 : 1);
             return n == 0 ? 0 : rounded + (n % 37 == 0 ? 5 * kMs : wander);
         },
         [](int) { return 0; }},
    };
    for (const TimerCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto tick = std::make_shared<std::atomic<std::int64_t>>(c.tickNs);
        TickScheduler::Config config = Config();
        config.tickNs = tick;
        TickScheduler s(config);
        Timeline audio{s};
        const std::int64_t start = 200 * kMs;
        const int ticks = int(20'000 * kMs / c.tickNs);
        const double step = double(c.tickNs) * 48000 / 1e9;
        std::vector<std::int64_t> frames;
        std::int64_t last = 0;
        for (int n = 0; n < ticks && !HasFatalFailure(); ++n) {
            const std::int64_t t = start + std::int64_t(n) * c.tickNs + c.offset(n);
            const std::int64_t next = audio.RunTo(t);
            const std::int64_t f = s.Schedule(t);
            // The rest of the tick, microseconds later, goes with it.
            ASSERT_EQ(s.Schedule(t + 20'000), f) << n;
            ASSERT_GE(f, last) << n;
            last = f;
            frames.push_back(f);
            const int g = c.grid(n);
            if (g == kAtOnce) {
                ASSERT_LE(f, next + 256) << n << ": a late tick held back";
            } else if (g == n) {
                const std::int64_t arrival = t * 48 / 1'000'000;
                ASSERT_GE(f, arrival + 512) << n;
                ASSERT_LT(f, arrival + 512 + 64 + 2) << n;
            } else {
                ASSERT_EQ(f, frames[std::size_t(g)] + std::llround(double(n - g) * step)) << n;
            }
        }
    }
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

TEST(TickScheduler, FollowsAnOutputClockThatDriftsAFewFramesAtATime)
{
    // A sound card 200 ppm fast: over a minute the grid would be 12 ms early.
    // It follows a frame or two at a time, so no step of the rhythm is off by
    // more than that, and the delay never spreads beyond a block and a sliver.
    for (const double ppm : {200.0, -200.0}) {
        SCOPED_TRACE(ppm);
        TickScheduler s(Config());
        Timeline audio{s, ppm};
        const std::int64_t start = 200 * kMs;
        std::int64_t first = -1, previous = -1;
        for (int n = 0; n < 1200; ++n) {
            const std::int64_t t = start + n * 50 * kMs;
            audio.RunTo(t);
            const std::int64_t f = s.Schedule(t);
            const std::int64_t ahead = f - s.FrameAt(t);
            ASSERT_GE(ahead, 512 - 4) << n;
            ASSERT_LT(ahead, 512 + 64 + 4 + 1) << n;
            if (previous >= 0) {
                ASSERT_LE(std::llabs(f - previous - 2400), 2) << n;
            }
            if (first < 0)
                first = f;
            previous = f;
        }
        // It did follow: a minute of a card 200 ppm fast holds 575 frames more.
        EXPECT_NEAR(double(previous - first - 1199 * 2400), ppm / 200 * 575, 12);
    }
}

TEST(TickScheduler, ServerLatencyFigureThatWandersDoesNotMoveTheGrid)
{
    // The figure drifts 1.5 ms up and down over ten seconds and callbacks
    // come late by up to a millisecond; the time line itself is steady, so
    // a minute of ticks stays on one grid.
    TickScheduler s(Config());
    Timeline audio{s, 0, 2 * kMs, 1'500'000, true};
    // Once a quarter of a second of callbacks has shown where the line is.
    const std::int64_t start = 500 * kMs;
    std::int64_t first = 0;
    for (int n = 0; n < 1200; ++n) {
        const std::int64_t t = start + n * 50 * kMs + (n % 3) * 400'000;
        audio.RunTo(t);
        const std::int64_t f = s.Schedule(t);
        if (n == 0)
            first = f;
        ASSERT_EQ(f, first + n * 2400) << n;
    }
}

TEST(TickScheduler, UnderrunMovesTheGridWithTheOutput)
{
    // 5 ms of silence went in at 10 s: what follows is heard that much later.
    // The grid follows in whole blocks and keeps the delay it had, however
    // the callbacks straggle while the buffer fills again.
    TickScheduler s(Config());
    Timeline audio{s, 0, 2 * kMs, 0, true, 480000, 5 * kMs};
    const std::int64_t start = 500 * kMs;
    for (int n = 0; n < 400; ++n) {
        const std::int64_t t = start + n * 50 * kMs;
        audio.RunTo(t);
        const std::int64_t f = s.Schedule(t);
        if (t >= 10'000 * kMs && t < 10'100 * kMs)
            continue; // the callbacks that show the underrun
        const std::int64_t ahead = f - audio.HeardAt(t);
        ASSERT_GE(ahead, 512 - 4 - 2) << n;
        ASSERT_LT(ahead, 512 + 64 + 4 + 2) << n;
    }
}

TEST(TickScheduler, AfterARestTheFirstMessagesKeepTheDelay)
{
    // The output rested (nothing sounded) and its clock is forgotten; a tick
    // wakes it. Once the first callback shows the clock again, the tick's
    // messages go the usual delay after they were sent, not at once.
    TickScheduler s(Config());
    Timeline audio{s};
    audio.RunTo(400 * kMs);
    s.Reset();
    const std::int64_t sent = 5'000 * kMs;
    s.Schedule(sent);
    audio.frame = sent * 48 / 1'000'000 / 256 * 256 + 256; // the stream starts again
    audio.RunTo(sent + 6 * kMs);
    const std::int64_t heardAtSend = sent * 48 / 1'000'000;
    EXPECT_GE(s.Replace(sent), heardAtSend + 512);
    EXPECT_LT(s.Replace(sent), heardAtSend + 512 + 64);
}

TEST(TickScheduler, TicksSentBeforeTheClockWasKnownKeepTheGridTheNextTicksAreOn)
{
    // A MIDI node's graph starts running it after some ticks were sent: the
    // first cycle places them by when they were sent, and the ticks after
    // them step on from there by whole ticks, though each came up to 2 ms
    // late. A tick whose time passed goes into the first cycle.
    TickScheduler::Config c;
    c.rate = 48000;
    c.block = 1;
    c.delay = 1024 + 144;
    TickScheduler s(c);
    constexpr int kCycle = 1024;
    const std::int64_t startNs = 10'000 * kMs;
    const std::int64_t firstFrame = 480'000;
    const auto cycleNs = [&](std::int64_t k) { return startNs + k * kCycle * 1'000'000'000LL / 48000; };
    // Ticks on time, 1.5, 0.5, 2 and 1 ms late; the first two before the first cycle.
    const std::vector<std::int64_t> sent = {startNs - 70 * kMs, startNs - 20 * kMs + 1'500'000,
                                            startNs + 30 * kMs + 500'000, startNs + 80 * kMs + 2 * kMs,
                                            startNs + 130 * kMs + 1 * kMs};
    for (int i = 0; i < 2; ++i)
        s.Schedule(sent[i]);
    ASSERT_TRUE(s.Rendering(cycleNs(0), firstFrame, kCycle, 0));
    std::vector<std::int64_t> frames;
    for (int i = 0; i < 2; ++i)
        frames.push_back(s.ReplaceOnGrid(sent[i], firstFrame));
    std::size_t next = 2;
    for (std::int64_t k = 1; next < sent.size(); ++k) {
        // Sent during the cycle before this one: placed as it begins.
        for (; next < sent.size() && sent[next] < cycleNs(k); ++next)
            frames.push_back(s.Schedule(sent[next]));
        s.Rendering(cycleNs(k), firstFrame + k * kCycle, kCycle, 0);
    }
    EXPECT_EQ(frames[0], firstFrame);
    const std::int64_t gridPoint = firstFrame - 20 * 48; // the second tick's, as heard
    EXPECT_EQ(frames[1], gridPoint + c.delay);
    for (std::size_t i = 2; i < frames.size(); ++i)
        EXPECT_EQ(frames[i] - frames[1], std::int64_t(i - 1) * 2400) << "tick " << i;
}

TEST(TickScheduler, DeeperOutputStretchesTheDelayInsteadOfPlayingLate)
{
    // A server holding 1024 frames (a longer quantum) beyond the period being
    // rendered: a delay of 512 would find every grid point rendered already.
    TickScheduler::Config c = Config();
    c.slack = 144;
    TickScheduler s(c);
    Timeline audio{s, 0, 1024 * 1'000'000'000LL / 48000};
    const std::int64_t start = 200 * kMs;
    const std::vector<std::int64_t> jitter = {0, 1'700'000, 2'900'000, 300'000};
    std::int64_t first = 0;
    for (int n = 0; n < 40; ++n) {
        const std::int64_t t = start + n * 50 * kMs + jitter[std::size_t(n) % jitter.size()];
        const std::int64_t rendering = audio.RunTo(t);
        const std::int64_t f = s.Schedule(t);
        ASSERT_GE(f, rendering) << n;
        if (n == 0) {
            first = f;
            EXPECT_GE(f - s.FrameAt(t), 256 + 1024 + 144);
            EXPECT_LT(f - s.FrameAt(t), 256 + 1024 + 144 + 64);
        }
        ASSERT_EQ(f, first + n * 2400) << n;
    }
}

} // namespace

TEST(TickScheduler, TheGridFollowsTheTemposTickLength)
{
    // At 120 BPM a tick is 62.5 ms, 3000 frames at 48 kHz; at 90 BPM 83.33 ms,
    // 3675 frames at 44.1 kHz; at 130 BPM 2769.23 frames, whose fraction
    // must not add up over the steps.
    struct Case {
        int rate;
        std::int64_t tickNs;
        double stepFrames;
    } const cases[] = {{48000, 62'500'000, 3000.0}, {44100, 83'333'333, 3675.0}, {48000, 57'692'308, 2769.2308}};
    const std::vector<std::int64_t> jitter = {0, 1'700'000, -800'000, 2'900'000, 300'000, 2'500'000, 1'000'000, 0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        auto tick = std::make_shared<std::atomic<std::int64_t>>(50 * kMs);
        TickScheduler::Config config = Config();
        config.rate = c.rate;
        config.tickNs = tick;
        TickScheduler s(config);
        Timeline audio{s};
        std::int64_t t0 = 200 * kMs;
        std::int64_t last = 0;
        // Ten ticks at the default tempo, then the new one from the next tick.
        for (int n = 0; n < 10; ++n) {
            audio.RunTo(t0 + n * 50 * kMs);
            last = s.Schedule(t0 + n * 50 * kMs);
        }
        tick->store(c.tickNs);
        t0 += 10 * 50 * kMs;
        std::vector<std::int64_t> frames;
        for (std::size_t n = 0; n < 60; ++n) {
            const std::int64_t t = t0 + std::int64_t(n) * c.tickNs + jitter[n % jitter.size()];
            audio.RunTo(t);
            frames.push_back(s.Schedule(t));
            EXPECT_GE(frames.back(), last) << n;
            last = frames.back();
        }
        for (std::size_t n = 0; n < frames.size(); ++n)
            EXPECT_EQ(frames[n], frames[0] + std::llround(double(n) * c.stepFrames)) << n;
    }
}
