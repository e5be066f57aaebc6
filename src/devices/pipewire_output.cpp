#include "devices/pipewire_output.h"

#include "devices/pipewire_setup.h"
#include "engine/monotonic_clock.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/pod/builder.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <unistd.h>

namespace {

// How long Open waits for the daemon's answers: a daemon that is slower than
// this is as good as absent, and PulseAudio is tried instead.
constexpr std::int64_t kAnswerNs = 2'000'000'000;
// How long Open waits for the session manager to link the stream to a sink.
constexpr std::int64_t kLinkNs = 1'500'000'000;
// How long Open waits for a linked stream's first cycle, which tells the
// graph's rate: a few cycles of the longest quantum.
constexpr std::int64_t kFirstCycleNs = 500'000'000;

} // namespace

// libpipewire's objects, created and destroyed under the loop's lock. The
// registry and its listener live only while Open looks for a sink.
struct PipeWireOutput::Connection {
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_registry* registry = nullptr;
    pw_stream* stream = nullptr;
    spa_source* restSource = nullptr;
    spa_source* wakeSource = nullptr;
    spa_hook coreListener{};
    spa_hook registryListener{};
    spa_hook streamListener{};
    pw_core_events coreEvents{};
    pw_registry_events registryEvents{};
    pw_stream_events streamEvents{};
    // Set and read under the loop's lock.
    int syncSeq = -1;
    bool synced = false;
    bool hasSink = false;
    pw_stream_state state = PW_STREAM_STATE_UNCONNECTED;

    // Waits on the loop (its lock held) until done() or the deadline; false on timeout.
    template <class Done> bool WaitUntil(std::int64_t ns, Done done)
    {
        timespec deadline{};
        pw_thread_loop_get_time(loop, &deadline, ns);
        while (!done())
            if (pw_thread_loop_timed_wait_full(loop, &deadline) != 0)
                return done();
        return true;
    }

    // Tears everything down without waiting for the daemon: the protocol is
    // written without blocking, and the loop and data threads of libpipewire
    // never wait on the daemon themselves. Also safe on a half-built
    // connection, and more than once.
    void Close()
    {
        if (!loop)
            return;
        pw_thread_loop_lock(loop);
        for (spa_source* source : {restSource, wakeSource})
            if (source)
                pw_loop_destroy_source(pw_thread_loop_get_loop(loop), source);
        restSource = wakeSource = nullptr;
        if (stream) {
            spa_hook_remove(&streamListener);
            // Takes the stream off the data thread; once this returns, the
            // process callback is not running and will not run again.
            pw_stream_destroy(stream);
            stream = nullptr;
        }
        if (registry) {
            spa_hook_remove(&registryListener);
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
            registry = nullptr;
        }
        if (core) {
            spa_hook_remove(&coreListener);
            pw_core_disconnect(core);
            core = nullptr;
        }
        pw_thread_loop_unlock(loop);
        pw_thread_loop_stop(loop);
        if (context)
            pw_context_destroy(context);
        context = nullptr;
        pw_thread_loop_destroy(loop);
        loop = nullptr;
    }
    ~Connection() { Close(); }
};

PipeWireOutput::PipeWireOutput(int rate, int period, RestingRender render, std::function<bool()> stillResting,
                               const WakeSignal* wake)
    : rate_(rate)
    , period_(period)
    , render_(std::move(render))
    , stillResting_(std::move(stillResting))
    , wake_(wake)
    , connection_(std::make_unique<Connection>())
{
}

PipeWireOutput::~PipeWireOutput()
{
    // Destroying the stream stops the callbacks before anything they use goes;
    // they reach the connection through connection_, which stays set until then.
    connection_->Close();
}

void PipeWireOutput::OnCoreError(void* data, std::uint32_t id, int, int, const char*)
{
    // An error on the core itself is the connection's end (the daemon quit or
    // crashed); errors on other objects show in the stream's state.
    auto* self = static_cast<PipeWireOutput*>(data);
    if (id == PW_ID_CORE)
        self->failed_.store(true, std::memory_order_release);
    pw_thread_loop_signal(self->connection_->loop, false);
}

