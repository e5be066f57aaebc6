#include "devices/pipewire_midi.h"

#include "devices/output_limiter.h"
#include "devices/pipewire_setup.h"
#include "engine/monotonic_clock.h"

#include <pipewire/filter.h>
#include <pipewire/pipewire.h>
#include <spa/control/control.h>
#include <spa/pod/builder.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <cstring>
#include <ctime>
#include <mutex>
#include <unistd.h>

namespace {

constexpr std::size_t kRingSize = 4096;
constexpr std::uint32_t kControlBytes = 8 + 8 + 8;
// A note this much older than the cycle that would play it is dropped.
constexpr std::int64_t kStaleNs = 500'000'000;

TickScheduler::Config GridConfig(int rate, std::int64_t gridNs, std::shared_ptr<const std::atomic<std::int64_t>> tickNs)
{
    TickScheduler::Config c;
    c.rate = rate;
    c.gridNs = gridNs;
    c.tickNs = std::move(tickNs);
    // MIDI has no blocks: any frame of a cycle.
    c.block = 1;
    // A message sent during one cycle goes, at the earliest, into the one
    // after it: the delay is a cycle's length plus 6 ms, so that a tick that
    // much late still keeps its grid point. The window's timer comes up to
    // 3 or 4 ms late on a busy desktop now and then; a tick later than this
    // plays at once, off the grid, while a larger delay is only a constant
    // one, which a recording program takes off. The cycle is the graph's to
    // choose, and the delay follows it.
    c.slack = rate * 6 / 1000;
    c.delay = c.slack;
    // A tick up to 5 ms before its grid point keeps the grid (it goes that
    // much later after it was sent): the first tick of a run is often a few
    // ms late, and moving the grid to the next one would be a step off the
    // rhythm in the first notes a listener hears.
    c.earlyNs = 5'000'000;
    return c;
}

} // namespace

struct PipeWireMidiSource::Connection {
    pw_thread_loop* loop = nullptr;
    pw_filter* filter = nullptr;
    pw_filter_events events{};

    ~Connection()
    {
        if (!loop)
            return;
        pw_thread_loop_lock(loop);
        if (filter) {
            // Takes the node off the data thread: once this returns, the
            // process callback is not running and will not run again.
            pw_filter_destroy(filter);
        }
        pw_thread_loop_unlock(loop);
        pw_thread_loop_stop(loop);
        pw_thread_loop_destroy(loop);
    }
};

PipeWireMidiSource::PipeWireMidiSource(const Options& options)
    : options_(options)
    , connection_(std::make_unique<Connection>())
    , ring_(kRingSize)
    , gridTick_(std::make_shared<std::atomic<std::int64_t>>(options.gridNs))
    , scheduler_(GridConfig(48000, options.gridNs, gridTick_))
    , waiting_(std::make_unique<Event[]>(kWaiting))
{
    std::memset(program_, -1, sizeof program_);
    std::memset(volume_, -1, sizeof volume_);
    std::memset(pan_, -1, sizeof pan_);
}

std::unique_ptr<PipeWireMidiSource> PipeWireMidiSource::Open(const Options& options)
{
    if (NoPipeWireSocket())
        return nullptr;
    InitPipeWire();
    std::unique_ptr<PipeWireMidiSource> self(new PipeWireMidiSource(options));
    Connection& c = *self->connection_;
    c.loop = pw_thread_loop_new("aurelo-midi", nullptr);
    if (!c.loop || pw_thread_loop_start(c.loop) != 0)
        return nullptr;
    pw_thread_loop_lock(c.loop);
    struct Unlock {
        pw_thread_loop* loop;
        ~Unlock() { pw_thread_loop_unlock(loop); }
    } unlock{c.loop};

    c.events.version = PW_VERSION_FILTER_EVENTS;
    c.events.state_changed = [](void* data, pw_filter_state old, pw_filter_state state, const char* error) {
        OnStateChanged(data, old, state, error);
    };
    c.events.process = &PipeWireMidiSource::OnProcess;
    pw_properties* props =
        pw_properties_new(PW_KEY_MEDIA_TYPE, "Midi", PW_KEY_MEDIA_CATEGORY, "Playback", PW_KEY_MEDIA_CLASS,
                          "Midi/Source", PW_KEY_MEDIA_ROLE, "Music", PW_KEY_NODE_NAME, options.nodeName.c_str(),
                          PW_KEY_NODE_DESCRIPTION, options.nodeName.c_str(), PW_KEY_APP_NAME, "Aurelo", nullptr);
    c.filter =
        pw_filter_new_simple(pw_thread_loop_get_loop(c.loop), options.nodeName.c_str(), props, &c.events, self.get());
    if (!c.filter)
        return nullptr;
    self->port_ = pw_filter_add_port(
        c.filter, PW_DIRECTION_OUTPUT, PW_FILTER_PORT_FLAG_MAP_BUFFERS, 0,
        pw_properties_new(PW_KEY_FORMAT_DSP, "8 bit raw midi", PW_KEY_PORT_NAME, "out", nullptr), nullptr, 0);
    if (!self->port_ || pw_filter_connect(c.filter, PW_FILTER_FLAG_RT_PROCESS, nullptr, 0) < 0)
        return nullptr;
    return self;
}

