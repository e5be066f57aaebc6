#pragma once
// Everything Aurelo plays on its ALSA sequencer port, on the tick's grid: the
// channel messages and the MIDI clock go out from one thread of their own,
// each at its time, so that neither carries the window timer's lateness.
//
// The window's thread hands each message over with the time it was sent
// (through a ring that neither side waits on). The thread snaps that time to
// the grid of the tick's length, anchored on a tick's note, and sends the
// message a constant delay after its grid point: the delay absorbs the
// timer's usual lateness, and a note later than that goes out at once.
// Timers fire late, never early, so for a second after a grid is laid a
// note that comes before its grid point moves it to its phase; then it holds,
// and only the ticks' own grid moving lays it anew (two ticks in a row off it
// at one phase; one alone is a late tick, even one late by more than half a
// tick). A message of another kind off the grid (a setting changed between
// ticks) goes out the delay after it was sent, without moving it.
// Nothing is reordered: a message never goes out before one sent earlier.
//
// The clock (a Start, 24 clocks a quarter note, 3 a tick, a Stop) takes its
// place in that stream like a message, and runs on an absolute schedule laid
// on the same grid: through the first note after its Start or after a new
// tempo, and for a second after that moved earlier by a note that shows the
// first one was late; after that no tick moves it. A new tempo applies from
// the next interval. Nothing the window's thread does or fails to do delays
// what was handed over: a stalled window neither stretches nor bunches it.
//
// Closing sends what is still waiting at once, in order, and then the
// clock's Stop if it runs; so does a flush, without the Stop, before a
// listener is unsubscribed.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "devices/spsc_ring.h"

class AlsaSequencer;

class AlsaSender {
public:
    // From a message's grid point to when it goes out: the window's tick
    // timer is late by up to 4 ms (p99) on a desktop, and by up to 8 ms in
    // the emulated machine of the sequencer tests.
    static constexpr std::int64_t kDelayNs = 12'000'000;

    // Window's thread. Sends on seq's port from a thread of its own, started
    // here; seq outlives it.
    explicit AlsaSender(AlsaSequencer& seq, std::int64_t delayNs = kDelayNs);
    // Window's thread. Sends what is waiting, then the clock's Stop if it
    // runs, and joins the thread (which never blocks: this returns at once).
    ~AlsaSender();
    AlsaSender(const AlsaSender&) = delete;
    AlsaSender& operator=(const AlsaSender&) = delete;

    // Window's thread. One channel message (2 or 3 bytes), sent now: it goes
    // out on the grid, the delay later. False when it cannot be taken (the
    // thread has been kept from running so long that the ring is full).
    bool Send(const std::uint8_t* bytes, std::size_t size);
    // Window's thread. The clock's Start, in order with the messages; tickNs
    // the tick's length unless a tempo is followed. A running clock only
    // takes tickNs.
    void StartClock(std::int64_t tickNs);
    // Window's thread. The clock's Stop, in order with the messages.
    void StopClock();
    // Window's thread. Whether the clock was started and not stopped.
    bool ClockOn() const { return clockOn_; }
    // Window's thread. Sends everything handed over so far at once, in
    // order, and returns when it is out; false if the thread did not get to
    // it within a tenth of a second (it never blocks, but may be kept from
    // running). For a listener about to be unsubscribed.
    bool Flush();
    // Window's thread. The instrument's tick length, read at every message
    // and clock; null: the length given to StartClock (50 ms before one).
    void FollowTempo(std::shared_ptr<const std::atomic<std::int64_t>> tickNs);

private:
    struct Item {
        enum class Kind : std::uint8_t { Message, Start, Stop, Flush };
        Kind kind = Kind::Message;
        std::uint8_t size = 0;
        std::uint8_t bytes[3] = {};
        std::int64_t sentNs = 0;
    };
    struct Placed {
        Item item;
        std::int64_t dueNs = 0;
    };
    bool Push(const Item& item);

    // The thread's, from here on.
    void Run();
    std::int64_t TickNow() const;
    std::int64_t Place(const Item& item, std::int64_t tickNs);
    // fresh: a new grid (the first, a new tempo, the ticks' grid moved),
    // which settles from here; else the settling grid moved earlier.
    void Anchor(std::int64_t sentNs, std::int64_t tickNs, bool fresh);
    void Deliver(const Item& item);
    void SendClock();
    std::int64_t ClockAt(std::int64_t n) const { return origin_ + n * clockTick_ / 3; }
    void LayClock(std::int64_t throughNs);

    AlsaSequencer& seq_;
    const std::int64_t delayNs_;
    SpscRing<Item> ring_;
    // The thread's wake-ups: the window's thread writes it after a push.
    int wakeFd_ = -1;
    int timerFd_ = -1;
    std::atomic<bool> stop_{false};
    // The tempo followed: the newest pointer, the older ones kept alive.
    std::atomic<const std::atomic<std::int64_t>*> tempo_{nullptr};
    std::vector<std::shared_ptr<const std::atomic<std::int64_t>>> tempi_;
    std::atomic<std::int64_t> tickNs_{50'000'000};
    // The last flush done (the thread's), of those asked for (the window's).
    std::atomic<std::int64_t> flushed_{0};
    std::int64_t flushAsked_ = 0;
    // Window's thread.
    bool clockOn_ = false;

    // The thread's. Messages placed and not yet sent, oldest first.
    std::vector<Placed> pending_;
    std::size_t head_ = 0;
    std::size_t count_ = 0;
    // The grid: anchored on a message at anchorNs_, of gridNs_ steps.
    bool anchored_ = false;
    std::int64_t anchorNs_ = 0;
    std::int64_t gridNs_ = 0;
    std::int64_t settleUntilNs_ = 0;
    std::int64_t lastDueNs_ = 0;
    // A note far later than its grid point: its slot and how late.
    bool lateRun_ = false;
    std::int64_t lateSlot_ = 0;
    std::int64_t lateOffNs_ = 0;
    // The clock: clock n at origin_ + n * clockTick_ / 3, next_ the one due.
    bool clockRunning_ = false;
    std::int64_t origin_ = 0;
    std::int64_t next_ = 1;
    std::int64_t clockTick_ = 50'000'000;
    std::int64_t lastClockNs_ = 0;
    // Laid on the grid (by its first anchor after a Start or a new tempo),
    // and until when an anchor that moves the grid earlier moves it too.
    std::int64_t phaseUntilNs_ = 0;
    bool clockLaid_ = false;

    std::thread thread_;
};
