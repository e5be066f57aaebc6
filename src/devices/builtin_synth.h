#pragma once
// The built-in synthesizer: FluidSynth with the system's General MIDI SoundFont,
// playing through the desktop's audio server.
//
// Loading a full General MIDI SoundFont takes about half a second, so the synth
// is built on a thread of its own and the caller never waits for it. Until it is
// in, the programs, volumes and pans sent are remembered and handed over when it
// is ready, and so are the notes still held then: the first notes play late
// rather than not at all, and with the instruments chosen for them. A font that
// does not load is passed over for the next candidate; with none at all the
// synth stays silent, remembering, until a font is chosen.
//
// Once it plays, messages are not handed to FluidSynth at once but placed on a
// frame of its output (see TickScheduler) and applied by the audio callback at
// FluidSynth's 64-frame block boundaries, so notes keep the engine's 50 ms grid
// whatever the timer and the audio buffer do. The loader's thread stays on to
// watch the audio stream: a stream that was lost (the audio server restarted)
// or never opened (no server yet) is opened with a growing pause between tries.
//
// Threads. The window's thread sends messages, asks for font switches and
// reads the state. The loader's thread loads fonts, opens streams and frees
// what the render thread gives back. The render thread (the stream's, a
// FluidSynth driver's, or whoever calls Render()) feeds FluidSynth: it takes
// no lock, allocates and frees nothing and never waits. Messages reach it
// through a preallocated single-producer ring, stamped with the time they
// were sent (it places them on its own clock); a synth with a new font comes
// by an atomic pointer, and the old one goes back to the loader the same
// way. While no stream plays, the loader's thread stands in for the render
// thread; the role passes only when a stream starts and after it has ended.
// The one lock, mutex_, is shared by the window's thread and the loader's,
// and is never held while FluidSynth, a sound server or a caller's function
// runs.
#include "devices/audio_output.h"
#include "devices/output_limiter.h"
#include "devices/silent_clock.h"
#include "devices/spsc_ring.h"
#include "devices/synth_sound.h"
#include "devices/tick_scheduler.h"
#include "engine/error.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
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
    // Latency choice: an OutputLatency (0, 1 or 2) whose buffers a stream to a
    // sound server asks for instead of the two above; -1: those two.
    int latency = -1;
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
    // Any thread. The first of the candidates that is a SoundFont file by its
    // header, or "". Only regular files are opened.
    static std::string FindSoundFont(const std::vector<std::string>& candidates);

    // Window's thread. Starts loading the first of the candidates that loads,
    // in the background. With none that loads, the synth stays silent (and
    // remembers what it is sent) until SwitchSoundFont gives it a font.
    BuiltinSynth(std::vector<std::string> candidates, const BuiltinSynthOptions& options);
    // Window's thread. One candidate.
    BuiltinSynth(const std::string& soundFont, const BuiltinSynthOptions& options);
    // Any thread but the loader's and the render thread. Waits for the
    // loader's work: a font being loaded, or a stream being opened on a
    // server that does not answer (a few seconds at most). The stream's end
    // itself waits for no server. The window's thread hands the synth to a
    // thread of its own to end it (SystemMidiOutput does).
    ~BuiltinSynth();
    BuiltinSynth(const BuiltinSynth&) = delete;
    BuiltinSynth& operator=(const BuiltinSynth&) = delete;

    // Window's thread (one sending thread at a time). One channel message;
    // data bytes are taken as 7-bit. Never waits for the loader or the render
    // thread.
    void Send(std::uint8_t status, std::uint8_t data1, std::uint8_t data2);

    // Any thread but the loader's. Waits until the first work has ended (the
    // candidates tried and, with a font in, the first try to open a stream)
    // or the timeout passed; true if it has.
    bool WaitLoaded(int timeoutMs);
    // Any thread. The first work has ended.
    bool Loaded() const { return loaded_.load(std::memory_order_acquire); }
    // Any thread. The stream rests: nothing sounded for the idle time, nothing
    // is to be played, and nothing was sent since.
    bool Resting() const { return resting_.load(std::memory_order_acquire); }
    // Any thread. A SoundFont is in and messages reach the synth.
    bool Ready() const { return ready_.load(std::memory_order_acquire); }
    // Any thread. Name of the audio driver that plays the sound, "" for none.
    std::string AudioDriverName() const;
    // Any thread. A SoundFont that was passed over because it did not load
    // (the first such), until a switch succeeds; code None for none.
    Error Problem() const;
    // Window's thread. Latency choice: an OutputLatency (0, 1 or 2), or -1 for
    // the options' period and periods. A stream to a sound server that plays
    // is opened again with the new buffers within a tenth of a second (a
    // short gap), on the loader's thread; never waits.
    void SetLatency(int latency);
    // Any thread. Times the audio stream was found lost and opened again.
    int Reconnections() const { return reconnections_.load(); }

    // The render thread of a synth without audio (one thread at a time).
    // Renders frames (a multiple of 64 keeps messages on FluidSynth's block
    // boundaries) into two channel buffers, as an audio callback at the
    // clock's present time would. False when the synth is not ready or has an
    // audio driver of its own.
    bool Render(float* left, float* right, int frames);
    // Any thread. The program, volume and pan of a channel as last applied to
    // the synth (FluidSynth's defaults 0, 100 and 64 where none was); false
    // until it is ready.
    bool ChannelState(int channel, int& program, int& volume, int& pan) const;

    // Any thread. The SoundFont that plays (or the last one handed over to
    // take over at the next block); "" while none does.
    std::string SoundFont() const;
    // Window's thread. Loads another SoundFont in the background while the
    // current one plays on (or starts the silent synth with it); once it is
    // in, it takes over with the programs, volumes, pans and held notes in
    // force. done is called on the loader's thread, with no lock held, with
    // code None on success or the error naming the file; on failure the
    // current font stays.
    void SwitchSoundFont(const std::string& path, std::function<void(const Error&)> done);

