#include "devices/alsa_sender.h"

#include "devices/alsa_ports.h"

#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>

namespace {

std::int64_t MonotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();
constexpr std::size_t kCapacity = 1024;
// While the grid settles, a note this much before its grid point moves it.
constexpr std::int64_t kEarlyNs = 250'000;
// Two late ticks this close to each other in phase are a moved grid.
constexpr std::int64_t kSamePhaseNs = 2'000'000;
// A message this far after its grid point is off the grid.
constexpr std::int64_t kSnapNs = 12'000'000;
// For this long after a grid is laid, an earlier tick moves it (and the
// clock laid on it); then it holds, so that neither jumps while they play.
constexpr std::int64_t kSettleNs = 1'000'000'000;
// A thread kept from running longer than this many clocks (a suspended
// machine) goes on from now rather than sending them all at once.
constexpr std::int64_t kMostBehind = 24;

bool IsNote(std::uint8_t status) { return (status & 0xE0) == 0x80; }

// Ahead of ordinary threads where the user's limits allow it, at a low
// priority; otherwise quietly as it is (the absolute schedule alone then
// keeps the beat).
void RaisePriority()
{
    sched_param param{};
    param.sched_priority = 10;
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0)
        return;
    rlimit limit{};
    if (getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur >= 1 && limit.rlim_cur < 10) {
        param.sched_priority = static_cast<int>(limit.rlim_cur);
        pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    }
}

} // namespace

AlsaSender::AlsaSender(AlsaSequencer& seq, std::int64_t delayNs)
    : seq_(seq)
    , delayNs_(delayNs)
    , ring_(kCapacity)
    , pending_(kCapacity)
{
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    thread_ = std::thread([this] { Run(); });
}

AlsaSender::~AlsaSender()
{
    stop_.store(true, std::memory_order_release);
    if (wakeFd_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = write(wakeFd_, &one, sizeof one);
    }
    thread_.join();
    if (wakeFd_ >= 0)
        close(wakeFd_);
}

bool AlsaSender::Push(const Item& item)
{
    if (!ring_.Push(item))
        return false;
    if (wakeFd_ >= 0) {
        // Never blocks: a counter at its top is awake anyway.
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = write(wakeFd_, &one, sizeof one);
    }
    return true;
}

bool AlsaSender::Send(const std::uint8_t* bytes, std::size_t size)
{
    if (size < 2 || size > 3)
        return false;
    Item item;
    item.kind = Item::Kind::Message;
    item.size = static_cast<std::uint8_t>(size);
    std::copy(bytes, bytes + size, item.bytes);
    item.sentNs = MonotonicNs();
    return Push(item);
}

void AlsaSender::StartClock(std::int64_t tickNs)
{
    tickNs_.store(tickNs > 0 ? tickNs : 50'000'000, std::memory_order_relaxed);
    if (clockOn_)
        return;
    Item item;
    item.kind = Item::Kind::Start;
    item.sentNs = MonotonicNs();
    clockOn_ = Push(item);
}

void AlsaSender::StopClock()
{
    if (!clockOn_)
        return;
    Item item;
    item.kind = Item::Kind::Stop;
    item.sentNs = MonotonicNs();
    // A full ring: the clock's own thread is held up, and the Stop goes
    // with the close at the latest.
    if (Push(item))
        clockOn_ = false;
}

