#include "devices/synth_loader.h"

#include "devices/builtin_synth.h"
#include "devices/output_latency.h"
#include "devices/pipewire_output.h"
#include "devices/soundfont_check.h"
#include "devices/synth_renderer.h"
#include "devices/synth_shared.h"

#include <SDL.h>
#include <fluidsynth.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// Pauses between tries to open a stream (again).
constexpr std::int64_t kFirstRetryNs = 250'000'000;
constexpr std::int64_t kLongestRetryNs = 2'000'000'000;
// Pauses between looks for a PipeWire graph while a PulseAudio stream plays.
// Where no PipeWire daemon has a socket a look is one access() call; where
// one answers without a sink (screen sharing beside PulseAudio) it costs a
// connection, so the pauses grow.
constexpr std::int64_t kFirstUpgradeNs = 1'000'000'000;
constexpr std::int64_t kLongestUpgradeNs = 32'000'000'000;

// SDL's audio part is initialised once for the whole process and left running:
// FluidSynth's SDL driver refuses to start without it.
bool StartSdlAudio()
{
    static const bool ok = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    return ok;
}

} // namespace

SynthLoader::SynthLoader(std::vector<std::string> candidates, const BuiltinSynthOptions& options, SynthShared& shared,
                         SynthRenderer& renderer)
    : candidates_(std::move(candidates))
    , options_(options)
    , shared_(shared)
    , renderer_(renderer)
    , latency_(options.latency)
{
    thread_ = std::thread([this] { Run(); });
}

void SynthLoader::Stop()
{
    if (stopped_)
        return;
    stopped_ = true;
    shared_.Close();
    if (thread_.joinable())
        thread_.join();
    // FluidSynth requires the driver to go before the synth it pulls from.
    StopDriver();
    renderer_.FreeRetired();
}

SynthLoader::~SynthLoader()
{
    Stop();
    if (settings_)
        delete_fluid_settings(settings_);
}

void SynthLoader::LoadFirst()
{
    settings_ = new_fluid_settings();
    if (settings_) {
        ApplySynthSound(settings_, options_.sound);
        fluid_settings_setint(settings_, "audio.period-size", options_.periodSize);
        fluid_settings_setint(settings_, "audio.periods", options_.periods);
        // One thread at a time feeds a synth (see the renderer): FluidSynth's
        // own lock would only be taken by the render thread at every call.
        fluid_settings_setint(settings_, "synth.threadsafe-api", 0);
    }

    // The first candidate that loads; the first that failed (a missing file
    // is no failure: the usual places are mostly empty) is told.
    Error problem;
    for (const std::string& path : candidates_) {
        if (shared_.Closing())
            break;
        if (path.empty())
            continue;
        fluid_synth_t* synth = nullptr;
        const Error e = LoadFont(path, synth);
        if (!e) {
            InstallFirst(synth, path);
            break;
        }
        if (!problem && e.code != ErrorCode::FileNotFound)
            problem = e;
    }
    shared_.SetProblem(problem);
}

void SynthLoader::Run()
{
    LoadFirst();

    std::int64_t nextTry = 0;
    std::int64_t pause = kFirstRetryNs;
    bool played = false; // a stream has played: the next one is a reconnection
    if (renderer_.Ready() && options_.audio && !shared_.Closing()) {
        if (StartDriver()) {
            played = true;
        } else {
            nextTry = renderer_.Now() + pause;
            pause = std::min(pause * 2, kLongestRetryNs);
        }
    }
    shared_.MarkLoaded();

    for (;;) {
        SynthShared::Work work;
        const bool open = shared_.WaitForWork(100, work);
        // A switch asked for before another: its caller learns it was replaced.
        for (auto& [path, done] : work.superseded)
            done(Error{ErrorCode::SoundFontReplaced, path, 0, {}});
        if (!open)
            return;
        renderer_.FreeRetired();
        if (work.done) {
            const bool wasReady = renderer_.Ready();
            const Error e = Switch(work.path);
            if (!e && !wasReady)
                nextTry = 0; // a first font: a stream at once
            work.done(e);
        }
        if (!options_.audio || !renderer_.Ready())
            continue;

        const std::int64_t now = renderer_.Now();
        if (output_ && output_->Failed()) {
            // The server went away: close what is left and try again below.
            StopDriver();
            nextTry = now;
            pause = kFirstRetryNs;
        }
        // Latency choice: a server stream with other buffers than asked is opened again, at once.
        const bool relatch = output_ && openedLatency_ != latency_.load(std::memory_order_relaxed);
        if (relatch) {
            StopDriver();
            nextTry = now;
        }
        if (!output_ && !driver_) {
            renderer_.DrainWhileSilent();
            if (played) // output limiter: notes released meanwhile die away
                renderer_.PassSilentTime(now);
            if (now >= nextTry) {
                if (StartDriver()) {
                    renderer_.StopSilentTime(); // output limiter
                    if (played && !relatch)
                        reconnections_.fetch_add(1);
                    played = true;
                    pause = kFirstRetryNs;
                } else {
                    nextTry = now + pause;
                    pause = std::min(pause * 2, kLongestRetryNs);
                }
            }
        } else if (output_ && lastDriver_ == "pulseaudio" && now >= nextUpgrade_ && !MoveToPipeWire()) {
            nextUpgrade_ = now + upgradePause_;
            upgradePause_ = std::min(upgradePause_ * 2, kLongestUpgradeNs);
        }
    }
}

