/*
 * Takes the memory for the tick measurements up front and, at the end, writes the times to a file
 * and explains the stalls. The Record methods fill those slots on the window's thread; Write and
 * Report read them back. For each stall kept, Report asks SlowEvents::Blame which event lay in the
 * gap before the late tick. Nothing here locks, so recording must not go on in another thread
 * meanwhile.
 */
#include "ui/tick_log.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

TickLog::TickLog(std::string path, std::size_t capacity)
    : path_(std::move(path))
    , times_(capacity)
{
}

bool TickLog::Write() const
{
    if (count_ == 0)
        return true;
    // Only a regular file, opened without waiting: a pipe nobody reads, or a
    // device, named here must not hold the close up.
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    struct stat st { };
    // Emptied only once fstat has shown a regular file; O_TRUNC would act before that check.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return false;
    }
    std::FILE* out = ::fdopen(fd, "w");
    if (out == nullptr) {
        ::close(fd);
        return false;
    }
    bool ok = true;
    for (std::size_t i = 0; i < count_ && ok; ++i)
        ok = std::fprintf(out, "%lld\n", static_cast<long long>(times_[i])) > 0;
    // fclose comes first so that it runs even after a failed print; it also flushes, and a full
    // disk may show only here.
    return std::fclose(out) == 0 && ok;
}

TickStalls::TickStalls(std::int64_t periodNs, std::int64_t thresholdNs, std::size_t capacity)
    : period_(periodNs)
    , threshold_(thresholdNs)
    , stalls_(capacity)
{
}

// At least one slot, because Record takes a remainder by the size.
SlowEvents::SlowEvents(std::int64_t thresholdNs, std::size_t capacity)
    : threshold_(thresholdNs)
    , events_(std::max<std::size_t>(capacity, 1))
{
}

const SlowEvents::Event* SlowEvents::Blame(std::int64_t fromNs, std::int64_t toNs) const
{
    const Event* blamed = nullptr;
    std::int64_t blamedOverlap = 0;
    // next_ counts every event recorded; until the ring is full, only the first next_ slots hold
    // one.
    const std::size_t kept = std::min(next_, events_.size());
    for (std::size_t i = 0; i < kept; ++i) {
        const Event& e = events_[i];
        // For 100 to 200, an event at 150 lasting 100 overlaps by 200 - 150 = 50; one that ended
        // at 90 gives -10.
        const std::int64_t overlap = std::min(toNs, e.startNs + e.durationNs) - std::max(fromNs, e.startNs);
        if (overlap <= 0)
            continue;
        if (!blamed || e.depth > blamed->depth || (e.depth == blamed->depth && overlap > blamedOverlap)) {
            blamed = &e;
            blamedOverlap = overlap;
        }
    }
    return blamed;
}

void TickStalls::Report(std::FILE* out) const
{
    const std::size_t kept = std::min(count_, stalls_.size());
    for (std::size_t i = 0; i < kept; ++i) {
        // With a period of 50 ms, ticks at 1000 and 1130 ms make late 80, and Blame searches 1050
        // to 1130.
        const Stall& s = stalls_[i];
        std::fprintf(out, "aurelo: the window's thread stalled: a tick came %.1f ms late, %.3f s after the first",
                     static_cast<double>(s.late) / 1e6, static_cast<double>(s.at - first_) / 1e9);
        if (events_) {
            // From when the late tick was due until it came.
            if (const SlowEvents::Event* e = events_->Blame(s.previous + period_, s.at)) {
                char number[32];
                std::snprintf(number, sizeof number, "type %d", e->type);
                std::fprintf(out, "; longest event meanwhile: %s to %s, %.1f ms", e->typeName ? e->typeName : number,
                             e->receiver, static_cast<double>(e->durationNs) / 1e6);
            } else {
                std::fprintf(out, "; no event took %.0f ms or more meanwhile (the thread did not get to run)",
                             static_cast<double>(events_->Threshold()) / 1e6);
            }
        }
        std::fputc('\n', out);
    }
    if (count_ > kept)
        std::fprintf(out, "aurelo: and %zu stalls more\n", count_ - kept);
}
