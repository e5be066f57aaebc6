#pragma once
// MIDI clock on Aurelo's ALSA sequencer port: a Start, then 24 clocks a
// quarter note (3 a tick), then a Stop. The notes go out on that port direct,
// at the tick, from the window's thread; the clock cannot, since a stalled
// tick would stretch the beat a listener follows. So a thread of its own
// sends it, on an absolute schedule of the monotonic clock: each clock's time
// is computed from the lattice, never from when the last one went out, and
// nothing the window's thread does (or fails to do) delays it.
//
// The lattice is laid through the first note-on sent after the Start, so
// that clock points fall on the notes' tick grid, and for a second it moves
// earlier (by at most 3 ms) to a note-on that shows the first one was late;
// after that no tick moves it, however late. The tempo is read again at every clock: a new
// tick length applies from the next interval on, without a jump.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

class AlsaSequencer;

class AlsaClock {
public:
    // Window's thread. The clock of seq's port; seq outlives it. Not running
    // until Start.
    explicit AlsaClock(AlsaSequencer& seq);
    // Window's thread. Stops a running clock (its Stop goes out).
    ~AlsaClock();
    AlsaClock(const AlsaClock&) = delete;
    AlsaClock& operator=(const AlsaClock&) = delete;

    // Window's thread. Sends a Start and starts the clocks, tickNs the tick's
    // length unless a tempo is followed; a running clock only takes tickNs.
    void Start(std::int64_t tickNs);
    // Window's thread. Ends the clocks and sends a Stop. Wakes the thread and
    // joins it: the thread only ever sleeps or sends without blocking, so
    // this returns at once.
    void Stop();
    bool Running() const { return thread_.joinable(); }
    // Window's thread. The instrument's tick length, read at every clock;
    // null: the length given to Start.
    void FollowTempo(std::shared_ptr<const std::atomic<std::int64_t>> tickNs);
    // Window's thread. A note-on went out now (monotonic ns): the first one
    // after a Start puts the clock on the notes' grid.
    void NoteSent(std::int64_t ns) { noteNs_.store(ns, std::memory_order_relaxed); }

    // Any thread. Clocks sent since the last Start.
    std::uint64_t Sent() const { return sent_.load(std::memory_order_relaxed); }

private:
    void Run(std::int64_t startNs);
    std::int64_t TickNs();

    AlsaSequencer& seq_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    // Under mutex_.
    bool stop_ = false;
    std::shared_ptr<const std::atomic<std::int64_t>> tempo_;
    // Window's thread -> clock thread.
    std::atomic<std::int64_t> tickNs_{50'000'000};
    std::atomic<std::int64_t> noteNs_{0};
    std::atomic<std::uint64_t> sent_{0};
};
