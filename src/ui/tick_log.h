#pragma once
// The ticks' times, kept in memory while the program runs and written to a
// file at the end, one CLOCK_MONOTONIC nanosecond count a line: what the
// timing benchmarks read. main attaches one to the main window when
// AURELO_TICK_LOG names a file.
#include <cstddef>
#include <cstdint>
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