Error SynthLoader::LoadFont(const std::string& path, fluid_synth_t*& synth)
{
    synth = nullptr;
    if (Error e = CheckSoundFont(path))
        return e;
    fluid_synth_t* fresh = settings_ ? new_fluid_synth(settings_) : nullptr;
    if (!fresh || fluid_synth_sfload(fresh, path.c_str(), 1) == FLUID_FAILED) {
        if (fresh)
            delete_fluid_synth(fresh);
        return Error{ErrorCode::SoundFontLoadFailed, path, 0, {}};
    }
    synth = fresh;
    return {};
}

void SynthLoader::InstallFirst(fluid_synth_t* synth, const std::string& path)
{
    // What was sent so far goes onto the synth here; whatever comes after
    // goes through the renderer's queue.
    const ChannelMemory state = shared_.StartAccepting(path);
    state.ReplayOnto(synth);
    renderer_.Install(synth, state);
}

Error SynthLoader::Switch(const std::string& path)
{
    fluid_synth_t* fresh = nullptr;
    if (Error e = LoadFont(path, fresh))
        return e;
    if (!renderer_.Ready()) {
        // Silent so far for want of a font: this one starts it.
        InstallFirst(fresh, path);
    } else {
        // The new synth gets the channels as sent; the render thread brings
        // it to what it has applied when it takes it over, between two blocks.
        auto* h = new (std::nothrow) SynthHandover;
        if (!h) {
            delete_fluid_synth(fresh);
            return Error{ErrorCode::OutOfMemory, path, 0, {}};
        }
        h->synth = fresh;
        h->given = shared_.Sent();
        h->given.ReplayOnto(fresh);
        renderer_.Offer(h);
    }
    shared_.Switched(path);
    return {};
}

int SynthLoader::AudioCallback(void* data, int len, int, float*[], int nout, float* out[])
{
    if (nout < 2)
        return FLUID_FAILED;
    static_cast<SynthRenderer*>(data)->Process(out[0], out[1], len);
    return FLUID_OK;
}

std::unique_ptr<AudioOutput> SynthLoader::OpenServer(const std::string& only, int generation)
{
    AudioOutputRequest request;
    request.wake = &renderer_.Wake();
    request.rate = static_cast<int>(options_.sound.sampleRate);
    request.period = options_.periodSize;
    request.periods = options_.periods;
    // Latency choice: the buffers asked for, unless the options' own are.
    const int latency = latency_.load(std::memory_order_relaxed);
    if (latency >= 0) {
        const OutputBuffer buffer = OutputBufferFor(OutputLatencyOf(latency));
        request.period = buffer.period;
        request.periods = buffer.periods;
        request.quantum = buffer.quantum;
    }
    request.only = only;
    request.name = options_.streamName;
    SynthRenderer* renderer = &renderer_;
    const std::atomic<int>* live = &live_;
    request.render = [renderer, live, generation](float* left, float* right, int frames, std::int64_t latencyNs) {
        if (live->load(std::memory_order_acquire) != generation) {
            std::memset(left, 0, sizeof(float) * std::size_t(frames));
            std::memset(right, 0, sizeof(float) * std::size_t(frames));
            return false;
        }
        renderer->Process(left, right, frames, latencyNs);
        return renderer->RestIfIdle();
    };
    request.stillResting = [renderer] { return renderer->Resting(); };
    std::unique_ptr<AudioOutput> out = OpenAudioOutput(request);
    if (out) {
        openedLatency_ = latency;
        openedPeriod_ = request.period;
        // A PipeWire stream renders at its graph's rate; PulseAudio's server
        // takes the rate asked for.
        const auto* pipewire = dynamic_cast<const PipeWireOutput*>(out.get());
        openedRate_ = pipewire ? pipewire->Rate() : request.rate;
    }
    return out;
}

