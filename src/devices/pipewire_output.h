#pragma once
// A native PipeWire playback stream: the render function runs in the stream's
// process callback on the graph's real-time thread, once per graph cycle, for
// as many frames as the cycle takes, at the graph's rate, so that nothing
// resamples in between: a graph that runs at another rate than the one asked
// for (default.clock.rate) is found by the first cycles, and the stream is
// connected again at that rate before Open returns. There is no thread of
// ours: libpipewire's own loop thread handles the protocol and its data
// thread the cycles.
//
// The stream asks the graph for one period per cycle (node.latency); the
// graph may run a longer cycle if another client asks for it, and the latency
// passed to the render function says how long until its frames are heard.
//
// A render function may ask to rest (nothing sounds, nothing waits): the
// stream is then taken off the graph (made inactive) by libpipewire's loop
// thread, so neither this process nor the daemon wakes for it and the sink
// may suspend, until the wake signal is raised. The render thread never
// touches the stream's state itself; it only tells the loop thread.
#include "devices/audio_output.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>

struct pw_thread_loop;
struct pw_context;
struct pw_core;
struct pw_stream;

class PipeWireOutput final : public AudioOutput {
public:
    // Connects a stereo float stream, if a PipeWire daemon answers and its
    // graph has an audio sink; else null. Waits for the daemon: two seconds
    // at most for its answers, then a second and a half at most for the
    // session manager to link the stream, and its first cycles. Any thread
    // but the stream's own. rate: what the render function is asked for
    // unless the graph runs at another rate from kLowestRate to kHighestRate
    // (Rate() tells which).
    static std::unique_ptr<PipeWireOutput> Open(int rate, int period, Render render);
    // The same, with a render function that may ask to rest. stillResting
    // (any thread, never waits) tells whether the renderer still has nothing
    // to play; wake (raised when it has again) must outlive the output.
    // mediaName: what mixers show for the stream.
    static std::unique_ptr<PipeWireOutput> Open(int rate, int period, RestingRender render,
                                                std::function<bool()> stillResting, const WakeSignal* wake,
                                                const std::string& mediaName = "Aurelo");

    // Never waits for the server: a frozen or vanished daemon only leaves the
    // stream behind. Not on the stream's thread (not from the render function).
    ~PipeWireOutput() override;
    PipeWireOutput(const PipeWireOutput&) = delete;
    PipeWireOutput& operator=(const PipeWireOutput&) = delete;

    // The graph's rates the render function follows; outside them it renders
    // at the rate asked for and the stream's converter resamples.
    static constexpr int kLowestRate = 22050;
    static constexpr int kHighestRate = 96000;

    const char* Name() const override { return "pipewire"; }
    // Frames per second the render function renders. Any thread.
    int Rate() const { return rate_.load(std::memory_order_relaxed); }
    bool Failed() const override { return failed_.load(std::memory_order_acquire); }
    int BufferedFrames() const override { return period_; }

    // Graph cycles rendered so far. Any thread.
    std::int64_t Cycles() const { return cycles_.load(std::memory_order_relaxed); }
    // The stream is off the graph, resting. Any thread.
    bool Inactive() const { return inactive_.load(std::memory_order_acquire); }

    struct Connection;

private:
    PipeWireOutput(int rate, int period, RestingRender render, std::function<bool()> stillResting,
                   const WakeSignal* wake);
    static void OnProcess(void* data);
    // Open's, under the loop's lock: the stream at rate_, linked (or set up
    // and waiting for a link); false if it failed.
    bool Connect(const std::string& mediaName);
    // libpipewire's loop thread, its lock held.
    void RestAsked();
    void Woken();
    static void OnStateChanged(void* data, int old, int state, const char* error);
    static void OnCoreError(void* data, std::uint32_t id, int seq, int res, const char* message);

    // Set by Open while no stream is connected; read by the render thread.
    std::atomic<int> rate_;
    const int period_;
    RestingRender render_;
    // Set before the stream connects; null: the stream never rests.
    std::function<bool()> stillResting_;
    const WakeSignal* wake_;
    // Raised by the render thread when its render function asked to rest.
    WakeSignal restSignal_;
    std::unique_ptr<Connection> connection_;
    std::atomic<bool> failed_{false};
    std::atomic<std::int64_t> cycles_{0};
    // The graph's rate as the last cycle gave it (0: none yet), and whether
    // cycles only tell it: Open has not yet seen that the stream's rate is
    // the one to render at. Set by the render thread / by Open.
    std::atomic<int> graphRate_{0};
    std::atomic<bool> probing_{true};
    // The render function asked to rest: cycles until the stream is off the
    // graph are silence. Set by the render thread, cleared by the loop thread.
    std::atomic<bool> resting_{false};
    // Set and cleared by the loop thread.
    std::atomic<bool> inactive_{false};
};
