#include "devices/tick_scheduler.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

constexpr double kNsPerSecond = 1e9;
// A report this far from the estimate means the output restarted or stalled:
// start the estimate again rather than bend it.
constexpr double kClockJumpNs = 15e6;
// A tick this much before its grid point moves the grid.
constexpr std::int64_t kEarlyNs = 1'000'000;
// Smoothing of the output clock, per audio callback.
constexpr double kClockWeight = 1.0 / 16;

} // namespace

TickScheduler::TickScheduler(const Config& config)
    : config_(config), gridFrames_(config.gridNs * config.rate / 1'000'000'000)
{
}

void TickScheduler::Reset()
{
    clockKnown_ = false;
    anchored_ = false;
    late_ = false;
    last_ = 0;
}

void TickScheduler::Rendering(std::int64_t nowNs, std::int64_t frame, int frames, std::int64_t latencyNs)
{
    rendered_ = frame + frames;
    const double offset = double(nowNs + latencyNs) - double(frame) * kNsPerSecond / config_.rate;
    if (!clockKnown_ || std::fabs(offset - offsetNs_) > kClockJumpNs) {
        offsetNs_ = offset;
        clockKnown_ = true;
        // A grid placed by the old estimate would be off by the jump.
        anchored_ = false;
        return;
    }
    offsetNs_ += (offset - offsetNs_) * kClockWeight;
}

std::int64_t TickScheduler::FrameAt(std::int64_t nowNs) const
{
    if (!clockKnown_)
        return 0;
    return std::int64_t(std::floor((double(nowNs) - offsetNs_) * config_.rate / kNsPerSecond));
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
    wallAnchorNs_ = nowNs;
    frameAnchor_ = RoundUp(FrameAt(nowNs) + config_.delay);
    // An audio buffer fuller than the delay allows: as soon as possible.
    return std::max(frameAnchor_, rendered_);
}

std::int64_t TickScheduler::Schedule(std::int64_t nowNs)
{
    // Nothing rendered yet: the first callback takes it.
    if (!clockKnown_)
        return last_;

    std::int64_t pos = 0;
    if (!anchored_) {
        pos = Anchor(nowNs);
    } else {
        const std::int64_t n = std::llround(double(nowNs - wallAnchorNs_) / double(config_.gridNs));
        const std::int64_t slotNs = wallAnchorNs_ + n * config_.gridNs;
        if (std::llabs(nowNs - slotNs) > config_.snapNs || (late_ && n != lateSlot_)) {
            pos = Anchor(nowNs);
        } else if (late_) {
            pos = rendered_;
        } else if (nowNs < slotNs - kEarlyNs && RoundUp(FrameAt(nowNs) + config_.delay) >= rendered_) {
            // Timers fire late, never early: a tick before its grid point shows
            // the grid was anchored on a late one, and moves it to this phase.
            pos = Anchor(nowNs);
        } else {
            pos = frameAnchor_ + n * gridFrames_;
            // The output's clock drifts against the system's: follow it when
            // the grid has moved more than a millisecond off the delay.
            const std::int64_t expect = FrameAt(slotNs) + config_.delay;
            const std::int64_t tolerance = config_.rate / 1000;
            if (pos < expect - tolerance || pos > expect + config_.block + tolerance) {
                wallAnchorNs_ = slotNs;
                frameAnchor_ = RoundUp(expect);
                pos = frameAnchor_;
            }
            if (pos < rendered_) {
                // Too late for its grid point: at once, with the rest of its tick.
                late_ = true;
                lateSlot_ = n;
                pos = rendered_;
            }
        }
    }
    pos = std::max(pos, last_);
    last_ = pos;
    return pos;
}
