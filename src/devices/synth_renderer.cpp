#include "devices/synth_renderer.h"

#include "devices/builtin_synth.h"
#include "devices/fluid_dispatch.h"
#include "engine/midi_messages.h"
#include "engine/monotonic_clock.h"

#include <fluidsynth.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr int kBlock = 64;
// The most messages one audio callback applies; more wait for the next one.
constexpr std::size_t kMaxDuePerCallback = 4096;
// Messages on their way to the render thread: minutes of playing for a
// stream that has stalled and takes none.
constexpr std::size_t kRingSize = 16384;
// Placed, not yet due.
constexpr std::size_t kWaiting = 8192;
// Keys held while no stream played all start together as one comes back,
// where they had sounded a tick or more apart: over this fade their attacks
// pass, so that they come in no louder than the playing.
constexpr double kHeldOverFadeSeconds = 0.1;

void FreeHandover(SynthHandover* h)
{
    if (!h)
        return;
    delete_fluid_synth(h->synth);
    delete h;
}

} // namespace

TickScheduler::Config SynthSchedulerConfig(const BuiltinSynthOptions& options, int bufferedFrames, int period, int rate)
{
    TickScheduler::Config c;
    c.rate = rate;
    c.tickNs = options.tickNs;
    // What the server buffers and the period being rendered are heard before
    // a new message can be; 3 ms more let a tick come that much late and
    // still keep its grid point. A server that buffers more (a longer
    // quantum) stretches the delay to what it holds plus the same 3 ms.
    const int buffered = options.audio ? bufferedFrames + period : options.periodSize;
    c.slack = c.rate * 3 / 1000;
    c.delay = options.delayFrames > 0 ? options.delayFrames : buffered + c.slack;
    if (!options.audio || options.delayFrames > 0)
        c.slack = 0;
    return c;
}

SynthRenderer::SynthRenderer(const BuiltinSynthOptions& options)
    : options_(options)
    , queue_(kRingSize, kWaiting,
             SynthSchedulerConfig(options, options.periodSize * options.periods, options.periodSize,
                                  int(options.sound.sampleRate)))
    , rate_(int(options.sound.sampleRate))
    , synthRate_(rate_)
    , limiter_(OutputLimiter::Config{options.sound.sampleRate}) // output limiter
    , silentClock_(options.sound.sampleRate) // output limiter
{
    for (int c = 0; c < 16; ++c)
        Show(c);
}

SynthRenderer::~SynthRenderer()
{
    FreeHandover(retired_.exchange(nullptr));
    FreeHandover(incoming_.exchange(nullptr));
    if (synth_)
        delete_fluid_synth(synth_);
}

std::int64_t SynthRenderer::Now() const
{
    if (options_.clock)
        return options_.clock();
    return MonotonicNs();
}

// ---------------------------------------------------------------- the sending thread

bool SynthRenderer::Post(std::int64_t sentNs, std::uint8_t status, std::uint8_t data1, std::uint8_t data2)
{
    if (!queue_.Push(sentNs, status, data1, data2))
        return false;
    // Either the render thread sees the message before it rests, or this
    // sees it resting and wakes the stream (once; it never waits).
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (resting_.load(std::memory_order_seq_cst) && resting_.exchange(false, std::memory_order_seq_cst))
        wake_.Raise();
    return true;
}

// ---------------------------------------------------------------- any thread

void SynthRenderer::ChannelState(int channel, int& program, int& volume, int& pan) const
{
    program = shown_[channel][0].load(std::memory_order_relaxed);
    volume = shown_[channel][1].load(std::memory_order_relaxed);
    pan = shown_[channel][2].load(std::memory_order_relaxed);
}

// ---------------------------------------------------------------- the loader's thread

void SynthRenderer::Install(fluid_synth_t* synth, const ChannelMemory& state)
{
    // No render thread runs yet: its state is this thread's to set.
    applied_ = state;
    for (int c = 0; c < 16; ++c)
        Show(c);
    synth_ = synth;
    idleFrames_ = 0;
    ready_.store(true, std::memory_order_release);
}