void PipeWireOutput::OnStateChanged(void* data, int, int state, const char*)
{
    auto* self = static_cast<PipeWireOutput*>(data);
    self->connection_->state = static_cast<pw_stream_state>(state);
    if (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED)
        self->failed_.store(true, std::memory_order_release);
    pw_thread_loop_signal(self->connection_->loop, false);
}

void PipeWireOutput::OnProcess(void* data)
{
    auto* self = static_cast<PipeWireOutput*>(data);
    pw_stream* stream = self->connection_->stream;
    pw_buffer* b = pw_stream_dequeue_buffer(stream);
    if (!b)
        return;
    spa_buffer* buf = b->buffer;
    if (buf->n_datas < 2 || !buf->datas[0].data || !buf->datas[1].data) {
        pw_stream_queue_buffer(stream, b);
        return;
    }
    const std::uint32_t room = std::min(buf->datas[0].maxsize, buf->datas[1].maxsize) / sizeof(float);
    // What the graph takes this cycle (the quantum, or what the converter
    // needs for it when the graph runs at another rate).
    const auto frames =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(b->requested ? b->requested : self->period_, room));

    // When what is rendered now is heard: the graph takes this cycle's frames
    // at the latest when the next cycle starts, and plays them the graph's
    // delay after that (taken at this cycle's start), after what the
    // converter still holds. Counting from the cycle's end rather than from
    // when the graph happens to finish keeps the figure steady.
    std::int64_t latencyNs = 0;
    pw_time t{};
    if (pw_stream_get_time_n(stream, &t, sizeof t) == 0 && t.rate.denom > 0) {
        const std::int64_t rate = self->rate_.load(std::memory_order_relaxed);
        const std::int64_t delayNs = t.delay * 1'000'000'000 * t.rate.num / t.rate.denom;
        const std::int64_t bufferedNs = std::int64_t(t.buffered) * 1'000'000'000 / rate;
        const std::int64_t cycleNs = std::int64_t(frames) * 1'000'000'000 / rate;
        latencyNs = std::max<std::int64_t>(0, cycleNs + delayNs + bufferedNs - (MonotonicNs() - t.now));
        // The graph's clock ticks once a frame.
        if (t.rate.num == 1)
            self->graphRate_.store(int(t.rate.denom), std::memory_order_relaxed);
    }

    auto* left = static_cast<float*>(buf->datas[0].data);
    auto* right = static_cast<float*>(buf->datas[1].data);
    if (self->resting_.load(std::memory_order_acquire) || self->probing_.load(std::memory_order_acquire)) {
        // Until the loop thread has taken the stream off the graph, or until
        // Open knows the stream renders at the graph's rate.
        std::memset(left, 0, frames * sizeof(float));
        std::memset(right, 0, frames * sizeof(float));
    } else if (self->render_(left, right, int(frames), latencyNs) && self->stillResting_) {
        self->resting_.store(true, std::memory_order_release);
        self->restSignal_.Raise();
    }
    for (int d = 0; d < 2; ++d) {
        spa_chunk* chunk = buf->datas[d].chunk;
        chunk->offset = 0;
        chunk->stride = sizeof(float);
        chunk->size = frames * sizeof(float);
    }
    pw_stream_queue_buffer(stream, b);
    self->cycles_.fetch_add(1, std::memory_order_relaxed);
}

// The loop thread decides whether the stream leaves the graph, by what the
// renderer says now: a message sent after the render thread asked to rest,
// but before this ran, has raised the wake signal or keeps the renderer from
// resting, so no message is left waiting on a stream that is off the graph.
void PipeWireOutput::RestAsked()
{
    Connection& c = *connection_;
    if (!restSignal_.Take() || !resting_.load(std::memory_order_acquire) || inactive_.load())
        return;
    if (!stillResting_ || !stillResting_()) {
        resting_.store(false, std::memory_order_release);
        return;
    }
    if (pw_stream_set_active(c.stream, false) == 0)
        inactive_.store(true, std::memory_order_release);
    else
        resting_.store(false, std::memory_order_release);
}