bool AlsaSender::Flush()
{
    Item item;
    item.kind = Item::Kind::Flush;
    item.sentNs = ++flushAsked_;
    if (!Push(item))
        return false;
    // The thread never blocks, and runs ahead of this one where it may: a
    // wake-up's wait, as a rule.
    const std::int64_t until = MonotonicNs() + 100'000'000;
    while (flushed_.load(std::memory_order_acquire) < flushAsked_) {
        if (MonotonicNs() > until)
            return false;
        const timespec pause{0, 100'000};
        nanosleep(&pause, nullptr);
    }
    return true;
}

void AlsaSender::FollowTempo(std::shared_ptr<const std::atomic<std::int64_t>> tickNs)
{
    // The thread may still read the one before: it stays until the end.
    tempo_.store(tickNs.get(), std::memory_order_release);
    if (tickNs)
        tempi_.push_back(std::move(tickNs));
}

std::int64_t AlsaSender::TickNow() const
{
    const std::atomic<std::int64_t>* tempo = tempo_.load(std::memory_order_acquire);
    const std::int64_t t = tempo ? tempo->load(std::memory_order_relaxed) : tickNs_.load(std::memory_order_relaxed);
    return t > 0 ? t : 50'000'000;
}

void AlsaSender::LayClock(std::int64_t throughNs)
{
    // Through the grid point, the clock nearest the one due, and never
    // closer than half a clock to the last one sent.
    const std::int64_t due = ClockAt(next_);
    next_ = std::llround(double(due - throughNs) * 3.0 / double(clockTick_));
    origin_ = throughNs;
    while (ClockAt(next_) < lastClockNs_ + clockTick_ / 6)
        ++next_;
    clockLaid_ = true;
}

void AlsaSender::Anchor(std::int64_t sentNs, std::int64_t tickNs, bool fresh)
{
    anchored_ = true;
    anchorNs_ = sentNs;
    gridNs_ = tickNs;
    lateRun_ = false;
    if (fresh)
        settleUntilNs_ = sentNs + kSettleNs;
    if (!clockRunning_ || clockTick_ != tickNs)
        return;
    if (!clockLaid_) {
        LayClock(sentNs + delayNs_);
        phaseUntilNs_ = sentNs + kSettleNs;
    } else if (!fresh && sentNs < phaseUntilNs_) {
        LayClock(sentNs + delayNs_);
    }
}

std::int64_t AlsaSender::Place(const Item& item, std::int64_t tickNs)
{
    const std::int64_t sent = item.sentNs;
    const bool note = item.kind == Item::Kind::Message && IsNote(item.bytes[0]);
    std::int64_t due = sent + delayNs_;
    if (anchored_ && gridNs_ == tickNs) {
        const std::int64_t n = std::llround(double(sent - anchorNs_) / double(gridNs_));
        const std::int64_t slot = anchorNs_ + n * gridNs_;
        const std::int64_t off = sent - slot;
        if (off >= -std::min(kSnapNs, gridNs_ / 4) && off <= delayNs_) {
            if (off < -kEarlyNs && note && sent < settleUntilNs_) {
                // Settling: an earlier tick shows the grid was laid by a late one.
                Anchor(sent, tickNs, false);
            } else {
                due = slot + delayNs_;
                lateRun_ = lateRun_ && !note;
            }
        } else if (note) {
            // Off the grid: as a rule a tick later than the delay absorbs (or
            // than half a tick, and so before the next grid point), at once.
            // Two ticks in a row at one phase off it are the ticks' own grid
            // moving, and lay it anew.
            due = sent;
            if (lateRun_ && n != lateSlot_ && std::llabs(off - lateOffNs_) < kSamePhaseNs) {
                Anchor(sent, tickNs, true);
                due = sent + delayNs_;
            } else {
                lateRun_ = true;
                lateSlot_ = n;
                lateOffNs_ = off;
            }
        }
    } else if (note) {
        // The first note, or the first at a new tempo: its tick begins the grid.
        Anchor(sent, tickNs, true);
    }
    due = std::max(due, lastDueNs_);
    lastDueNs_ = due;
    return due;
}

void AlsaSender::SendClock()
{
    const std::int64_t at = ClockAt(next_);
    seq_.SendRealtime(AlsaSequencer::Realtime::Clock);
    lastClockNs_ = at;
    ++next_;
    const std::int64_t now = MonotonicNs();
    if (now - ClockAt(next_) > kMostBehind * clockTick_ / 3) {
        origin_ = now;
        next_ = 1;
    }
}

void AlsaSender::Deliver(const Item& item)
{
    switch (item.kind) {
    case Item::Kind::Message:
        seq_.Send(item.bytes, item.size);
        break;
    case Item::Kind::Start: {
        seq_.SendRealtime(AlsaSequencer::Realtime::Start);
        const std::int64_t now = MonotonicNs();
        clockRunning_ = true;
        clockTick_ = TickNow();
        origin_ = lastClockNs_ = now;
        next_ = 1;
        clockLaid_ = false;
        // Notes playing already: on their grid at once.
        if (anchored_ && gridNs_ == clockTick_) {
            LayClock(anchorNs_ + delayNs_);
            phaseUntilNs_ = now + kSettleNs;
        }
        break;
    }
    case Item::Kind::Stop:
        if (clockRunning_)
            seq_.SendRealtime(AlsaSequencer::Realtime::Stop);
        clockRunning_ = false;
        break;
    case Item::Kind::Flush:
        break; // done where it is taken from the ring
    }
}

void AlsaSender::Run()
{
    RaisePriority();
    for (;;) {
        if (wakeFd_ >= 0) {
            std::uint64_t n = 0;
            [[maybe_unused]] const ssize_t r = read(wakeFd_, &n, sizeof n);
        }
        const bool stopping = stop_.load(std::memory_order_acquire);
        const std::int64_t tick = TickNow();
        if (clockRunning_ && tick != clockTick_) {
            // A new tempo from the next interval on, from the clock sent last;
            // the first note at it puts the clock on its grid.
            origin_ = lastClockNs_;
            next_ = 1;
            clockTick_ = tick;
            clockLaid_ = false;
        }
        Item item;
        while (ring_.Pop(item)) {
            if (item.kind == Item::Kind::Flush) {
                for (; count_ > 0; --count_, head_ = (head_ + 1) % kCapacity)
                    Deliver(pending_[head_].item);
                flushed_.store(item.sentNs, std::memory_order_release);
                continue;
            }
            if (count_ == kCapacity) {
                // Held up for hundreds of messages: the oldest goes now.
                Deliver(pending_[head_].item);
                head_ = (head_ + 1) % kCapacity;
                --count_;
            }
            pending_[(head_ + count_) % kCapacity] = Placed{item, Place(item, tick)};
            ++count_;
        }
        if (stopping) {
            // Closing: what waits goes now, in order, then the Stop.
            for (; count_ > 0; --count_, head_ = (head_ + 1) % kCapacity)
                Deliver(pending_[head_].item);
            if (clockRunning_)
                seq_.SendRealtime(AlsaSequencer::Realtime::Stop);
            clockRunning_ = false;
            return;
        }
        // What is due, in time order; a clock before a message at the same time.
        std::int64_t now = MonotonicNs();
        std::int64_t wake = kNever;
        for (;;) {
            const std::int64_t clock = clockRunning_ ? ClockAt(next_) : kNever;
            const std::int64_t message = count_ > 0 ? pending_[head_].dueNs : kNever;
            wake = std::min(clock, message);
            if (wake > now)
                break;
            if (clock <= message) {
                SendClock();
            } else {
                Deliver(pending_[head_].item);
                head_ = (head_ + 1) % kCapacity;
                --count_;
            }
            now = MonotonicNs();
        }
        pollfd fd{wakeFd_, POLLIN, 0};
        timespec wait{};
        timespec* timeout = nullptr;
        if (wake != kNever || wakeFd_ < 0) {
            // Without the wake-up descriptor, a look at the ring every millisecond.
            const std::int64_t ns = std::min(wake - now, wakeFd_ < 0 ? std::int64_t(1'000'000) : kNever);
            wait.tv_sec = ns / 1'000'000'000;
            wait.tv_nsec = ns % 1'000'000'000;
            timeout = &wait;
        }
        ppoll(&fd, wakeFd_ >= 0 ? 1 : 0, timeout, nullptr);
    }
}
