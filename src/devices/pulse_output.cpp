#include "devices/pulse_output.h"

#include <pthread.h>
#include <pulse/pulseaudio.h>
#include <sched.h>

#include <algorithm>
#include <cstring>

namespace {

// Below the sound server's own real-time priority (5 by default), above every
// ordinary thread: on a busy machine a late period is a drop-out. Where the
// system refuses (no rights), the thread stays as it is.
constexpr int kPriority = 3;
// How long Open waits for the server to take the connection and the stream:
// a server slower than this is as good as absent (or frozen).
constexpr pa_usec_t kAnswerUsec = 3'000'000;

constexpr std::size_t kFrameBytes = 2 * sizeof(float);

bool Gone(pa_context_state_t s) { return s == PA_CONTEXT_FAILED || s == PA_CONTEXT_TERMINATED; }

bool Gone(pa_stream_state_t s) { return s == PA_STREAM_FAILED || s == PA_STREAM_TERMINATED; }

} // namespace

PulseOutput::PulseOutput(int period, RestingRender render, const WakeSignal* wake)
    : period_(period)
    , render_(std::move(render))
    , wake_(wake)
    , left_(std::size_t(period))
    , right_(std::size_t(period))
    , interleaved_(std::size_t(period) * 2)
{
}

std::unique_ptr<PulseOutput> PulseOutput::Open(int rate, int period, int periods, RestingRender render,
                                               const WakeSignal* wake, const std::string& mediaName)
{
    std::unique_ptr<PulseOutput> out(new PulseOutput(period, std::move(render), wake));
    out->buffered_ = period * periods;
    PulseOutput* self = out.get();
    out->loop_ = pa_threaded_mainloop_new();
    if (!out->loop_)
        return nullptr;
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(out->loop_);
    out->context_ = pa_context_new(api, "Aurelo");
    if (!out->context_ || pa_threaded_mainloop_start(out->loop_) < 0)
        return nullptr;

    pa_threaded_mainloop_lock(out->loop_);
    struct Unlock {
        pa_threaded_mainloop* loop;
        ~Unlock() { pa_threaded_mainloop_unlock(loop); }
    } unlock{out->loop_};

    pa_context_set_state_callback(
        out->context_,
        [](pa_context* c, void* data) {
            auto* me = static_cast<PulseOutput*>(data);
            if (Gone(pa_context_get_state(c)))
                me->failed_.store(true, std::memory_order_release);
            pa_threaded_mainloop_signal(me->loop_, 0);
        },
        self);
    // No server: refused at once, or failed in the state callback.
    if (pa_context_connect(out->context_, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0)
        return nullptr;
    // A frozen server accepts the connection and never answers: Open gives up
    // on it at a deadline of the loop's own.
    pa_time_event* deadline = pa_context_rttime_new(
        out->context_, pa_rtclock_now() + kAnswerUsec,
        [](pa_mainloop_api*, pa_time_event*, const timeval*, void* data) {
            auto* me = static_cast<PulseOutput*>(data);
            me->timedOut_ = true;
            pa_threaded_mainloop_signal(me->loop_, 0);
        },
        self);
    struct FreeDeadline {
        pa_mainloop_api* api;
        pa_time_event* event;
        ~FreeDeadline()
        {
            if (event)
                api->time_free(event);
        }
    } freeDeadline{api, deadline};
    while (pa_context_get_state(out->context_) != PA_CONTEXT_READY) {
        if (out->Failed() || out->timedOut_)
            return nullptr;
        pa_threaded_mainloop_wait(out->loop_);
    }

    pa_sample_spec samples{};
    samples.format = PA_SAMPLE_FLOAT32NE;
    samples.rate = static_cast<std::uint32_t>(rate);
    samples.channels = 2;
    out->stream_ = pa_stream_new(out->context_, mediaName.c_str(), &samples, nullptr);
    if (!out->stream_)
        return nullptr;
    pa_stream_set_state_callback(
        out->stream_,
        [](pa_stream* s, void* data) {
            auto* me = static_cast<PulseOutput*>(data);
            if (Gone(pa_stream_get_state(s)))
                me->failed_.store(true, std::memory_order_release);
            pa_threaded_mainloop_signal(me->loop_, 0);
        },
        self);
    pa_stream_set_write_callback(
        out->stream_, [](pa_stream*, std::size_t bytes, void* data) { static_cast<PulseOutput*>(data)->Fill(bytes); },
        self);
    // The message that ends a rest comes through the wake signal, watched by
    // this loop: the sender never takes libpulse's lock nor waits.
    if (wake && wake->Fd() >= 0) {
        out->wakeEvent_ = api->io_new(
            api, wake->Fd(), PA_IO_EVENT_INPUT,
            [](pa_mainloop_api*, pa_io_event*, int, pa_io_event_flags_t, void* data) {
                static_cast<PulseOutput*>(data)->Woken();
            },
            self);
    }

    const auto periodBytes = static_cast<std::uint32_t>(std::size_t(period) * kFrameBytes);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = periodBytes * static_cast<std::uint32_t>(periods);
    // One period in the buffer starts playback, also after running dry.
    attr.prebuf = periodBytes;
    attr.minreq = periodBytes;
    attr.fragsize = static_cast<std::uint32_t>(-1);
    // The server's latency, interpolated between its reports, for the render
    // function's latency figure without a round trip per period.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
    if (pa_stream_connect_playback(out->stream_, nullptr, &attr, flags, nullptr, nullptr) < 0)
        return nullptr;
    while (pa_stream_get_state(out->stream_) != PA_STREAM_READY) {
        if (out->Failed() || out->timedOut_)
            return nullptr;
        pa_threaded_mainloop_wait(out->loop_);
    }
    return out;
}

PulseOutput::~PulseOutput()
{
    // Ends the loop thread: it waits only in its poll, which the loop's own
    // wake-up ends, so this does not depend on the server. The callbacks do
    // not run after it.
    if (loop_)
        pa_threaded_mainloop_stop(loop_);
    if (wakeEvent_)
        pa_threaded_mainloop_get_api(loop_)->io_free(wakeEvent_);
    // Disconnecting queues a message and closes the socket; neither waits
    // for the server.
    if (stream_) {
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_write_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
    }
    if (context_) {
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
    }
    if (loop_)
        pa_threaded_mainloop_free(loop_);
}

// ---------------------------------------------------------------- libpulse's loop thread
//
// libpulse holds its loop's lock while it calls these: that lock is
// libpulse's and comes with its API. Nothing else here takes it but Open and
// the destructor, so while the stream plays it is never waited for. The
// render path takes no lock of ours, allocates nothing of ours and never
// waits.

void PulseOutput::Fill(std::size_t bytes)
{
    if (resting_ || Failed())
        return;
    if (!prioritySet_) {
        // The loop thread is libpulse's: it is given the renderer's priority
        // from within, with its first period.
        prioritySet_ = true;
        sched_param param{};
        param.sched_priority = kPriority;
        pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    }
    // The server may ask for more than a period (all of the buffer at the
    // start, or after a rest): a period at a time, each placed by the latency
    // as it stands with what was written before it.
    std::size_t frames = bytes / kFrameBytes;
    while (frames > 0) {
        const int chunk = int(std::min<std::size_t>(frames, std::size_t(period_)));
        pa_usec_t usec = 0;
        int negative = 0;
        std::int64_t latencyNs = 0;
        if (pa_stream_get_latency(stream_, &usec, &negative) == 0 && !negative)
            latencyNs = std::int64_t(usec) * 1000;
        const bool rest = render_(left_.data(), right_.data(), chunk, latencyNs);
        // Straight into libpulse's buffer (shared memory with the server
        // where it can), interleaved on the way; into a buffer of ours, which
        // libpulse copies, where it cannot give one that large.
        const std::size_t chunkBytes = std::size_t(chunk) * kFrameBytes;
        void* data = nullptr;
        std::size_t size = chunkBytes;
        if (pa_stream_begin_write(stream_, &data, &size) < 0 || !data || size < chunkBytes) {
            if (data)
                pa_stream_cancel_write(stream_);
            data = interleaved_.data();
        }
        auto* to = static_cast<float*>(data);
        for (int i = 0; i < chunk; ++i) {
            to[2 * i] = left_[std::size_t(i)];
            to[2 * i + 1] = right_[std::size_t(i)];
        }
        if (pa_stream_write(stream_, data, chunkBytes, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
            failed_.store(true, std::memory_order_release);
            return;
        }
        frames -= std::size_t(chunk);
        if (rest) {
            // Nothing to play: what the server asks for meanwhile is left
            // unanswered until the wake signal.
            resting_ = true;
            return;
        }
    }
}

void PulseOutput::Woken()
{
    if (!wake_->Take() || !resting_)
        return;
    resting_ = false;
    // What the server asked for while this rested (all of its buffer, once
    // it ran dry), at once; if it is still full, its next request comes.
    const std::size_t writable = pa_stream_writable_size(stream_);
    if (writable != std::size_t(-1) && writable > 0)
        Fill(writable);
}