void SynthRenderer::Offer(SynthHandover* next) { FreeHandover(incoming_.exchange(next, std::memory_order_acq_rel)); }

void SynthRenderer::FreeRetired() { FreeHandover(retired_.exchange(nullptr, std::memory_order_acq_rel)); }

void SynthRenderer::StreamStarting(int bufferedFrames, int periodFrames, int rate)
{
    periodFrames_.store(periodFrames, std::memory_order_relaxed);
    streamRate_.store(rate, std::memory_order_relaxed);
    bufferedFrames_.store(bufferedFrames, std::memory_order_release);
}

void SynthRenderer::UseRate(int rate)
{
    if (rate == synthRate_)
        return;
    synthRate_ = rate;
    silentClock_.SetRate(rate);
    SynthHandover* offered = incoming_.load(std::memory_order_acquire);
    for (fluid_synth_t* synth : {synth_, offered ? offered->synth : nullptr}) {
        if (!synth)
            continue;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        // Deprecated for want of real-time safety, which is why it runs here;
        // programs, volumes and pans stay, and notes sound on at the new rate.
        fluid_synth_set_sample_rate(synth, float(rate));
#pragma GCC diagnostic pop
        // The effects are made anew at the next block FluidSynth renders:
        // one block rendered into nothing here.
        float left[kBlock] = {}, right[kBlock] = {};
        float* buffers[2] = {left, right};
        fluid_synth_process(synth, kBlock, 2, buffers, 2, buffers);
    }
}

void SynthRenderer::DrainWhileSilent()
{
    TakeHandover();
    // Nothing is rendered now: notes started here would all sound at once when
    // the stream is back. Keys pressed meanwhile start then, if still down.
    queue_.Drain([this](const PlacedMessage& m) {
        const int channel = m.status & 0x0F;
        const int kind = m.status & 0xF0;
        if (kind == kNoteOn && m.data2 != 0) {
            pending_.Press(channel, m.data1, m.data2);
            return;
        }
        if (kind == kNoteOff || kind == kNoteOn)
            pending_.Release(channel, m.data1);
        if (kind == kControlChange && (m.data1 == kCtrlAllNotesOff || m.data1 == kCtrlAllSoundOff))
            pending_.ReleaseChannel(channel);
        Apply(m);
    });
}

// ---------------------------------------------------------------- the render thread

void SynthRenderer::StartPending()
{
    for (int c = 0; c < HeldKeys::kChannels; ++c)
        pending_.ForEachDown(c, [&](int key, std::uint8_t velocity) {
            fluid_synth_noteon(synth_, c, key, velocity);
            applied_.SetHeld(c, key, velocity);
            idleFrames_ = 0;
        });
    pending_.ReleaseAll();
}

bool SynthRenderer::RestIfIdle()
{
    if (!idle_ || !queue_.NothingSent())
        return false;
    // Either Post sees the stream resting and raises the signal, or this sees
    // its message and plays on.
    resting_.store(true, std::memory_order_seq_cst);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (!queue_.NothingSent()) {
        resting_.store(false, std::memory_order_seq_cst);
        return false;
    }
    // The output's clock stops: what is sent meanwhile plays at once when it
    // starts again, and the next tick anchors the grid anew.
    queue_.Reset();
    return true;
}

void SynthRenderer::TakeHandover()
{
    // The last synth given back must be freed by the loader first: there is
    // one place to give one back.
    if (!incoming_.load(std::memory_order_relaxed) || retired_.load(std::memory_order_acquire))
        return;
    SynthHandover* h = incoming_.exchange(nullptr, std::memory_order_acq_rel);
    if (!h)
        return;
    // From the channels the loader gave it to those applied here: what was
    // sent since, or sent before and still on its way, is set right.
    fluid_synth_t* fresh = h->synth;
    applied_.ReplayOnto(fresh, h->given);
    h->synth = synth_;
    synth_ = fresh;
    idleFrames_ = 0;
    retired_.store(h, std::memory_order_release);
}