PipeWireMidiSource::~PipeWireMidiSource()
{
    // A listener that follows the clock hears it stop: the node stays until
    // the graph has gone on from the cycle that carried the Stop, also
    // through the graph taking another driver as the program's audio stream
    // closes (the node pauses meanwhile). A graph that was not running the
    // node takes no Stop and is not waited for, and a daemon that stopped
    // answering holds the close for a fifth of a second at most.
    if (clockWanted_.load() || clockRunning_.load() || stopUnsure_.load()) {
        const bool heard = Running();
        SetClock(false);
        for (int i = 0; i < 40 && heard && Connected() && !ClockStopped(); ++i)
            usleep(5000);
    }
    connection_.reset();
}

void PipeWireMidiSource::SetClock(bool on, std::int64_t tickNs)
{
    clockTickNs_.store(tickNs > 0 ? tickNs : 50'000'000);
    clockWanted_.store(on);
}

void PipeWireMidiSource::Phase(std::int64_t gridFrame, bool note)
{
    // The clock keeps to the grid the notes are on: a grid point is a clock.
    const double step = double(clockStepNs_) * rate_ / 3e9;
    const std::int64_t due = clockOrigin_ + std::llround(double(clockIndex_) * step);
    // The notes' grid settles on the earliest of the first ticks within a
    // second or two; the clock follows it there. After that a grid that moves
    // by a millisecond or two (the window's timer steps in whole
    // milliseconds) leaves the beat as it is: a listener reads the tempo from
    // the clock's intervals, and a jump there is a tempo change. A larger
    // move (a stall) is followed.
    const bool settled = clockOnNotes_ && gridFrame - clockOnNotesFrom_ > 2 * rate_;
    if (note && clockPhased_ && settled && std::fabs(std::remainder(double(due - gridFrame), step)) <= rate_ * 0.002)
        return;
    if (note && !clockOnNotes_) {
        clockOnNotes_ = true;
        clockOnNotesFrom_ = gridFrame;
    }
    // On the lattice through gridFrame, the clock nearest the one due: the
    // interval that takes up the shift stays within half a step of a step
    // (the first one after due stretched it by up to a whole step). A note is
    // placed a cycle ahead, so that clock is not in a cycle already made.
    // A clock due more than a tick from the note is on a lattice of another
    // frame count (the graph took another driver): it starts at the note.
    const bool near = std::fabs(double(due - gridFrame)) <= 3 * step;
    const std::int64_t k = clockPhased_ && near ? std::llround(double(due - gridFrame) / step) : 0;
    clockOrigin_ = gridFrame;
    clockIndex_ = k;
    clockPhased_ = true;
}

void PipeWireMidiSource::OnStateChanged(void* data, int, int state, const char*)
{
    auto* self = static_cast<PipeWireMidiSource*>(data);
    if (state == PW_FILTER_STATE_ERROR || state == PW_FILTER_STATE_UNCONNECTED)
        self->lost_.store(true, std::memory_order_release);
    self->connected_.store(state == PW_FILTER_STATE_PAUSED || state == PW_FILTER_STATE_STREAMING,
                           std::memory_order_release);
    self->running_.store(state == PW_FILTER_STATE_STREAMING, std::memory_order_release);
}

