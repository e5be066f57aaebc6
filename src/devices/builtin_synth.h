#pragma once
// The built-in synthesizer: FluidSynth with the system's General MIDI SoundFont,
// playing through the desktop's audio server.
//
// Loading a full General MIDI SoundFont takes about half a second, so the synth
// is built on a thread of its own and the caller never waits for it. Until it is
// in, the programs, volumes and pans sent are remembered and handed over when it
// is ready, and so are the notes still held then: the first notes play late
// rather than not at all, and with the instruments chosen for them.
//
// Once it plays, messages are not handed to FluidSynth at once but queued for a
// frame of its output (see TickScheduler) and applied by the audio callback at
// FluidSynth's 64-frame block boundaries, so notes keep the engine's 50 ms grid
// whatever the timer and the audio buffer do. The same thread that loaded the
// font stays on to watch the audio stream: a lost stream (the audio server
// restarted) is opened again with a growing pause between tries.
//
// Threads. The window's thread sends messages, asks for font switches and
// reads the state; the loader's thread (started here) loads fonts and opens
// streams; the render thread (the stream's, a FluidSynth driver's, or whoever
// calls Render()) feeds FluidSynth. Locks, always taken in this order and
// never held while a caller's function runs: mutex_ (what the window and the
// loader share), renderMutex_ (the synth and what is applied to it),
// queueMutex_ (the messages on their way to the render thread).
#include "devices/synth_sound.h"
#include "devices/tick_scheduler.h"
#include "engine/error.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct _fluid_hashtable_t;
struct _fluid_synth_t;
struct _fluid_audio_driver_t;
class AudioOutput;

struct BuiltinSynthOptions {
    // SoundFonts to try, first existing one wins; empty: the usual places.
    std::vector<std::string> soundFonts;
    // False: no audio driver; samples are pulled with Render() instead.
    bool audio = true;
    // Audio buffer, in frames per period, and the number of periods. The delay
    // from a tick to its sound depends only on how far ahead messages must be
    // placed, not on when a period starts. A sound server sizes its own
    // buffer from what is left of ours beyond two periods: with four short
    // periods it keeps a few milliseconds and wakes seldom (two long ones
    // left it half a millisecond, and it woke so often that it cost three
    // times the CPU), and the delay stays under 20 ms.
    int periodSize = 128;
    int periods = 4;
    SynthSound sound;
    // Frames from a tick's grid point to its sound; 0: the period plus what the
    // timer's lateness and the audio thread's wake-ups need.
    int delayFrames = 0;
    // With nothing sounding for this long, periods are filled with silence
    // instead of being rendered (the reverb has died away by then).
    double idleAfterSeconds = 3.0;
    // Time source in nanoseconds, for tests; empty: the steady clock.
    std::function<std::int64_t()> clock;
};

class BuiltinSynth {
public:
    // Any thread. The SoundFonts searched when none are given, in order.
    static std::vector<std::string> DefaultSoundFonts();
    // Any thread. The first of the candidates that is a readable file, or "".
    static std::string FindSoundFont(const std::vector<std::string>& candidates);

    // Window's thread. Starts building the synth with the given SoundFont file
    // in the background.
    BuiltinSynth(const std::string& soundFont, const BuiltinSynthOptions& options);
    // Window's thread.
    ~BuiltinSynth();
    BuiltinSynth(const BuiltinSynth&) = delete;
    BuiltinSynth& operator=(const BuiltinSynth&) = delete;

    // Window's thread (one sending thread at a time). One channel message;
    // data bytes are taken as 7-bit. Never waits for the loader.
    void Send(std::uint8_t status, std::uint8_t data1, std::uint8_t data2);

    // Any thread but the loader's. Waits until the background work has ended
    // (or the timeout passed); true if it has.
    bool WaitLoaded(int timeoutMs);
    // Any thread. The background work has ended (the font is in, or failed).
    bool Loaded() const { return loadedFlag_.load(std::memory_order_acquire); }
    // Any thread. The SoundFont is in and messages reach the synth.
    bool Ready() const { return ready_.load(std::memory_order_acquire); }
    // Any thread. Name of the audio driver that plays the sound, "" for none.
    std::string AudioDriverName() const;
    // Any thread. Why the synth does not play once loaded: the font that did
    // not load, or no sound server; code None while it plays or loads.
    Error Problem() const;
    // Any thread. Times the audio stream was found lost and opened again.
    int Reconnections() const { return reconnections_.load(); }