bool SynthLoader::StartDriver()
{
    // The desktop's sound server first (a native PipeWire stream where
    // PipeWire plays audio, else PulseAudio or PipeWire's protocol for it),
    // then the sound card directly, then whatever SDL can reach. A lost
    // stream is opened again the same way, and a lost server stream through
    // the same kind of server first, then the other: the server that plays
    // may have changed (PipeWire stopped and PulseAudio started). A PipeWire
    // daemon that has just restarted serves the PulseAudio protocol before
    // its sinks are back; a stream taken there moves to the native one once
    // the graph answers (MoveToPipeWire).
    // Output limiter: whichever stream opens fades in (see the renderer).
    renderer_.StreamOpening();
    std::vector<std::string> names = {"server", "alsa", "sdl2"};
    if (!lastDriver_.empty())
        names = {lastDriver_ == "pipewire" || lastDriver_ == "pulseaudio" ? "server" : lastDriver_};
    for (const std::string& name : names) {
        if (shared_.Closing())
            return false;
        std::string opened = name;
        if (name == "server") {
            std::vector<std::string> kinds = {""};
            if (lastDriver_ == "pipewire")
                kinds = {"pipewire", "pulseaudio"};
            else if (lastDriver_ == "pulseaudio")
                kinds = {"pulseaudio", "pipewire"};
            // The stream renders silence until the synth is at its rate; its
            // thread takes over as the render thread with the period after.
            const int generation = ++generation_;
            for (const std::string& kind : kinds) {
                if (shared_.Closing())
                    return false;
                if ((output_ = OpenServer(kind, generation)))
                    break;
            }
            if (!output_)
                continue;
            opened = output_->Name();
            UseRate(openedRate_);
            // The delay from a grid point to its sound follows what this
            // server buffers: the render thread takes it at its next period.
            renderer_.StreamStarting(output_->BufferedFrames(), openedPeriod_, openedRate_);
            live_.store(generation, std::memory_order_release);
            nextUpgrade_ = renderer_.Now() + kFirstUpgradeNs;
            upgradePause_ = kFirstUpgradeNs * 2;
        } else {
            if (name == "sdl2" && !StartSdlAudio())
                continue;
            // FluidSynth's drivers play at the options' rate, with their buffers.
            const int rate = static_cast<int>(options_.sound.sampleRate);
            UseRate(rate);
            renderer_.StreamStarting(options_.periodSize * options_.periods, options_.periodSize, rate);
            fluid_settings_setstr(settings_, "audio.driver", name.c_str());
            driver_ = new_fluid_audio_driver2(settings_, &SynthLoader::AudioCallback, &renderer_);
            if (!driver_)
                continue;
        }
        lastDriver_ = opened;
        shared_.SetDriver(opened);
        return true;
    }
    return false;
}

bool SynthLoader::MoveToPipeWire()
{
    // Opened beside the PulseAudio stream, which plays on meanwhile: the new
    // one renders silence until it takes over.
    const int generation = generation_ + 1;
    std::unique_ptr<AudioOutput> next = OpenServer("pipewire", generation);
    if (!next)
        return false;
    generation_ = generation;
    // The render thread's role passes as a lost stream's does: the old stream
    // ends (and its thread with it) before the new one renders. The synth
    // plays on with the notes it holds; only the clock is new.
    output_.reset();
    renderer_.StreamEnded();
    UseRate(openedRate_);
    renderer_.StreamStarting(next->BufferedFrames(), openedPeriod_, openedRate_);
    output_ = std::move(next);
    live_.store(generation, std::memory_order_release);
    lastDriver_ = output_->Name();
    shared_.SetDriver(lastDriver_);
    return true;
}

void SynthLoader::UseRate(int rate)
{
    renderer_.UseRate(rate);
    // Synths made for a switch of font start at it too.
    if (settings_)
        fluid_settings_setnum(settings_, "synth.sample-rate", rate);
}

void SynthLoader::StopDriver()
{
    output_.reset();
    if (driver_)
        delete_fluid_audio_driver(driver_);
    driver_ = nullptr;
    renderer_.StreamEnded();
    shared_.SetDriver({});
}
