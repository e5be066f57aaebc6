#pragma once
// A playback stream on the desktop's sound server (PulseAudio, or PipeWire
// serving its protocol), fed by a render function on a thread of its own.
//
// FluidSynth's own PulseAudio driver asks for a server buffer of one period
// and no more; measured into a null sink at 48 kHz, such a stream stalls for
// seconds at a time once it has run dry. Here the buffer holds a few periods and
// playback starts again after one, and a failed write (the server went away)
// ends the thread and shows in Failed(), so the owner can open a new stream.
#include "devices/audio_output.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

struct pa_simple;

class PulseOutput final : public AudioOutput {
public:
    // Fills 'frames' frames of each channel; called on the stream's thread. It
    // may wait while there is nothing to play: the stream runs dry meanwhile,
    // which costs neither side anything, and starts again with the next period.
    // latencyNs: how long until the first of these frames is heard.
    using Render = std::function<void(float* left, float* right, int frames, std::int64_t latencyNs)>;

    // Any one thread (the synth's loader). Connects a stereo float stream;
    // null when no server takes it. Waits for the server's answer.
    static std::unique_ptr<PulseOutput> Open(int rate, int period, int periods, Render render);
    // The thread that opened it. Ends the stream's thread (waits for its
    // current write, so for the server) and closes the stream.
    ~PulseOutput() override;
    PulseOutput(const PulseOutput&) = delete;
    PulseOutput& operator=(const PulseOutput&) = delete;

    // Any thread. The stream broke; nothing more is played, and render is
    // not called again.
    bool Failed() const override { return failed_.load(); }
    // Any thread.
    const char* Name() const override { return "pulseaudio"; }
    int BufferedFrames() const override { return buffered_; }

private:
    PulseOutput(pa_simple* stream, int period, Render render);
    void Run();

    pa_simple* stream_;
    const int period_;
    Render render_;
    std::vector<float> left_, right_, interleaved_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> failed_{false};
    int buffered_ = 0;
    std::thread thread_;
};
