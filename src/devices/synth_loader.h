#pragma once
// The built-in synthesizer's loader and supervisor, on a thread of its own:
// it loads the first SoundFont that loads and any it is asked to switch to,
// chooses the way out to the sound (the desktop's sound server, else the
// sound card, else SDL), and opens a stream that was lost (the audio server
// restarted) or never opened (no server yet) again, with a growing pause
// between tries. Every member below is the loader's thread's (and, once that
// thread has ended, Stop's caller's) unless it says otherwise.
#include "devices/audio_output.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

struct _fluid_hashtable_t;
struct _fluid_synth_t;
struct _fluid_audio_driver_t;
struct BuiltinSynthOptions;
class SynthRenderer;
class SynthShared;
struct Error;

class SynthLoader {
public:
    // The thread that creates the synth. Starts the loader's thread; options,
    // shared and renderer must outlive it.
    SynthLoader(std::vector<std::string> candidates, const BuiltinSynthOptions& options, SynthShared& shared,
                SynthRenderer& renderer);
    // Any thread but the loader's and the render thread. Ends the loader's
    // thread (waiting for a font being loaded, or a stream being opened on a
    // server that does not answer) and then the stream, which waits for no
    // server. The renderer's synths may be freed after this.
    void Stop();
    // After Stop (it stops if that was not done; the renderer must still be
    // there then): frees FluidSynth's settings.
    ~SynthLoader();
    SynthLoader(const SynthLoader&) = delete;
    SynthLoader& operator=(const SynthLoader&) = delete;

    // Any thread. Times the audio stream was found lost and opened again.
    int Reconnections() const { return reconnections_.load(); }
    // Any thread; never waits. Latency choice: an OutputLatency (0, 1 or 2),
    // or -1 for the options' period and periods. A stream to a sound server
    // that plays is opened again with the new buffers at the loader's next
    // look (within a tenth of a second: a short gap).
    void SetLatency(int latency) { latency_.store(latency, std::memory_order_relaxed); }

private:
    void Run();
    void LoadFirst();
    Error LoadFont(const std::string& path, _fluid_synth_t*& synth);
    void InstallFirst(_fluid_synth_t* synth, const std::string& path);
    Error Switch(const std::string& path);
    bool StartDriver();
    std::unique_ptr<AudioOutput> OpenServer(const std::string& only, int generation);
    bool MoveToPipeWire();
    void StopDriver();
    // While no stream renders: the synth renders at this rate from now on.
    void UseRate(int rate);
    static int AudioCallback(void* data, int len, int nfx, float* fx[], int nout, float* out[]);

    std::vector<std::string> candidates_;
    const BuiltinSynthOptions& options_;
    SynthShared& shared_;
    SynthRenderer& renderer_;
    _fluid_hashtable_t* settings_ = nullptr;
    // The sound server's stream, or else one of FluidSynth's drivers.
    std::unique_ptr<AudioOutput> output_;
    _fluid_audio_driver_t* driver_ = nullptr;
    std::string lastDriver_;
    // Each server stream opened gets a number; only the one numbered here
    // renders (another, opened before the one playing has ended, renders
    // silence until then). Read by the stream threads.
    int generation_ = 0;
    std::atomic<int> live_{0};
    // A PulseAudio stream plays: when to look again for a PipeWire graph
    // that answers (steady clock), and the pause after that.
    std::int64_t nextUpgrade_ = 0;
    std::int64_t upgradePause_ = 0;
    std::atomic<int> reconnections_{0}; // any thread reads
    // Latency choice: as asked (any thread writes), and as the server stream
    // that plays was opened with, and its period.
    std::atomic<int> latency_{-1};
    int openedLatency_ = -1;
    int openedPeriod_ = 0;
    // The rate the server stream last opened renders at.
    int openedRate_ = 0;
    // The owner's (whoever ends the synth): Stop has run.
    bool stopped_ = false;
    std::thread thread_;
};
