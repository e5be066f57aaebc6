#include "devices/tick_scheduler.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

constexpr double kNsPerSecond = 1e9;
// A report this far from the estimate means the output restarted or stalled:
// start the estimate again rather than bend it.
constexpr double kClockJumpNs = 15e6;
// Ticks in a row this much after their grid points, the last of them too
// late for its own, anchor the grid anew: ordinary wander is less.
constexpr std::int64_t kLateNs = 4'000'000;
constexpr int kLateRun = 3;
// Smoothing of the latency figure, per audio callback, while a stream settles.
constexpr double kClockWeight = 1.0 / 16;
// Smoothing of the server's latency figure once settled.
constexpr double kLatencyWeight = 1.0 / 512;
// A callback this far behind the line is off it; this many in a row, and the
// line has moved.
constexpr double kOffLineNs = 1.5e6;
constexpr int kOffLineRun = 8;
// Callbacks after a (re)start during which the latency figure is followed closely.
constexpr int kSettlingCallbacks = 96;

} // namespace

TickScheduler::TickScheduler(const Config& config)
    : config_(config)
    , gridNs_(config.gridNs)
{
}

std::int64_t TickScheduler::GridNow() const
{
    if (!config_.tickNs)
        return config_.gridNs;
    const std::int64_t ns = config_.tickNs->load(std::memory_order_relaxed);
    return ns > 0 ? ns : config_.gridNs;
}

std::int64_t TickScheduler::GridFrames(std::int64_t n) const
{
    // n steps of the grid in frames, rounded to the nearest: a step need not
    // be a whole number of frames (90 BPM at 44.1 kHz), and its error must
    // not add up over the steps. A 50 ms step is a whole number of frames
    // at every rate used, so it stays n times that number.
    __extension__ using Wide = __int128;
    const Wide scaled = static_cast<Wide>(n) * gridNs_ * config_.rate;
    const Wide half = 500'000'000;
    return static_cast<std::int64_t>(scaled >= 0 ? (scaled + half) / 1'000'000'000 : (scaled - half) / 1'000'000'000);
}

void TickScheduler::Reset()
{
    clockKnown_ = false;
    anchored_ = false;
    late_ = false;
    lateRun_ = 0;
    stray_ = false;
    last_ = 0;
}

void TickScheduler::StartLine(double pace)
{
    pace_[0] = pace;
    paceCount_ = 1;
    paceNext_ = 1 % kPaceWindow;
    offLine_ = 0;
}

bool TickScheduler::Rendering(std::int64_t nowNs, std::int64_t frame, int frames, std::int64_t latencyNs)
{
    rendered_ = frame + frames;
    const double pace = double(nowNs) - double(frame) * kNsPerSecond / config_.rate;
    double earliest = pace;
    for (int i = 0; i < paceCount_; ++i)
        earliest = std::min(earliest, pace_[i]);
    const double latency = pace + double(latencyNs) - earliest;

    bool jumped = false;
    if (!clockKnown_) {
        // A stream that has just started: its figure settles as its buffer fills.
        StartLine(pace);
        earliest = pace;
        latencyNs_ = latencyAvgNs_ = double(latencyNs);
        settling_ = kSettlingCallbacks;
        depth_ = frames + latencyNs_ * config_.rate / kNsPerSecond;
        clockKnown_ = true;
        jumped = true;
    } else if (pace - earliest > kClockJumpNs) {
        // The output stalled: the line moved by as much. The server's latency
        // against the line is as it was.
        StartLine(pace);
        earliest = pace;
        jumped = true;
    } else {
        // Callbacks only come late, so a run of them all well off the line
        // means the line itself moved (an underrun put silence in).
        offLine_ = pace - earliest > kOffLineNs ? offLine_ + 1 : 0;
        if (offLine_ >= kOffLineRun) {
            double run = pace;
            for (int k = 1; k < kOffLineRun; ++k)
                run = std::min(run, pace_[(paceNext_ - k + kPaceWindow) % kPaceWindow]);
            StartLine(run);
            earliest = run;
        }
        pace_[paceNext_] = pace;
        paceNext_ = (paceNext_ + 1) % kPaceWindow;
        paceCount_ = std::min(paceCount_ + 1, kPaceWindow);
        if (pace - earliest < kOffLineNs) {
            if (settling_ > 0) {
                --settling_;
                latencyAvgNs_ += (latency - latencyAvgNs_) * kClockWeight;
                latencyNs_ = latencyAvgNs_;
            } else {
                // Measured against what was heard, the figure wanders by
                // several milliseconds over seconds while the line holds:
                // only a change far beyond that (the server changed its
                // buffer) moves the line.
                latencyAvgNs_ += (latency - latencyAvgNs_) * kLatencyWeight;
                if (std::fabs(latencyAvgNs_ - latencyNs_) > kClockJumpNs) {
                    latencyNs_ = latencyAvgNs_;
                    jumped = true;
                }
            }
        }
        depth_ = frames + latencyNs_ * config_.rate / kNsPerSecond;
    }
    offsetNs_ = earliest + latencyNs_;
    if (jumped) {
        // A grid placed by the old estimate would be off by the jump, and
        // what it placed is played now: later messages may not wait behind it.
        anchored_ = false;
        late_ = false;
        lateRun_ = 0;
        stray_ = false;
        last_ = std::min(last_, frame);
    }
    return jumped;
}