void PipeWireMidiSource::Push(const std::uint8_t* bytes, std::size_t size, std::int64_t ns)
{
    Event e{};
    e.sentNs = ns;
    e.size = static_cast<std::uint8_t>(std::min<std::size_t>(size, 3));
    std::memcpy(e.bytes, bytes, e.size);
    if (!ring_.Push(e))
        dropped_.fetch_add(1, std::memory_order_relaxed);
}

void PipeWireMidiSource::Send(const std::uint8_t* bytes, std::size_t size)
{
    if (size < 2)
        return;
    const int kind = bytes[0] & 0xF0;
    const int channel = bytes[0] & 0x0F;
    if (kind == 0xC0)
        program_[channel] = static_cast<std::int8_t>(bytes[1] & 0x7F);
    else if (kind == 0xB0 && size > 2 && bytes[1] == 7)
        volume_[channel] = static_cast<std::int8_t>(bytes[2] & 0x7F);
    else if (kind == 0xB0 && size > 2 && bytes[1] == 10)
        pan_[channel] = static_cast<std::int8_t>(bytes[2] & 0x7F);
    if (!Connected()) {
        // Not in a graph: nobody hears it, and a backlog would burst out
        // when the node is there again.
        replayed_ = false;
        return;
    }
    const std::int64_t now = MonotonicNs();
    if (!replayed_) {
        replayed_ = true;
        for (int c = 0; c < 16; ++c) {
            const std::uint8_t status = static_cast<std::uint8_t>(c);
            if (program_[c] >= 0) {
                const std::uint8_t m[2] = {static_cast<std::uint8_t>(0xC0 | status),
                                           static_cast<std::uint8_t>(program_[c])};
                Push(m, 2, now);
            }
            for (const auto& [control, value] : {std::pair{7, volume_[c]}, std::pair{10, pan_[c]}}) {
                if (value < 0)
                    continue;
                const std::uint8_t m[3] = {static_cast<std::uint8_t>(0xB0 | status), static_cast<std::uint8_t>(control),
                                           static_cast<std::uint8_t>(value)};
                Push(m, 3, now);
            }
        }
        // This message is among them already when it was one of those.
        if (kind == 0xC0 || (kind == 0xB0 && (bytes[1] == 7 || bytes[1] == 10)))
            return;
    }
    Push(bytes, size, now);
}

