#pragma once
// The built-in synthesizer's way out to the desktop's sound server: a native
// PipeWire stream where a PipeWire graph plays audio, else a PulseAudio stream
// (PulseAudio itself, or PipeWire serving its protocol).
//
// Both call a render function on the server library's own thread, with the
// frames to fill and how long until the first of them is heard; it must
// return at once (no lock, no allocation, no wait). While nothing sounds both
// rest until woken: a PulseAudio stream asks for nothing, a PipeWire stream
// leaves the graph, so neither side spends anything.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// Wakes a resting output from any thread without waiting: an eventfd that the
// output's event loop watches. Owned by whoever renders, so it outlives the
// outputs it is handed to.
class WakeSignal {
public:
    // Any thread.
    WakeSignal();
    ~WakeSignal();
    WakeSignal(const WakeSignal&) = delete;
    WakeSignal& operator=(const WakeSignal&) = delete;

    // Any thread. Never blocks: a signal already pending absorbs this one.
    void Raise() const;
    // The output's loop thread. Takes what was raised; true if anything was.
    bool Take() const;
    // For the output's loop to watch (readable once raised); -1 if none could be made.
    int Fd() const { return fd_; }

private:
    int fd_;
};

class AudioOutput {
public:
    // Fills 'frames' frames of each channel; latencyNs: how long until the
    // first of these frames is heard.
    using Render = std::function<void(float* left, float* right, int frames, std::int64_t latencyNs)>;
    // The same; returns true when nothing sounds and nothing waits to be
    // played (the frames hold silence): the output then asks for nothing more
    // until the wake signal is raised.
    using RestingRender = std::function<bool(float* left, float* right, int frames, std::int64_t latencyNs)>;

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
    // Latency choice: frames per PipeWire graph cycle; 0: two periods.
    int quantum = 0;
    // Called on the stream's thread (libpulse's loop thread, or the PipeWire
    // graph's real-time thread); may ask to rest.
    AudioOutput::RestingRender render;
    // Wakes a stream that rests; raised by whoever sends to the render
    // function. Outlives the output.
    const WakeSignal* wake = nullptr;
    // Whether the renderer that asked to rest still has nothing to play
    // (any thread, never waits): a PipeWire stream leaves the graph only then.
    std::function<bool()> stillResting;
    // Only this kind of output (a Name()); empty: whichever answers, PipeWire first.
    std::string only;
    // The stream's name as mixers show it (in the interface's language); empty: "Aurelo".
    std::string name;
};

// The native PipeWire stream if a PipeWire graph with a sink answers, else a
// PulseAudio stream; null when neither takes it. Waits for the server (a few
// seconds at most): not on the window's thread.
std::unique_ptr<AudioOutput> OpenAudioOutput(const AudioOutputRequest& request);