std::int64_t TickScheduler::Replace(std::int64_t sentNs) const { return RoundUp(FrameAt(sentNs) + Delay()); }

std::int64_t TickScheduler::ReplaceOnGrid(std::int64_t sentNs, std::int64_t firstFrame)
{
    // What was rendered is the cycle now being made, which these may still go into.
    const std::int64_t rendered = rendered_;
    rendered_ = std::min(rendered_, firstFrame);
    const std::int64_t pos = Schedule(sentNs);
    rendered_ = rendered;
    return pos;
}

std::int64_t TickScheduler::NextGridFrame(std::int64_t frame)
{
    if (!anchored_)
        return last_ = std::max(last_, frame);
    const double step = double(gridNs_) * config_.rate / kNsPerSecond;
    std::int64_t n = std::int64_t(std::ceil(double(frame - frameAnchor_) / step));
    while (frameAnchor_ + GridFrames(n) < frame)
        ++n;
    while (frameAnchor_ + GridFrames(n - 1) >= frame)
        --n;
    last_ = std::max(last_, frameAnchor_ + GridFrames(n));
    return last_;
}

bool TickScheduler::Stalled(std::int64_t nowNs) const
{
    // A running output hears only what was rendered; hearing beyond it by
    // more than a callback that woke late on a busy machine (a graph cycle
    // whose node runs some milliseconds after the cycle began) means no
    // callback came for longer than the buffer lasts.
    return FrameAt(nowNs) > rendered_ + config_.rate / 100;
}

std::int64_t TickScheduler::FrameAt(std::int64_t nowNs) const
{
    if (!clockKnown_)
        return 0;
    return std::int64_t(std::floor((double(nowNs) - offsetNs_) * config_.rate / kNsPerSecond));
}

std::int64_t TickScheduler::Delay() const
{
    if (config_.slack <= 0)
        return config_.delay;
    return std::max<std::int64_t>(config_.delay, std::llround(depth_) + config_.slack);
}

std::int64_t TickScheduler::RoundUp(std::int64_t frame) const
{
    const std::int64_t b = config_.block;
    return frame <= 0 ? 0 : (frame + b - 1) / b * b;
}

std::int64_t TickScheduler::Anchor(std::int64_t nowNs)
{
    anchored_ = true;
    late_ = false;
    lateRun_ = 0;
    lastSlot_ = 0;
    stray_ = false;
    gridNs_ = GridNow();
    wallAnchorNs_ = nowNs;
    delay_ = Delay();
    frameAnchor_ = RoundUp(FrameAt(nowNs) + delay_);
    ahead_ = frameAnchor_ - FrameAt(nowNs) - delay_;
    // An audio buffer fuller than the delay allows: as soon as possible.
    return std::max(frameAnchor_, rendered_);
}