void PipeWireMidiSource::OnProcess(void* data, spa_io_position* position)
{
    auto* self = static_cast<PipeWireMidiSource*>(data);
    if (!position)
        return;
    pw_buffer* b = pw_filter_dequeue_buffer(self->port_);
    if (!b)
        return;
    spa_data& d = b->buffer->datas[0];
    if (!d.data) {
        pw_filter_queue_buffer(self->port_, b);
        return;
    }
    const std::int64_t frame = static_cast<std::int64_t>(position->clock.position);
    const int frames = static_cast<int>(position->clock.duration);
    const int rate = position->clock.rate.denom > 0 ? static_cast<int>(position->clock.rate.denom) : 48000;
    if (rate != self->rate_) {
        // Frames of another rate: the grid is placed anew.
        self->rate_ = rate;
        self->scheduler_ = TickScheduler(GridConfig(rate, self->options_.gridNs, self->gridTick_));
    }
    // Another driver took the graph (its frame count went back, or leapt):
    // the clock goes on from where it was on the new count, and joins the
    // notes' grid again at the next note, which the scheduler places anew.
    if (self->lastEnd_ >= 0 && (frame < self->lastEnd_ || frame - self->lastEnd_ > rate)) {
        self->clockOrigin_ += frame - self->lastEnd_;
        self->clockOnNotes_ = false;
    }
    self->lastEnd_ = frame + frames;
    // The tick's length this cycle: the instrument's when it is followed,
    // else the one the clock was switched on with.
    const std::atomic<std::int64_t>* tempo = self->tempo_.load(std::memory_order_acquire);
    const std::int64_t stepNs =
        tempo ? tempo->load(std::memory_order_relaxed) : self->clockTickNs_.load(std::memory_order_relaxed);
    if (stepNs != self->clockStepNs_) {
        // A new tempo: the scheduler anchors its grid anew at the next
        // message, and the clock goes on from its next due clock at the new
        // step rather than jumping along its old lattice.
        if (self->clockPhased_ && self->clockStepNs_ > 0) {
            const double oldStep = double(self->clockStepNs_) * rate / 3e9;
            self->clockOrigin_ += std::llround(double(self->clockIndex_) * oldStep);
            self->clockIndex_ = 0;
        }
        self->clockStepNs_ = stepNs;
        // The notes' grid is anchored anew at the new tempo: the clock joins it at the next note.
        self->clockOnNotes_ = false;
        self->gridTick_->store(tempo ? stepNs : self->options_.gridNs, std::memory_order_relaxed);
    }
    // What was sent since the last cycle, placed by the clock as it stood
    // then; the placing runs here so that the clock has one owner.
    TickScheduler& scheduler = self->scheduler_;
    Event e;
    const std::int64_t stale = static_cast<std::int64_t>(position->clock.nsec) - kStaleNs;
    while (self->waitingCount_ < kWaiting && self->ring_.Pop(e)) {
        // Notes sent while the graph did not run the node (no one linked, or
        // a pause) are not started long after; everything else is kept, so
        // that a listener is in step with the sound settings.
        if (e.sentNs < stale && (e.bytes[0] & 0xF0) == 0x90 && e.size == 3 && e.bytes[2] != 0)
            continue;
        e.frame = scheduler.Schedule(e.sentNs);
        if ((e.bytes[0] & 0xF0) == 0x90 && e.size == 3 && e.bytes[2] != 0)
            self->Phase(e.frame, true);
        self->waiting_[(self->waitingHead_ + self->waitingCount_) % kWaiting] = e;
        ++self->waitingCount_;
    }
    // The cycle's start on the graph's clock (monotonic time), its first frame.
    if (scheduler.Rendering(static_cast<std::int64_t>(position->clock.nsec), frame, frames, 0)) {
        // Placed by no clock yet (sent before the node's first cycle) or by
        // one that turned out wrong (the graph stalled or started again): on
        // the tick's grid by when each was sent, by the clock as it now runs,
        // in the order sent, so that the first notes a listener hears keep
        // the rhythm. A note-on whose time passed before the graph ran the
        // node goes on the next grid point while it is still held, and is
        // not played when it has ended since (nobody could hear it in time,
        // and late it is only a blip off the beat); other messages whose
        // time passed go at once.
        const auto at = [self](std::size_t k) {
            const Event& m = self->waiting_[(self->waitingHead_ + k) % kWaiting];
            struct {
                std::uint8_t status, data1, data2;
            } message{m.bytes[0], m.bytes[1], m.size > 2 ? m.bytes[2] : std::uint8_t(0)};
            return message;
        };
        std::int64_t previous = frame;
        for (std::size_t i = 0; i < self->waitingCount_; ++i) {
            Event& w = self->waiting_[(self->waitingHead_ + i) % kWaiting];
            const bool passed = scheduler.Replace(w.sentNs) < frame;
            const bool noteOn = w.size == 3 && (w.bytes[0] & 0xF0) == 0x90 && w.bytes[2] != 0;
            w.frame = std::max(previous, scheduler.ReplaceOnGrid(w.sentNs, frame));
            if (passed && noteOn && EndedLater(at, i, self->waitingCount_))
                w.size = 0;
            else if (passed && noteOn)
                w.frame = std::max(w.frame, scheduler.NextGridFrame(w.frame));
            previous = w.frame;
        }
        // The clock, laid through notes placed by that clock, goes on from
        // this cycle when its next one is not due soon, and joins the notes'
        // grid again at the next note.
        if (self->clockPhased_ && self->clockStepNs_ > 0) {
            const double step = double(self->clockStepNs_) * rate / 3e9;
            const std::int64_t due = self->clockOrigin_ + std::llround(double(self->clockIndex_) * step);
            if (due < frame || due > frame + frames + std::llround(3 * step)) {
                self->clockOrigin_ = frame;
                self->clockIndex_ = 0;
            }
            self->clockOnNotes_ = false;
        }
    }

    spa_pod_builder builder;
    spa_pod_builder_init(&builder, d.data, d.maxsize);
    spa_pod_frame seq;
    spa_pod_builder_push_sequence(&builder, &seq, 0);
    const auto put = [&](std::int64_t at, const std::uint8_t* bytes, std::uint32_t size) {
        // A full buffer keeps the rest for the next cycle. One control is
        // its offset and type, then a bytes pod: header and padded body.
        if (builder.state.offset + kControlBytes > d.maxsize)
            return false;
        const auto offset = static_cast<std::uint32_t>(std::clamp<std::int64_t>(at - frame, 0, frames - 1));
        spa_pod_builder_control(&builder, offset, SPA_CONTROL_Midi);
        spa_pod_builder_bytes(&builder, bytes, size);
        return true;
    };
    // The clock: started at its next grid point, stopped at once.
    const bool wanted = self->clockWanted_.load(std::memory_order_acquire);
    bool running = self->clockRunning_.load(std::memory_order_relaxed);
    std::int64_t nextClock = std::numeric_limits<std::int64_t>::max();
    const double step = double(self->clockStepNs_) * rate / 3e9;
    const std::uint8_t stop = 0xFC;
    if (self->stopUnsure_.load(std::memory_order_relaxed)) {
        // The count went on from the cycle that carried the Stop: the graph
        // finished that one, and the listener has it. Another driver's count
        // (the graph moved as the program's audio stream closed) may have
        // left that cycle unfinished: the Stop goes again (a second one
        // means nothing to a stopped listener). The same cycle again: wait.
        if (wanted || (frame >= self->stopEnd_ && frame - self->stopEnd_ <= rate)) {
            self->stopUnsure_.store(false, std::memory_order_release);
        } else if (frame != self->stopStart_ && put(frame, &stop, 1)) {
            self->stopStart_ = frame;
            self->stopEnd_ = frame + frames;
        }
    }
    if (running && !wanted) {
        if (put(frame, &stop, 1)) {
            self->stopStart_ = frame;
            self->stopEnd_ = frame + frames;
            self->stopUnsure_.store(true, std::memory_order_release);
            self->clockRunning_.store(running = false, std::memory_order_release);
            self->clockOnNotes_ = false;
        }
    }
    if (wanted && !self->clockPhased_) {
        self->Phase(frame + frames, false);
    }
    if (wanted && self->clockPhased_) {
        // Clocks that fell behind (the node did not run) are not made up.
        while (self->clockOrigin_ + std::llround(double(self->clockIndex_) * step) < frame)
            ++self->clockIndex_;
        nextClock = self->clockOrigin_ + std::llround(double(self->clockIndex_) * step);
    }
    while (true) {
        const bool noteDue = self->waitingCount_ > 0 && self->waiting_[self->waitingHead_].frame < frame + frames;
        const bool clockDue = wanted && nextClock < frame + frames;
        if (clockDue && (!noteDue || nextClock <= self->waiting_[self->waitingHead_].frame)) {
            // A clock before the notes of its frame; a Start before the first.
            const std::uint8_t start = 0xFA, tick = 0xF8;
            if (!running && !put(nextClock, &start, 1))
                break;
            if (!running)
                self->clockRunning_.store(running = true, std::memory_order_release);
            if (!put(nextClock, &tick, 1))
                break;
            ++self->clockIndex_;
            nextClock = self->clockOrigin_ + std::llround(double(self->clockIndex_) * step);
            continue;
        }
        if (!noteDue)
            break;
        const Event& w = self->waiting_[self->waitingHead_];
        if (w.size > 0 && !put(w.frame, w.bytes, w.size))
            break;
        self->waitingHead_ = (self->waitingHead_ + 1) % kWaiting;
        --self->waitingCount_;
    }
    spa_pod_builder_pop(&builder, &seq);
    d.chunk->offset = 0;
    d.chunk->size = builder.state.offset;
    d.chunk->stride = 1;
    d.chunk->flags = 0;
    pw_filter_queue_buffer(self->port_, b);
}
