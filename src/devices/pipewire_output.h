#pragma once
// A native PipeWire playback stream: the render function runs in the stream's
// process callback on the graph's real-time thread, once per graph cycle, for
// as many frames as the cycle takes, at the graph's rate (48 kHz by default,
// so no resampler in between). There is no thread of ours: libpipewire's own
// loop thread handles the protocol and its data thread the cycles.
//
// The stream asks the graph for one period per cycle (node.latency); the
// graph may run a longer cycle if another client asks for it, and the latency
// passed to the render function says how long until its frames are heard.
#include "devices/audio_output.h"

#include <atomic>
#include <memory>

struct pw_thread_loop;
struct pw_context;
struct pw_core;
struct pw_stream;

class PipeWireOutput final : public AudioOutput {
public:
    // Connects a stereo float stream, if a PipeWire daemon answers and its
    // graph has an audio sink; else null. Waits for the daemon (two seconds
    // at most). Any thread but the stream's own.
    static std::unique_ptr<PipeWireOutput> Open(int rate, int period, Render render);

    // Never waits for the server: a frozen or vanished daemon only leaves the
    // stream behind. Not on the stream's thread (not from the render function).
    ~PipeWireOutput() override;
    PipeWireOutput(const PipeWireOutput&) = delete;
    PipeWireOutput& operator=(const PipeWireOutput&) = delete;

    const char* Name() const override { return "pipewire"; }
    bool Failed() const override { return failed_.load(std::memory_order_acquire); }
    int BufferedFrames() const override { return period_; }

    // Graph cycles rendered so far. Any thread.
    std::int64_t Cycles() const { return cycles_.load(std::memory_order_relaxed); }

    struct Connection;

private:
    PipeWireOutput(int rate, int period, Render render);
    static void OnProcess(void* data);
    static void OnStateChanged(void* data, int old, int state, const char* error);
    static void OnCoreError(void* data, std::uint32_t id, int seq, int res, const char* message);

    const int rate_;
    const int period_;
    Render render_;
    std::unique_ptr<Connection> connection_;
    std::atomic<bool> failed_{false};
    std::atomic<std::int64_t> cycles_{0};
};