    // The render thread of a synth without audio (one thread at a time).
    // Renders frames (a multiple of 64 keeps messages on FluidSynth's block
    // boundaries) into two channel buffers, as an audio callback at the
    // clock's present time would. False when the synth is not ready or has an
    // audio driver of its own.
    bool Render(float* left, float* right, int frames);
    // Any thread. The synth's program, volume and pan of a channel; false
    // until it is ready.
    bool ChannelState(int channel, int& program, int& volume, int& pan);

    // Any thread. The SoundFont in use (or being loaded first).
    std::string SoundFont() const;
    // Window's thread. Loads another SoundFont in the background while the
    // current one plays on; once it is in, it takes over with the programs,
    // volumes, pans and held notes in force. done is called on the loader's
    // thread, with no lock held, with code None on success or the error
    // naming the file; on failure the current font stays.
    void SwitchSoundFont(const std::string& path, std::function<void(const Error&)> done);

private:
    struct Event {
        std::int64_t frame;
        std::int64_t sentNs;
        std::uint8_t status, data1, data2;
    };

    static int AudioCallback(void* data, int len, int nfx, float* fx[], int nout, float* out[]);

    static TickScheduler::Config SchedulerConfig(const BuiltinSynthOptions& options, int bufferedFrames);
    std::int64_t Now() const;
    void Run();
    bool Load();
    bool StartDriver();
    void StopDriver();
    void ApplyRemembered();
    void Apply(const Event& e);
    void Process(float* left, float* right, int frames, std::int64_t latencyNs = 0);
    void DrainWhileSilent();
    void WaitWhileIdle();
    void StartPending();
    Error SwitchNow(const std::string& path);

    std::string soundFont_;
    const BuiltinSynthOptions options_;

    _fluid_hashtable_t* settings_ = nullptr;
    _fluid_synth_t* synth_ = nullptr;
    // The sound server's stream, or else one of FluidSynth's drivers.
    std::unique_ptr<AudioOutput> output_;
    _fluid_audio_driver_t* driver_ = nullptr;

    // What was set before the synth was ready; -1 for "never set". Also the
    // font switch asked for, for the loader's thread; what the loader found.
    // Guarded by mutex_.
    mutable std::mutex mutex_;
    std::string driverName_; // written by the loader only
    Error problem_;
    std::condition_variable loadedCv_;
    std::condition_variable wakeCv_;
    bool loaded_ = false;
    int program_[16];
    int volume_[16];
    int pan_[16];
    // Velocity of each key that is down, 0 for up.
    std::uint8_t held_[16][128];
    std::string switchTo_;
    std::function<void(const Error&)> switchDone_;

    // The queue from the sending thread to the audio callback.
    std::mutex queueMutex_;
    std::deque<Event> queue_;
    TickScheduler scheduler_;
    // The stream's thread rests while nothing sounds (idle_) until a message
    // comes; stopOutput_ releases it when the stream is closed.
    std::condition_variable idleCv_;
    bool paused_ = false;
    bool stopOutput_ = false;
    std::atomic<bool> idle_{false};

    // Held by whoever feeds the synth: the audio callback, Render(), and the
    // loader's thread while the stream is down or a new font takes over.
    std::mutex renderMutex_;
    std::int64_t frame_ = 0;
    std::int64_t idleFrames_ = 0;
    std::vector<Event> due_;
    // Keys down as applied to the synth; and those pressed while no stream
    // played, to be started once one does.
    std::uint8_t down_[16][128];
    std::uint8_t pending_[16][128];

    std::atomic<int> reconnections_{0};
    std::atomic<bool> ready_{false};
    std::atomic<bool> loadedFlag_{false};
    std::atomic<bool> closing_{false};
    std::thread loader_;
};
