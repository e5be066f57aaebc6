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
// watch the audio stream: a stream that was lost (the audio server restarted
// or changed) or never opened (no server yet) is opened with a growing pause
// between tries, and one on PipeWire's PulseAudio protocol (PipeWire did not
// answer in time) moves to the native stream once the graph answers.
//
// Threads. The window's thread sends messages, asks for font switches and
// reads the state. The work is split by the thread that owns it, behind this
// face: SynthLoader (synth_loader.h) on the loader's thread loads fonts and
// opens streams; SynthRenderer (synth_renderer.h) on the render thread (the
// stream's, a FluidSynth driver's, or whoever calls Render()) feeds
// FluidSynth, taking no lock, allocating and freeing nothing and never
// waiting; SynthShared (synth_shared.h) holds what the window's thread and
// the loader's share, under the one lock, which is never held while
// FluidSynth, a sound server or a caller's function runs. Messages reach the
// render thread through a preallocated queue (placed_queue.h), stamped with
// the time they were sent; a synth with a new font comes by an atomic
// pointer, and the old one goes back to the loader the same way.
#include "devices/audio_output.h"
#include "devices/spsc_ring.h"
#include "devices/synth_sound.h"
#include "devices/tick_scheduler.h"
#include "engine/error.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class SynthLoader;
class SynthRenderer;
class SynthShared;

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
    // The stream's name as mixers show it, in the interface's language; empty: "Aurelo".
    std::string streamName;
    // The instrument's tick length in nanoseconds, read as each message is
    // placed so the grid follows the tempo; empty: a 50 ms tick.
    std::shared_ptr<const std::atomic<std::int64_t>> tickNs;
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
    bool Loaded() const;
    // Any thread. The stream rests: nothing sounded for the idle time, nothing
    // is to be played, and nothing was sent since.
    bool Resting() const;
    // Any thread. A SoundFont is in and messages reach the synth.
    bool Ready() const;
    // Any thread. Name of the audio driver that plays the sound, "" for none.
    std::string AudioDriverName() const;
    // Any thread. A SoundFont that was passed over because it did not load
    // (the first such), until a switch succeeds; code None for none.
    Error Problem() const;
    // Any thread. Times the audio stream was found lost and opened again.
    int Reconnections() const;
    // Window's thread. Latency choice: an OutputLatency (0, 1 or 2), or -1 for
    // the options' period and periods. A stream to a sound server that plays
    // is opened again with the new buffers within a tenth of a second (a
    // short gap), on the loader's thread; never waits.
    void SetLatency(int latency);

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
    // current font stays. A switch asked for before this one and not yet
    // started gets code SoundFontReplaced, on the loader's thread too; one
    // still waiting when the synth ends is not answered.
    void SwitchSoundFont(const std::string& path, std::function<void(const Error&)> done);

private:
    // Owned by no thread: the options are read-only once made.
    const BuiltinSynthOptions options_;
    const std::unique_ptr<SynthShared> shared_;
    std::unique_ptr<SynthRenderer> renderer_;
    // Made last: its thread starts at once.
    std::unique_ptr<SynthLoader> loader_;
};
