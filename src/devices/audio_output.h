#pragma once
// The built-in synthesizer's way out to the desktop's sound server: a native
// PipeWire stream where a PipeWire graph plays audio, else a PulseAudio stream
// (PulseAudio itself, or PipeWire serving its protocol).
//
// Both call a render function with the frames to fill and how long until the
// first of them is heard. They differ in where it runs: PulseAudio's on a
// thread of the output's own that may wait while nothing is to be played;
// PipeWire's on the graph's real-time thread, where it must return at once.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class AudioOutput {
public:
    // Fills 'frames' frames of each channel; latencyNs: how long until the
    // first of these frames is heard.
    using Render = std::function<void(float* left, float* right, int frames, std::int64_t latencyNs)>;

    virtual ~AudioOutput() = default;

    // "pipewire" or "pulseaudio". Any thread.
    virtual const char* Name() const = 0;
    // The stream broke (the server went away): nothing more is played, and the
    // owner may open a new one. Any thread.
    virtual bool Failed() const = 0;
    // Any thread. Frames the server holds between the period being rendered and what is
    // heard, at the least; the rest of the delay shows in latencyNs.
    virtual int BufferedFrames() const = 0;
};

struct AudioOutputRequest {
    int rate = 48000;
    // Frames per period, and the periods a PulseAudio stream buffers. A
    // PipeWire stream asks the graph for two periods per cycle.
    int period = 128;
    int periods = 4;
    // Called on the output's own thread; may wait while nothing is to be played.
    AudioOutput::Render render;
    // Called on the graph's real-time thread; must not wait, lock or allocate.
    AudioOutput::Render realTimeRender;
    // Only this kind of output (a Name()), as when a lost stream is opened
    // again: a PipeWire daemon that has just restarted serves the PulseAudio
    // protocol before its sinks are back. Empty: whichever answers.
    std::string only;
};

// The native PipeWire stream if a PipeWire graph with a sink answers, else a
// PulseAudio stream; null when neither takes it. Waits for the server (a few
// seconds at most): not on the window's thread.
std::unique_ptr<AudioOutput> OpenAudioOutput(const AudioOutputRequest& request);
