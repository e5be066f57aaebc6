#pragma once
// The built-in synthesizer's real-time part: it feeds FluidSynth the messages
// placed on its output's frames and renders, on whichever thread renders (a
// stream's, a FluidSynth driver's, or whoever calls Render()). It takes no
// lock, allocates and frees nothing and never waits.
//
// Threads, by method. The sending thread posts messages. The loader's thread
// installs the first synth, offers the next ones and frees those given back,
// tells of a new stream, and stands in for the render thread while no stream
// plays: the role passes only when a stream starts and after it has ended.
// Every member below is the render thread's unless it says otherwise.
#include "devices/audio_output.h"
#include "devices/channel_memory.h"
#include "devices/output_limiter.h"
#include "devices/placed_queue.h"
#include "devices/silent_clock.h"
#include "devices/tick_scheduler.h"
#include "engine/held_keys.h"

#include <atomic>
#include <cstdint>
#include <functional>

struct _fluid_synth_t;
struct BuiltinSynthOptions;

// A synth with a new font, on its way to the render thread together with the
// channel state it was given; on its way back, the synth it replaced.
struct SynthHandover {
    _fluid_synth_t* synth = nullptr;
    ChannelMemory given;
};

class SynthRenderer {
public:
    // Any thread, before the loader starts. options must outlive this.
    explicit SynthRenderer(const BuiltinSynthOptions& options);
    // After the last stream and the loader have ended: frees every synth.
    ~SynthRenderer();
    SynthRenderer(const SynthRenderer&) = delete;
    SynthRenderer& operator=(const SynthRenderer&) = delete;

    // The clock messages are stamped with: the options' or the steady clock. Any thread.
    std::int64_t Now() const;

    // The sending thread. Queues a message for the render thread and wakes a
    // resting stream; false when the queue is full (the message is lost).
    bool Post(std::int64_t sentNs, std::uint8_t status, std::uint8_t data1, std::uint8_t data2);

    // Any thread. A synth is installed.
    bool Ready() const { return ready_.load(std::memory_order_acquire); }
    // Any thread. The stream rests: nothing sounded for the idle time, nothing
    // is to be played, and nothing was sent since.
    bool Resting() const { return resting_.load(std::memory_order_acquire); }
    // Any thread. The applied program, volume and pan of a channel.
    void ChannelState(int channel, int& program, int& volume, int& pan) const;
    // Any thread. What a stream watches to start again after a rest.
    const WakeSignal& Wake() const { return wake_; }

    // The loader's thread, while no render thread runs: the first synth,
    // with the channels it was set to.
    void Install(_fluid_synth_t* synth, const ChannelMemory& state);
    // The loader's thread. A synth with a new font for the render thread to
    // take over between two blocks; one offered before and not taken yet (a
    // stalled stream) is freed.
    void Offer(SynthHandover* next);
    // The loader's thread. Frees the synth given back, if any.
    void FreeRetired();
    // The loader's thread, before it tries to open a stream (output limiter):
    // the first period rendered after starts the keys kept by
    // DrainWhileSilent and fades in whatever sounds then.
    void StreamOpening() { freshStream_.store(true, std::memory_order_release); }
    // The loader's thread. A stream that buffers this many frames, in periods
    // of periodFrames, and renders 'rate' frames a second, is starting: the
    // render thread places messages by it from its next period on. The synth
    // must be at that rate already (UseRate).
    void StreamStarting(int bufferedFrames, int periodFrames, int rate);
    // The loader's thread, while no render thread runs: the synth, and one
    // offered and not taken yet, render 'rate' frames a second from now on.
    // FluidSynth makes its effects anew for a new rate; that is done here,
    // not on the render thread.
    void UseRate(int rate);
    // The loader's thread, once the stream has ended: no stream rests now.
    void StreamEnded() { resting_.store(false); }
    // The loader's thread, standing in while no stream plays. Takes a synth
    // offered, and applies what was sent, except that keys pressed meanwhile
    // are kept to be started with the next stream (notes started now would
    // all sound at once when it comes).
    void DrainWhileSilent();
    // The loader's thread, standing in while no stream plays after one has
    // (output limiter): the voices' time goes on, rendered into nothing, so
    // that notes released meanwhile have died away when a stream is back.
    void PassSilentTime(std::int64_t nowNs) { silentClock_.Advance(synth_, nowNs); }
    // The loader's thread, once a stream plays again: the silent time starts
    // anew at the next loss.
    void StopSilentTime() { silentClock_.Stop(); }

    // The render thread. Renders 'frames' frames into two channel buffers:
    // what is due is applied at FluidSynth's 64-frame block boundaries.
    // latencyNs: how long until the first of them is heard.
    void Process(float* left, float* right, int frames, std::int64_t latencyNs = 0);
    // The render thread, after Process: true when the stream may rest
    // (nothing sounds, nothing waits, nothing was sent).
    bool RestIfIdle();

private:
    void StartPending();
    void TakeHandover();
    void Apply(const PlacedMessage& m);
    void Show(int channel);

    const BuiltinSynthOptions& options_;
    PlacedQueue queue_; // the sending thread pushes, the render thread places and takes
    // A stream that can rest (PulseAudio's, PipeWire's) does so while nothing
    // sounds and nothing is sent; the first message after raises the signal.
    // Set by the render thread, cleared by the sender or the loader.
    std::atomic<bool> resting_{false};
    WakeSignal wake_; // raised by the sender, watched by the stream's loop

    // Loader -> render thread, and back.
    std::atomic<SynthHandover*> incoming_{nullptr};
    std::atomic<SynthHandover*> retired_{nullptr};
    // What a new stream buffers; -1: nothing new; and its period and rate,
    // stored before. Loader -> render thread.
    std::atomic<int> bufferedFrames_{-1};
    std::atomic<int> periodFrames_{0};
    std::atomic<int> streamRate_{0};
    // Output limiter: a stream is being opened; taken by its first period.
    // Loader -> render thread.
    std::atomic<bool> freshStream_{false};
    std::atomic<bool> ready_{false}; // set once by the loader
    // The applied program, volume and pan, for any thread to read.
    std::atomic<int> shown_[16][3];

    // The render thread's (the loader's while none runs).
    _fluid_synth_t* synth_ = nullptr;
    // Frames a second the synth renders: the render thread's, and the
    // loader's (what it last set the synth to).
    int rate_;
    int synthRate_;
    std::int64_t frame_ = 0;
    std::int64_t idleFrames_ = 0;
    bool idle_ = false;
    // Programs, volumes, pans and keys as applied to the synth; and keys
    // pressed while no stream played, to be started once one does.
    ChannelMemory applied_;
    HeldKeys pending_;
    // Output limiter: headroom and peak limiting on every period rendered.
    OutputLimiter limiter_;
    // Output limiter: the loader's, while no stream plays.
    SilentClock silentClock_;
};

// The scheduler's settings for a synth with these options on a stream that
// buffers bufferedFrames and renders periods of 'period' frames, 'rate'
// frames a second. Any thread.
TickScheduler::Config SynthSchedulerConfig(const BuiltinSynthOptions& options, int bufferedFrames, int period,
                                           int rate);
