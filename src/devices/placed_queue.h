#pragma once
// Messages on their way from a sending thread to a real-time output, placed
// on frames of that output's own clock (see TickScheduler) and held there
// until the frame they are due at is rendered.
//
// Threads. One sending thread pushes, stamped with the time each was sent; it
// never waits (a full ring refuses the message). Everything else belongs to
// the render thread, which places what was sent at the start of each period,
// so that the output's clock has one owner. Preallocated: neither side locks
// or allocates after construction.
#include "devices/spsc_ring.h"
#include "devices/tick_scheduler.h"

#include <cstddef>
#include <cstdint>
#include <memory>

struct PlacedMessage {
    std::int64_t frame = 0; // where it plays; set by the render thread
    std::int64_t sentNs = 0;
    std::uint8_t status = 0, data1 = 0, data2 = 0;
};

class PlacedQueue {
public:
    // Any thread, before either side uses it. ringSize: messages on their way
    // (a stalled stream takes none); waitingSize: placed and not yet due.
    PlacedQueue(std::size_t ringSize, std::size_t waitingSize, const TickScheduler::Config& config);
    PlacedQueue(const PlacedQueue&) = delete;
    PlacedQueue& operator=(const PlacedQueue&) = delete;

    // The sending thread. False when the ring is full (the message is lost).
    bool Push(std::int64_t sentNs, std::uint8_t status, std::uint8_t data1, std::uint8_t data2);
    // Either thread; exact on the render thread. Nothing sent is still on its way.
    bool NothingSent() const { return ring_.Empty(); }

    // The render thread, as it is about to render 'frames' frames from 'frame'
    // on, at nowNs, to be heard latencyNs later: what was sent since the last
    // period is placed by the clock as it stood then, and the clock learns of
    // this period. Placed by a clock that turned out wrong (the stream stalled,
    // or started again after resting), what waits is placed anew: the delay on
    // from when each was sent, by the clock as it now runs, or at once if that
    // has passed; in the order sent. A note-on held up so past its time and
    // ended since is dropped then, rather than sounding with all the others.
    void Place(std::int64_t nowNs, std::int64_t frame, int frames, std::int64_t latencyNs);
    // The render thread. Placed messages waiting, in frame order.
    std::size_t Waiting() const { return count_; }
    // The render thread. The first waiting message; only while Waiting() > 0.
    const PlacedMessage& Front() const { return waiting_[head_]; }
    void PopFront()
    {
        head_ = (head_ + 1) % capacity_;
        --count_;
    }
    // The render thread (or who stands in for it while none runs). Hands every
    // waiting message, then every one on its way, to f in the order sent, and
    // forgets the clock: frames placed by a lost stream's clock mean nothing to
    // the next one.
    template <class F> void Drain(F f)
    {
        for (; count_ > 0; PopFront())
            f(waiting_[head_]);
        PlacedMessage m;
        while (ring_.Pop(m))
            f(m);
        scheduler_.Reset();
    }
    // The render thread. Forgets the grid and the clock (the output stopped).
    void Reset() { scheduler_.Reset(); }
    // The render thread. A new clock, for an output that buffers differently.
    void Reconfigure(const TickScheduler::Config& config) { scheduler_ = TickScheduler(config); }

private:
    SpscRing<PlacedMessage> ring_;
    // The render thread's.
    TickScheduler scheduler_;
    const std::size_t capacity_;
    std::unique_ptr<PlacedMessage[]> waiting_;
    std::size_t head_ = 0;
    std::size_t count_ = 0;
};
