#pragma once
// Tempo, key and tap tempo. A tick is a thirty-second note: 7500 / BPM ms, so
// the note tries on every second tick fall on sixteenths, and the default
// 150 BPM gives the 50 ms tick everything else was tuned on.
#include <atomic>
#include <cstdint>
#include <memory>

namespace tempo {

constexpr int kMinBpm = 40;
constexpr int kMaxBpm = 300;
constexpr int kDefaultBpm = 150;
constexpr int kMinTranspose = -12;
constexpr int kMaxTranspose = 12;
// The pitch sets are built on this note (E).
constexpr int kBaseNote = 40;

constexpr int ClampBpm(int bpm) { return bpm < kMinBpm ? kMinBpm : bpm > kMaxBpm ? kMaxBpm : bpm; }
constexpr int ClampTranspose(int t)
{
    return t < kMinTranspose ? kMinTranspose : t > kMaxTranspose ? kMaxTranspose : t;
}

// Nanoseconds from tick 0 to tick n at bpm: n x 7.5e9 / bpm, rounded to the
// nearest ns, exact however many ticks (no error adds up).
constexpr std::int64_t TicksNs(std::int64_t n, int bpm)
{
    constexpr std::int64_t kNsPerTickAtOneBpm = 7'500'000'000;
    const std::int64_t whole = n / bpm;
    const std::int64_t rest = n % bpm;
    return whole * kNsPerTickAtOneBpm + (rest * kNsPerTickAtOneBpm + bpm / 2) / bpm;
}
constexpr std::int64_t TickNs(int bpm) { return TicksNs(1, bpm); }

// A started note moved by the key: clamped to the MIDI range, never wrapped.
// 0 leaves the note exactly as the note rule gave it.
constexpr int Transposed(int note, int transpose)
{
    if (transpose == 0)
        return note;
    const int n = note + transpose;
    return n < 0 ? 0 : n > 127 ? 127 : n;
}

// The instrument's own clock: the time of each tick from the first, at the
// tempo in force for that tick. A new tempo applies from the next tick on.
// The window's thread owns it; the device side reads the tick length from
// TickLength(), an atomic it may load from any thread at any time.
class TickClock {
public:
    TickClock();

    // Window's thread. The tempo for the ticks from the next one on (clamped).
    void SetTempo(int bpm);
    // Window's thread. The tempo asked for last (the one the next tick plays at).
    int Tempo() const { return wanted_; }
    // Window's thread. The tempo of the tick now running, and of the one before.
    int TempoNow() const { return bpm_; }
    int TempoBefore() const { return bpmBefore_; }
    // Window's thread, at the start of each tick. True when this tick begins
    // a new tempo.
    bool Advance();
    // Window's thread. The time of the tick now running, and of the one
    // before it (0 before the first tick), ns from the clock's tick 0.
    std::int64_t NowNs() const { return now_; }
    std::int64_t PreviousNs() const { return previous_; }
    // Any thread. The length of a tick at the tempo asked for last, ns.
    std::shared_ptr<const std::atomic<std::int64_t>> TickLength() const { return tickNs_; }

private:
    int wanted_ = kDefaultBpm;
    int bpm_ = kDefaultBpm;
    int bpmBefore_ = kDefaultBpm;
    std::uint64_t ticks_ = 0; // ticks since the clock's tick 0
    std::uint64_t segmentTick_ = 0; // where the tempo now in force began
    std::int64_t segmentNs_ = 0;
    std::int64_t now_ = 0;
    std::int64_t previous_ = 0;
    std::shared_ptr<std::atomic<std::int64_t>> tickNs_;
};

// Tap tempo: the average interval of the last taps. A pause of more than two
// seconds starts a new series; three taps make the first tempo.
class TapTempo {
public:
    static constexpr int kMinTaps = 3;
    static constexpr int kKeptTaps = 8;
    static constexpr std::int64_t kResetNs = 2'000'000'000;

    // A tap at nowNs (any monotonic clock). The tempo of the series so far,
    // clamped to the tempo range, or 0 while it has fewer than three taps.
    int Tap(std::int64_t nowNs);
    // Taps in the series now running (0 after a pause longer than the reset).
    int Taps(std::int64_t nowNs) const;

private:
    std::int64_t times_[kKeptTaps] = {};
    int count_ = 0; // taps in the series, up to kKeptTaps kept
    int next_ = 0;
    std::int64_t last_ = 0;
};

} // namespace tempo
