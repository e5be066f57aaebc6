#include "devices/placed_queue.h"

#include <algorithm>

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
        for (std::size_t i = 0; i < count_; ++i) {
            PlacedMessage& w = waiting_[(head_ + i) % capacity_];
            w.frame = std::max(previous, scheduler_.Replace(w.sentNs));
            previous = w.frame;
        }
    }
}
