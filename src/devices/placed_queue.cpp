#include "devices/placed_queue.h"

#include "devices/output_limiter.h"

#include <algorithm>

namespace {

// Output limiter: a note-on that a stalled or starting stream has held up
// past its time by more than this (two ticks), and that has ended since, is
// not played late.
constexpr std::int64_t kStaleNoteNs = 100'000'000;

} // namespace

PlacedQueue::PlacedQueue(std::size_t ringSize, std::size_t waitingSize, const TickScheduler::Config& config)
    : ring_(ringSize)
    , scheduler_(config)
    , capacity_(waitingSize)
    , waiting_(std::make_unique<PlacedMessage[]>(waitingSize))
{
}

bool PlacedQueue::Push(std::int64_t sentNs, std::uint8_t status, std::uint8_t data1, std::uint8_t data2)
{
    PlacedMessage m;
    m.sentNs = sentNs;
    m.status = status;
    m.data1 = data1;
    m.data2 = data2;
    return ring_.Push(m);
}

void PlacedQueue::Place(std::int64_t nowNs, std::int64_t frame, int frames, std::int64_t latencyNs)
{
    PlacedMessage m;
    while (count_ < capacity_ && ring_.Pop(m)) {
        m.frame = scheduler_.Schedule(m.sentNs);
        waiting_[(head_ + count_) % capacity_] = m;
        ++count_;
    }
    if (scheduler_.Rendering(nowNs, frame, frames, latencyNs)) {
        std::int64_t previous = frame;
        // Output limiter: a note held up that long and ended since is dropped
        // (its status cleared: it applies as nothing), not played with all
        // the others.
        const TickScheduler::Config& c = scheduler_.Settings();
        const std::int64_t dueNs = nowNs - std::int64_t(c.delay) * 1'000'000'000LL / c.rate;
        const auto at = [this](std::size_t k) -> PlacedMessage& { return waiting_[(head_ + k) % capacity_]; };
        for (std::size_t i = 0; i < count_; ++i) {
            PlacedMessage& w = at(i);
            if (StaleNoteOn(w.status, w.data2, dueNs - w.sentNs, kStaleNoteNs) && EndedLater(at, i, count_))
                w.status = 0;
            w.frame = std::max(previous, scheduler_.Replace(w.sentNs));
            previous = w.frame;
        }
    }
}