void PipeWireOutput::Woken()
{
    if (!wake_->Take())
        return;
    resting_.store(false, std::memory_order_release);
    if (inactive_.load() && pw_stream_set_active(connection_->stream, true) == 0)
        inactive_.store(false, std::memory_order_release);
}

bool PipeWireOutput::Connect(const std::string& mediaName)
{
    Connection& c = *connection_;
    const int rate = rate_.load(std::memory_order_relaxed);
    const std::string latency = std::to_string(period_) + "/" + std::to_string(rate);
    c.stream = pw_stream_new(c.core, "Aurelo",
                             pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback",
                                               PW_KEY_MEDIA_ROLE, "Music", PW_KEY_APP_NAME, "Aurelo", PW_KEY_NODE_NAME,
                                               "aurelo", PW_KEY_NODE_DESCRIPTION, "Aurelo", PW_KEY_MEDIA_NAME,
                                               mediaName.c_str(), PW_KEY_NODE_LATENCY, latency.c_str(), nullptr));
    if (!c.stream)
        return false;
    c.streamEvents.version = PW_VERSION_STREAM_EVENTS;
    c.streamEvents.state_changed = [](void* data, pw_stream_state old, pw_stream_state state, const char* error) {
        OnStateChanged(data, old, state, error);
    };
    c.streamEvents.process = &PipeWireOutput::OnProcess;
    pw_stream_add_listener(c.stream, &c.streamListener, &c.streamEvents, this);
    // Planar float: the render function writes straight into the buffers.
    std::uint8_t pod[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(pod, sizeof pod);
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_F32P;
    info.rate = static_cast<std::uint32_t>(rate);
    info.channels = 2;
    info.position[0] = SPA_AUDIO_CHANNEL_FL;
    info.position[1] = SPA_AUDIO_CHANNEL_FR;
    const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
    const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                                    PW_STREAM_FLAG_RT_PROCESS);
    if (pw_stream_connect(c.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1) != 0)
        return false;
    // Running once the session manager has linked it to a sink; a stream that
    // is set up but not yet linked is taken too (the link may come later).
    c.WaitUntil(kLinkNs, [&] { return c.state == PW_STREAM_STATE_STREAMING || Failed(); });
    return !Failed() && (c.state == PW_STREAM_STATE_STREAMING || c.state == PW_STREAM_STATE_PAUSED);
}

std::unique_ptr<PipeWireOutput> PipeWireOutput::Open(int rate, int period, Render render)
{
    return Open(
        rate, period,
        [render = std::move(render)](float* left, float* right, int frames, std::int64_t latencyNs) {
            render(left, right, frames, latencyNs);
            return false;
        },
        nullptr, nullptr);
}