private:
    struct Event {
        std::int64_t frame;
        std::int64_t sentNs;
        std::uint8_t status, data1, data2;
    };
    // The lasting state of the 16 channels: program, volume and pan (-1 for
    // never set) and the velocity of each key that is down (0 for up).
    struct Channels {
        std::int8_t program[16];
        std::int8_t volume[16];
        std::int8_t pan[16];
        std::uint8_t held[16][128];
        void Clear();
        void Note(const Event& e);
    };
    // A synth with a new font, on its way to the render thread together with
    // the channel state it was given; on its way back, the synth it replaced.
    struct Handover {
        _fluid_synth_t* synth = nullptr;
        Channels given;
    };

    static int AudioCallback(void* data, int len, int nfx, float* fx[], int nout, float* out[]);
    static TickScheduler::Config SchedulerConfig(const BuiltinSynthOptions& options, int bufferedFrames, int period);

    std::int64_t Now() const;

    // The loader's thread.
    void Run();
    Error LoadFont(const std::string& path, _fluid_synth_t*& synth);
    void InstallFirst(_fluid_synth_t* synth, const std::string& path);
    Error Switch(const std::string& path);
    void Replay(_fluid_synth_t* synth, const Channels& state);
    bool StartDriver();
    void StopDriver();
    void FreeRetired();
    void DrainWhileSilent();
    void StartPending();

    // The render thread (or the loader standing in for it).
    bool RestIfIdle();
    void Process(float* left, float* right, int frames, std::int64_t latencyNs = 0);
    void TakeHandover();
    void Apply(const Event& e);
    void Applied(int channel);

    std::vector<std::string> candidates_;
    const BuiltinSynthOptions options_;
    _fluid_hashtable_t* settings_ = nullptr; // the loader's

    // Shared by the window's thread and the loader's.
    mutable std::mutex mutex_;
    std::condition_variable wakeCv_; // the loader's: a switch, or the end
    std::condition_variable loadedCv_;
    Channels sent_; // as sent, whether the synth plays or not
    bool accepting_ = false; // messages go to the ring too (a synth is in)
    std::string soundFont_;
    std::string driverName_;
    Error problem_;
    std::string switchTo_;
    std::function<void(const Error&)> switchDone_;

    // From the window's thread to the render thread.
    SpscRing<Event> ring_;
    std::atomic<std::uint64_t> dropped_{0}; // messages the full ring refused
    // A stream that can rest (PulseAudio's) does so while nothing sounds and
    // nothing is sent; the first message after raises the signal, which
    // starts it again.
    std::atomic<bool> resting_{false};
    WakeSignal wakeSignal_;
    // Loader -> render thread, and back.
    std::atomic<Handover*> incoming_{nullptr};
    std::atomic<Handover*> retired_{nullptr};
    // What a new stream buffers, for the render thread to place messages by; -1: nothing new.
    std::atomic<int> bufferedFrames_{-1};

    // The loader's: the sound server's stream, or else one of FluidSynth's drivers.
    std::unique_ptr<AudioOutput> output_;
    _fluid_audio_driver_t* driver_ = nullptr;
    std::string lastDriver_;

    // The render thread's (the loader's before the first stream, while none
    // plays, and after the last).
    _fluid_synth_t* synth_ = nullptr;
    TickScheduler scheduler_;
    static constexpr std::size_t kWaiting = 8192;
    std::unique_ptr<Event[]> waiting_; // placed, not yet due; in frame order
    std::size_t waitingHead_ = 0;
    std::size_t waitingCount_ = 0;
    std::int64_t frame_ = 0;
    std::int64_t idleFrames_ = 0;
    // Output limiter: headroom and peak limiting on every period rendered;
    // set by the loader before a stream starts, taken by its first period.
    OutputLimiter limiter_;
    std::atomic<bool> freshStream_{false};
    // Output limiter: the voices' time while a lost stream is away (the loader's).
    SilentClock silentClock_;
    // Latency choice: as asked (window's thread), and as the stream was
    // opened with (the loader's); the period of that stream, for the render
    // thread to place messages by (set before bufferedFrames_).
    std::atomic<int> latency_{-1};
    int openedLatency_ = -1;
    std::atomic<int> periodFrames_{0};
    std::atomic<bool> idle_{false};
    // Programs, volumes, pans and keys as applied to the synth; and keys
    // pressed while no stream played, to be started once one does.
    Channels applied_;
    std::uint8_t pending_[16][128];
    // The applied program, volume and pan for ChannelState().
    std::atomic<int> shown_[16][3];

    std::atomic<int> reconnections_{0};
    std::atomic<bool> ready_{false};
    std::atomic<bool> loaded_{false};
    std::atomic<bool> closing_{false};
    std::thread loader_;
};