std::int64_t TickScheduler::OffGrid(std::int64_t nowNs)
{
    if (stray_) {
        const std::int64_t m = std::llround(double(nowNs - strayNs_) / double(gridNs_));
        if (std::llabs(nowNs - strayNs_ - m * gridNs_) <= config_.snapNs) {
            // The rest of that message's tick goes with it.
            if (m == 0)
                return std::max(strayFrame_, rendered_);
            // A second tick on that phase: the timer's phase itself moved
            // (it started counting anew). The grid moves to it, where the
            // first one was placed.
            anchored_ = true;
            late_ = false;
            lateRun_ = 0;
            lastSlot_ = 0;
            stray_ = false;
            wallAnchorNs_ = strayNs_;
            frameAnchor_ = strayFrame_;
            delay_ = strayDelay_;
            ahead_ = strayAhead_;
            return OnGrid(nowNs, m, strayNs_ + m * gridNs_);
        }
    }
    // A setting changed between ticks, or one tick far late: the delay on
    // from when it was sent, and the grid stays.
    stray_ = true;
    strayNs_ = nowNs;
    strayDelay_ = Delay();
    strayFrame_ = RoundUp(FrameAt(nowNs) + strayDelay_);
    strayAhead_ = strayFrame_ - FrameAt(nowNs) - strayDelay_;
    return std::max(strayFrame_, rendered_);
}

std::int64_t TickScheduler::OnGrid(std::int64_t nowNs, std::int64_t n, std::int64_t slotNs)
{
    if (late_ && n == lateSlot_)
        return rendered_; // the rest of a late tick follows it at once
    if (n != lastSlot_) {
        lastSlot_ = n;
        lateRun_ = nowNs - slotNs > kLateNs ? lateRun_ + 1 : 0;
    }
    if (nowNs < slotNs - config_.earlyNs && RoundUp(FrameAt(nowNs) + Delay()) >= rendered_) {
        // Timers fire late, never early: a tick before its grid point shows
        // the grid was anchored on a late one, and moves it to this phase.
        return Anchor(nowNs);
    }
    std::int64_t pos = frameAnchor_ + GridFrames(n);
    // The output's clock drifts against the system's: when the grid has
    // moved off the delay it was anchored with by more than a sliver (the
    // estimate's own wobble), it moves back to the sliver's edge, a frame or
    // so at a time. The renderer's blocks round each point as they always
    // do; a move by whole blocks would put a step of a block into the rhythm.
    const std::int64_t expect = FrameAt(slotNs) + delay_;
    const std::int64_t sliver = config_.block / 16;
    const std::int64_t drift = pos - expect - ahead_;
    if (drift < -sliver || drift > sliver) {
        const std::int64_t shift = drift > 0 ? drift - sliver : drift + sliver;
        frameAnchor_ -= shift;
        pos -= shift;
    }
    if (pos >= rendered_) {
        late_ = false;
        return pos;
    }
    // Too late for its grid point: at once, with the rest of its tick. A late
    // tick now and then leaves the grid as it is; when the ticks before it
    // were all well after their grid points too, the timer's phase has moved
    // (or the output holds more than the delay covers), and the grid is
    // anchored anew.
    if (lateRun_ >= kLateRun)
        return Anchor(nowNs);
    late_ = true;
    lateSlot_ = n;
    return rendered_;
}

std::int64_t TickScheduler::Schedule(std::int64_t nowNs)
{
    // Nothing rendered yet: the first callback takes it.
    if (!clockKnown_)
        return last_;

    std::int64_t pos = 0;
    if (Stalled(nowNs)) {
        // At once when the output moves again; the grid is anchored anew then.
        anchored_ = false;
        pos = rendered_;
    } else if (!anchored_ || GridNow() != gridNs_) {
        // A new tempo: its first tick begins the new grid.
        pos = Anchor(nowNs);
    } else {
        const std::int64_t n = std::llround(double(nowNs - wallAnchorNs_) / double(gridNs_));
        const std::int64_t slotNs = wallAnchorNs_ + n * gridNs_;
        if (std::llabs(nowNs - slotNs) > config_.snapNs) {
            pos = OffGrid(nowNs);
        } else {
            stray_ = false;
            pos = OnGrid(nowNs, n, slotNs);
        }
    }
    pos = std::max(pos, last_);
    last_ = pos;
    return pos;
}
