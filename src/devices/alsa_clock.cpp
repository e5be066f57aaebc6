#include "devices/alsa_clock.h"

#include "devices/alsa_ports.h"

#include <pthread.h>
#include <sched.h>

#include <chrono>
#include <cmath>
#include <ctime>

namespace {

std::int64_t MonotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// libstdc++'s steady clock is CLOCK_MONOTONIC: a wait until such a time
// point is an absolute wait on that clock, which a wake-up can cut short.
std::chrono::steady_clock::time_point At(std::int64_t ns)
{
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns));
}

// The clock n clocks on from origin, 3 a tick.
std::int64_t ClockAt(std::int64_t origin, std::int64_t n, std::int64_t tickNs) { return origin + n * tickNs / 3; }

constexpr std::int64_t kPhaseWindowNs = 1'000'000'000;
// A note-on earlier than the lattice by more than this is no late first tick.
constexpr std::int64_t kMostEarlyNs = 3'000'000;
// A clock thread that was kept from running longer than this many clocks
// (a suspended machine) goes on from now rather than sending them all at once.
constexpr std::int64_t kMostBehind = 24;

} // namespace

AlsaClock::AlsaClock(AlsaSequencer& seq)
    : seq_(seq)
{
}

AlsaClock::~AlsaClock() { Stop(); }

void AlsaClock::FollowTempo(std::shared_ptr<const std::atomic<std::int64_t>> tickNs)
{
    std::lock_guard lock(mutex_);
    tempo_ = std::move(tickNs);
}

std::int64_t AlsaClock::TickNs()
{
    const std::int64_t t = tempo_ ? tempo_->load(std::memory_order_relaxed) : tickNs_.load(std::memory_order_relaxed);
    return t > 0 ? t : 50'000'000;
}

void AlsaClock::Start(std::int64_t tickNs)
{
    tickNs_.store(tickNs > 0 ? tickNs : 50'000'000, std::memory_order_relaxed);
    if (Running())
        return;
    {
        std::lock_guard lock(mutex_);
        stop_ = false;
    }
    sent_.store(0, std::memory_order_relaxed);
    const std::int64_t now = MonotonicNs();
    noteNs_.store(0, std::memory_order_relaxed);
    seq_.SendRealtime(AlsaSequencer::Realtime::Start);
    thread_ = std::thread([this, now] { Run(now); });
}

void AlsaClock::Stop()
{
    if (!Running())
        return;
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
    seq_.SendRealtime(AlsaSequencer::Realtime::Stop);
}

void AlsaClock::Run(std::int64_t startNs)
{
    // Ahead of ordinary threads where the system lets us (it often does not
    // for a user's program: then the absolute schedule alone keeps the beat).
    sched_param param{};
    param.sched_priority = 10;
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);

    std::unique_lock lock(mutex_);
    std::int64_t tick = TickNs();
    // The lattice: clock n at origin + n * tick / 3. The first clock one
    // clock after the Start.
    std::int64_t origin = startNs;
    std::int64_t next = 1;
    std::int64_t last = startNs;
    // Over the first second, the lattice moves onto the notes' grid: through
    // the first note-on, then earlier by the few tenths of a millisecond a
    // later note-on shows the first one was late (ticks come late, never
    // early). After that no tick moves it.
    bool laid = false;
    std::int64_t seen = 0;
    for (;;) {
        const std::int64_t note = noteNs_.load(std::memory_order_relaxed);
        if (note >= startNs && note != seen && note < startNs + kPhaseWindowNs) {
            seen = note;
            const std::int64_t due = ClockAt(origin, next, tick);
            if (!laid) {
                // Through the note, the clock nearest the one due.
                next = std::llround(double(due - note) * 3.0 / double(tick));
                origin = note;
                laid = true;
            } else {
                // How far the note is from the lattice's nearest clock.
                const std::int64_t off =
                    note - ClockAt(origin, std::llround(double(note - origin) * 3.0 / double(tick)), tick);
                if (off < 0 && off > -kMostEarlyNs) {
                    origin = ClockAt(origin, next, tick) + off;
                    next = 0;
                }
            }
            // Never closer than half a clock to the last one sent.
            while (ClockAt(origin, next, tick) < last + tick / 6)
                ++next;
        }
        const std::int64_t at = ClockAt(origin, next, tick);
        if (wake_.wait_until(lock, At(at), [this] { return stop_; }))
            break;
        lock.unlock();
        if (seq_.SendRealtime(AlsaSequencer::Realtime::Clock))
            sent_.fetch_add(1, std::memory_order_relaxed);
        lock.lock();
        last = at;
        ++next;
        // A new tempo from the next interval on, from the clock just sent.
        const std::int64_t t = TickNs();
        if (t != tick) {
            origin = at;
            next = 1;
            tick = t;
        }
        const std::int64_t now = MonotonicNs();
        if (now - ClockAt(origin, next, tick) > kMostBehind * tick / 3) {
            origin = now;
            next = 1;
        }
    }
}
