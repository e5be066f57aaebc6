#pragma once
// The built-in synthesizer: FluidSynth with the system's General MIDI SoundFont,
// playing through the desktop's audio server.
//
// Loading a full General MIDI SoundFont takes about half a second, so the synth
// is built on a thread of its own and the caller never waits for it. Until it is
// in, the programs, volumes and pans sent are remembered and handed over when it
// is ready, and so are the notes still held then: the first notes play late
// rather than not at all, and with the instruments chosen for them.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct _fluid_hashtable_t;
struct _fluid_synth_t;
struct _fluid_audio_driver_t;

struct BuiltinSynthOptions {
    // SoundFonts to try, first existing one wins; empty: the usual places.
    std::vector<std::string> soundFonts;
    // False: no audio driver; samples are pulled with Render() instead.
    bool audio = true;
    // Audio buffer, in frames per period, and the number of periods. Measured
    // into a sound server: 256 frames starts a note in about 7 ms but drops out
    // now and then; 384 frames, about 12 ms, played 30 s without a drop-out.
    // Notes start on 50 ms ticks anyway, so the steadier sound wins.
    int periodSize = 384;
    int periods = 2;
    double gain = 0.6;
};

class BuiltinSynth {
public:
    // The SoundFonts searched when none are given, in order.
    static std::vector<std::string> DefaultSoundFonts();
    // The first of the candidates that is a readable file, or "".
    static std::string FindSoundFont(const std::vector<std::string>& candidates);
    // Quiets FluidSynth's and alsa-lib's own messages on standard error.
    static void SilenceLibraries();

    // Starts building the synth with the given SoundFont file in the background.
    BuiltinSynth(const std::string& soundFont, const BuiltinSynthOptions& options);
    ~BuiltinSynth();
    BuiltinSynth(const BuiltinSynth&) = delete;
    BuiltinSynth& operator=(const BuiltinSynth&) = delete;

    // One channel message; data bytes are taken as 7-bit. Never waits for the loader.
    void Send(std::uint8_t status, std::uint8_t data1, std::uint8_t data2);

    // Waits until the background work has ended (or the timeout passed); true if it has.
    bool WaitLoaded(int timeoutMs);
    // The SoundFont is in and messages reach the synth.
    bool Ready() const { return ready_.load(std::memory_order_acquire); }
    // Name of the audio driver that plays the sound, "" for none.
    std::string AudioDriverName() const;

    // Without an audio driver: renders frames into two channel buffers. False when
    // the synth is not ready or has an audio driver of its own.
    bool Render(float* left, float* right, int frames);
    // The synth's program, volume and pan of a channel; false until it is ready.
    bool ChannelState(int channel, int& program, int& volume, int& pan);

private:
    void Load();
    void ApplyRemembered();

    const std::string soundFont_;
    const BuiltinSynthOptions options_;

    _fluid_hashtable_t* settings_ = nullptr;
    _fluid_synth_t* synth_ = nullptr;
    _fluid_audio_driver_t* driver_ = nullptr;
    std::string driverName_;

    // What was set before the synth was ready; -1 for "never set".
    std::mutex mutex_;
    std::condition_variable loadedCv_;
    bool loaded_ = false;
    int program_[16];
    int volume_[16];
    int pan_[16];
    // Velocity of each key that is down, 0 for up.
    std::uint8_t held_[16][128];

    std::atomic<bool> ready_{false};
    std::atomic<bool> closing_{false};
    std::thread loader_;
};
