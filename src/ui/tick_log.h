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
    // file could not be written or is not a regular file (a pipe, a device).
    bool Write() const;

    std::size_t Count() const { return count_; }

    // More than an hour of 50 ms ticks.
    static constexpr std::size_t kDefaultCapacity = std::size_t{1} << 17;

private:
    std::string path_;
    std::vector<std::int64_t> times_;
    std::size_t count_ = 0;
};

// The events the window's thread took long over: what a stall of the ticks is
// blamed on. The application records every event it delivers that took at
// least `threshold` (nested ones too: a handler that runs a dialog's loop
// holds the thread only while nothing inside it runs). A ring: the newest
// `capacity` are kept, in slots taken up front.
class SlowEvents {
public:
    struct Event {
        std::int64_t startNs = 0;
        std::int64_t durationNs = 0;
        int depth = 0; // 0: delivered by the outermost event loop
        int type = 0; // QEvent::Type
        const char* typeName = nullptr; // its name, static text; null for a type without one
        char receiver[64] = {}; // class, and object name where it has one
    };

    explicit SlowEvents(std::int64_t thresholdNs, std::size_t capacity = 4096);

    std::int64_t Threshold() const { return threshold_; }
    // Window's thread: no allocation.
    void Record(const Event& e) noexcept
    {
        events_[next_ % events_.size()] = e;
        ++next_;
    }
    // The event that held the thread longest within [fromNs, toNs]: of those
    // overlapping it, the innermost (a handler's own work rather than the
    // loop it ran), then the longest overlap. Null when none was kept.
    const Event* Blame(std::int64_t fromNs, std::int64_t toNs) const;

private:
    std::int64_t threshold_;
    std::vector<Event> events_;
    std::size_t next_ = 0;
};

// Stalls of the window's thread as the ticks show them: a tick that comes more
// than `threshold` after its period. Kept while the program runs, reported at
// the end, each with the slow event it is blamed on when one is given.
class TickStalls {
public:
    TickStalls(std::int64_t periodNs, std::int64_t thresholdNs, std::size_t capacity = 4096);

    // Where the slow events are recorded; null: none are named.
    void SetEvents(const SlowEvents* events) { events_ = events; }

    // Window's thread, at every tick: no allocation, no I/O.
    void Record(std::int64_t ns) noexcept
    {
        if (last_ != 0 && ns - last_ > period_ + threshold_) {
            if (count_ < stalls_.size())
                stalls_[count_] = {ns, ns - last_ - period_, last_};
            ++count_;
        }
        if (first_ == 0)
            first_ = ns;
        last_ = ns;
    }
    // Every stall seen (more than could be kept), and the ones kept.
    std::size_t Count() const { return count_; }
    // One line a stall kept: how late the tick came, when (from the first
    // tick), and what held the thread meanwhile.
    void Report(std::FILE* out) const;

private:
    struct Stall {
        std::int64_t at;
        std::int64_t late;
        std::int64_t previous; // the tick before
    };
    const SlowEvents* events_ = nullptr;
    std::int64_t period_;
    std::int64_t threshold_;
    std::vector<Stall> stalls_;
    std::size_t count_ = 0;
    std::int64_t first_ = 0;
    std::int64_t last_ = 0;
};
