#pragma once
// A playback stream on the desktop's sound server (PulseAudio, or PipeWire
// serving its protocol), on libpulse's asynchronous API: the render function
// runs in the stream's write callback on libpulse's own loop thread, so one
// thread wakes per period and there is no thread of ours.
//
// FluidSynth's own PulseAudio driver asks for a server buffer of one period
// and no more; measured into a null sink at 48 kHz, such a stream stalls for
// seconds at a time once it has run dry. Here the buffer holds a few periods
// and playback starts again after one. While the render function rests the
// stream runs dry, which costs neither side anything; the wake signal starts
// it again. A failed context or stream (the server went away) shows in
// Failed(), so the owner can open a new stream.
#include "devices/audio_output.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;
struct pa_io_event;

class PulseOutput final : public AudioOutput {
public:
    // Any one thread but libpulse's (the synth's loader). Connects a stereo
    // float stream; null when no server takes it within a few seconds.
    // wake (may be null: the stream never rests then) must outlive the output.
    // mediaName: what mixers show for the stream.
    static std::unique_ptr<PulseOutput> Open(int rate, int period, int periods, RestingRender render,
                                             const WakeSignal* wake, const std::string& mediaName = "Aurelo");
    // Any thread but libpulse's (not from the render function). Never waits
    // for the server: it ends libpulse's loop thread, which waits for nothing
    // but its own poll, and drops the connection.
    ~PulseOutput() override;
    PulseOutput(const PulseOutput&) = delete;
    PulseOutput& operator=(const PulseOutput&) = delete;

    // Any thread. The stream broke; nothing more is played, and render is
    // not called again.
    bool Failed() const override { return failed_.load(std::memory_order_acquire); }
    // Any thread.
    const char* Name() const override { return "pulseaudio"; }
    // Any thread.
    int BufferedFrames() const override { return buffered_; }

private:
    PulseOutput(int period, RestingRender render, const WakeSignal* wake);

    // libpulse's loop thread, its lock held.
    void Fill(std::size_t bytes);
    void Woken();

    const int period_;
    RestingRender render_;
    const WakeSignal* wake_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    pa_io_event* wakeEvent_ = nullptr;
    // The loop thread's (or Open's, under the loop's lock).
    std::vector<float> left_, right_, interleaved_;
    bool resting_ = false;
    bool prioritySet_ = false;
    bool timedOut_ = false;
    std::atomic<bool> failed_{false};
    int buffered_ = 0;
};