std::unique_ptr<PipeWireOutput> PipeWireOutput::Open(int rate, int period, RestingRender render,
                                                     std::function<bool()> stillResting, const WakeSignal* wake,
                                                     const std::string& mediaName)
{
    if (NoPipeWireSocket())
        return nullptr;
    InitPipeWire();
    // Without a wake signal the stream never rests.
    if (!wake || wake->Fd() < 0)
        stillResting = nullptr;
    std::unique_ptr<PipeWireOutput> out(
        new PipeWireOutput(rate, period, std::move(render), std::move(stillResting), wake));
    // Nor without a signal to the loop thread.
    if (out->restSignal_.Fd() < 0)
        out->stillResting_ = nullptr;
    Connection& c = *out->connection_;
    c.loop = pw_thread_loop_new("aurelo-pw", nullptr);
    if (!c.loop)
        return nullptr;
    // client-rt: the data thread gets real-time priority where the system allows it.
    c.context = pw_context_new(pw_thread_loop_get_loop(c.loop),
                               pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
    if (!c.context || pw_thread_loop_start(c.loop) != 0)
        return nullptr;

    pw_thread_loop_lock(c.loop);
    struct Unlock {
        pw_thread_loop* loop;
        ~Unlock() { pw_thread_loop_unlock(loop); }
    } unlock{c.loop};

    // No daemon: no socket, and this fails at once.
    c.core = pw_context_connect(c.context, pw_properties_new(PW_KEY_APP_NAME, "Aurelo", nullptr), 0);
    if (!c.core)
        return nullptr;
    c.coreEvents.version = PW_VERSION_CORE_EVENTS;
    c.coreEvents.done = [](void* data, std::uint32_t id, int seq) {
        auto* self = static_cast<PipeWireOutput*>(data);
        if (id == PW_ID_CORE && seq == self->connection_->syncSeq) {
            self->connection_->synced = true;
            pw_thread_loop_signal(self->connection_->loop, false);
        }
    };
    c.coreEvents.error = &PipeWireOutput::OnCoreError;
    pw_core_add_listener(c.core, &c.coreListener, &c.coreEvents, out.get());

    // A daemon that runs only for screen sharing next to PulseAudio has no
    // audio sink: a stream there would be heard nowhere.
    c.registry = pw_core_get_registry(c.core, PW_VERSION_REGISTRY, 0);
    if (!c.registry)
        return nullptr;
    c.registryEvents.version = PW_VERSION_REGISTRY_EVENTS;
    c.registryEvents.global = [](void* data, std::uint32_t, std::uint32_t, const char* type, std::uint32_t,
                                 const spa_dict* props) {
        auto* self = static_cast<PipeWireOutput*>(data);
        if (!props || std::strcmp(type, PW_TYPE_INTERFACE_Node) != 0)
            return;
        const char* mediaClass = spa_dict_lookup(props, PW_KEY_MEDIA_CLASS);
        if (mediaClass && std::strcmp(mediaClass, "Audio/Sink") == 0)
            self->connection_->hasSink = true;
    };
    pw_registry_add_listener(c.registry, &c.registryListener, &c.registryEvents, out.get());
    c.syncSeq = pw_core_sync(c.core, PW_ID_CORE, 0);
    if (!c.WaitUntil(kAnswerNs, [&] { return c.synced || out->Failed(); }) || out->Failed() || !c.hasSink)
        return nullptr;
    spa_hook_remove(&c.registryListener);
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(c.registry));
    c.registry = nullptr;

    if (!out->Connect(mediaName))
        return nullptr;
    // The first cycles tell the graph's rate; at another one the converter
    // would resample every cycle, so the stream is connected again at it.
    if (c.state == PW_STREAM_STATE_STREAMING) {
        // The render thread tells nobody: looked at every few milliseconds.
        const std::int64_t until = MonotonicNs() + kFirstCycleNs;
        while (out->graphRate_.load() == 0 && !out->Failed() && MonotonicNs() < until)
            c.WaitUntil(5'000'000, [] { return false; });
        const int graph = out->graphRate_.load();
        if (graph != rate && graph >= kLowestRate && graph <= kHighestRate) {
            spa_hook_remove(&c.streamListener);
            pw_stream_destroy(c.stream);
            c.stream = nullptr;
            c.state = PW_STREAM_STATE_UNCONNECTED;
            out->rate_.store(graph, std::memory_order_relaxed);
            if (!out->Connect(mediaName))
                return nullptr;
        }
    }
    out->probing_.store(false, std::memory_order_release);
    if (out->stillResting_) {
        pw_loop* loop = pw_thread_loop_get_loop(c.loop);
        c.restSource = pw_loop_add_io(
            loop, out->restSignal_.Fd(), SPA_IO_IN, false,
            [](void* data, int, std::uint32_t) { static_cast<PipeWireOutput*>(data)->RestAsked(); }, out.get());
        c.wakeSource = pw_loop_add_io(
            loop, wake->Fd(), SPA_IO_IN, false,
            [](void* data, int, std::uint32_t) { static_cast<PipeWireOutput*>(data)->Woken(); }, out.get());
    }

    return out;
}