void SynthRenderer::Show(int channel)
{
    shown_[channel][0].store(applied_.ProgramOrDefault(channel), std::memory_order_relaxed);
    shown_[channel][1].store(applied_.VolumeOrDefault(channel), std::memory_order_relaxed);
    shown_[channel][2].store(applied_.PanOrDefault(channel), std::memory_order_relaxed);
}

void SynthRenderer::Apply(const PlacedMessage& m)
{
    SendToFluid(synth_, m.status, m.data1, m.data2);
    const int kind = m.status & 0xF0;
    if (kind == kNoteOn && m.data2 != 0)
        idleFrames_ = 0;
    applied_.Note(m.status, m.data1, m.data2);
    if (kind == kProgramChange || kind == kControlChange)
        Show(m.status & 0x0F);
}

void SynthRenderer::Process(float* left, float* right, int frames, std::int64_t latencyNs)
{
    const std::int64_t now = Now();
    const int buffered = bufferedFrames_.exchange(-1, std::memory_order_acq_rel);
    if (buffered >= 0) {
        const int rate = streamRate_.load(std::memory_order_relaxed);
        if (rate != rate_) {
            rate_ = rate;
            limiter_ = OutputLimiter(OutputLimiter::Config{double(rate)}); // output limiter
        }
        queue_.Reconfigure(
            SynthSchedulerConfig(options_, buffered, periodFrames_.load(std::memory_order_relaxed), rate));
    }
    // Output limiter: keys pressed while no stream played start with the new
    // one rather than at each try to open one, and what sounds as it starts
    // fades in; a first note after silence keeps its attack.
    if (freshStream_.exchange(false, std::memory_order_acq_rel)) {
        const bool keysHeldOver = pending_.Any();
        StartPending();
        if (keysHeldOver)
            limiter_.FadeIn(kHeldOverFadeSeconds);
        else if (fluid_synth_get_active_voice_count(synth_) > 0)
            limiter_.FadeIn();
    }
    TakeHandover();
    queue_.Place(now, frame_, frames, latencyNs);
    std::memset(left, 0, sizeof(float) * std::size_t(frames));
    std::memset(right, 0, sizeof(float) * std::size_t(frames));
    const std::int64_t idleLimit = std::int64_t(options_.idleAfterSeconds * rate_);
    if (queue_.Waiting() == 0 && idleFrames_ >= idleLimit) {
        // Nothing sounds and nothing waits: silence costs nothing to make,
        // and the stream may rest until something is sent. (A message placed
        // a few periods on keeps the stream going until it has played.)
        frame_ += frames;
        idle_ = true;
        return;
    }
    idle_ = false;
    std::size_t applied = 0;
    for (int at = 0; at < frames;) {
        while (queue_.Waiting() > 0 && applied < kMaxDuePerCallback && queue_.Front().frame <= frame_ + at) {
            Apply(queue_.Front());
            queue_.PopFront();
            ++applied;
        }
        // On to the block where the next message is due, in one call: each
        // call runs FluidSynth's effects (and their OpenMP section) once.
        int end = frames;
        if (queue_.Waiting() > 0 && applied < kMaxDuePerCallback) {
            const std::int64_t next = queue_.Front().frame - frame_;
            end = int(std::min<std::int64_t>(frames, (next + kBlock - 1) / kBlock * kBlock));
        }
        float* buffers[2] = {left + at, right + at};
        fluid_synth_process(synth_, end - at, 2, buffers, 2, buffers);
        at = end;
    }
    limiter_.Process(left, right, frames); // output limiter
    frame_ += frames;
    if (fluid_synth_get_active_voice_count(synth_) > 0)
        idleFrames_ = 0;
    else
        idleFrames_ += frames;
}
