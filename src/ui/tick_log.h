#pragma once
// The ticks' times, kept in memory while the program runs and written to a
// file at the end, one CLOCK_MONOTONIC nanosecond count a line: what the
// timing benchmarks read. main attaches one to the main window when
// AURELO_TICK_LOG names a file, together with the stalls' report below.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class TickLog {
public:
    // Room for capacity ticks is taken now; later ticks are dropped rather
    // than growing the log during a tick.
    explicit TickLog(std::string path, std::size_t capacity = kDefaultCapacity);

    // Window's thread, at every tick: no allocation, no I/O.
    void Record(std::int64_t ns) noexcept
    {
        if (count_ < times_.size())
            times_[count_++] = ns;
    }
    // Writes the ticks so far (nothing when there were none); false when the
    // file could not be written.
    bool Write() const;

    std::size_t Count() const { return count_; }

    // More than an hour of 50 ms ticks.
    static constexpr std::size_t kDefaultCapacity = std::size_t{1} << 17;

private:
    std::string path_;
    std::vector<std::int64_t> times_;
    std::size_t count_ = 0;
};

// Stalls of the window's thread as the ticks show them: a tick that comes more
// than `threshold` after its period. Kept while the program runs, reported at
// the end.
class TickStalls {
public:
    TickStalls(std::int64_t periodNs, std::int64_t thresholdNs, std::size_t capacity = 4096);

    // Window's thread, at every tick: no allocation, no I/O.
    void Record(std::int64_t ns) noexcept
    {
        if (last_ != 0 && ns - last_ > period_ + threshold_) {
            if (count_ < stalls_.size())
                stalls_[count_] = {ns, ns - last_ - period_};
            ++count_;
        }
        if (first_ == 0)
            first_ = ns;
        last_ = ns;
    }
    // Every stall seen (more than could be kept), and the ones kept.
    std::size_t Count() const { return count_; }
    // One line a stall kept: how late the tick came, and when (from the first tick).
    void Report(std::FILE* out) const;

private:
    struct Stall {
        std::int64_t at;
        std::int64_t late;
    };
    std::int64_t period_;
    std::int64_t threshold_;
    std::vector<Stall> stalls_;
    std::size_t count_ = 0;
    std::int64_t first_ = 0;
    std::int64_t last_ = 0;
};
