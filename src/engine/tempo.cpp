#include "engine/tempo.h"

#include <cmath>

namespace tempo {

TickClock::TickClock()
    : tickNs_(std::make_shared<std::atomic<std::int64_t>>(TickNs(kDefaultBpm)))
{
}

void TickClock::SetTempo(int bpm)
{
    wanted_ = ClampBpm(bpm);
    // Before the first tick there is no old tempo to finish.
    if (ticks_ == 0)
        bpm_ = bpmBefore_ = wanted_;
    tickNs_->store(TickNs(wanted_), std::memory_order_relaxed);
}

bool TickClock::Advance()
{
    previous_ = now_;
    bpmBefore_ = bpm_;
    ++ticks_;
    bool changed = false;
    if (wanted_ != bpm_) {
        // The tick now starting is the first one at the new tempo: it begins
        // where the last one at the old tempo ends.
        segmentNs_ += TicksNs(static_cast<std::int64_t>(ticks_ - segmentTick_), bpm_);
        segmentTick_ = ticks_;
        bpm_ = wanted_;
        changed = true;
    }
    now_ = segmentNs_ + TicksNs(static_cast<std::int64_t>(ticks_ - segmentTick_), bpm_);
    return changed;
}

int TapTempo::Tap(std::int64_t nowNs)
{
    if (count_ > 0 && (nowNs - last_ > kResetNs || nowNs < last_))
        count_ = 0;
    if (count_ == 0)
        next_ = 0;
    times_[next_] = nowNs;
    next_ = (next_ + 1) % kKeptTaps;
    if (count_ < kKeptTaps)
        ++count_;
    last_ = nowNs;
    if (count_ < kMinTaps)
        return 0;
    // The oldest tap kept to the newest: their span over the intervals between.
    const std::int64_t oldest = times_[(next_ - count_ + kKeptTaps) % kKeptTaps];
    const double interval = double(nowNs - oldest) / double(count_ - 1);
    if (interval <= 0)
        return kMaxBpm;
    return ClampBpm(static_cast<int>(std::lround(60e9 / interval)));
}

int TapTempo::Taps(std::int64_t nowNs) const
{
    if (count_ == 0 || nowNs - last_ > kResetNs || nowNs < last_)
        return 0;
    return count_;
}

} // namespace tempo
