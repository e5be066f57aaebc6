#include "devices/builtin_synth.h"

#include "devices/audio_output.h"
#include "devices/library_logs.h"
#include "devices/output_latency.h"
#include "engine/midi_messages.h"

#include <SDL.h>
#include <dlfcn.h>
#include <fluidsynth.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <new>

namespace {

constexpr int kBlock = 64;
// The most messages one audio callback applies; more wait for the next one.
constexpr std::size_t kMaxDuePerCallback = 4096;
// Messages on their way to the render thread: minutes of playing for a
// stream that has stalled and takes none.
constexpr std::size_t kRingSize = 16384;
// Pauses between tries to open a stream (again).
constexpr std::int64_t kFirstRetryNs = 250'000'000;
constexpr std::int64_t kLongestRetryNs = 2'000'000'000;
// FluidSynth's own values for a channel never set.
constexpr int kDefaultVolume = 100;
constexpr int kDefaultPan = 64;
// Output limiter: a note-on that a stalled or starting stream has held up
// past its time by more than this (two ticks), and that has ended since, is
// not played late.
constexpr std::int64_t kStaleNoteNs = 100'000'000;

// SDL's audio part is initialised once for the whole process and left running:
// FluidSynth's SDL driver refuses to start without it.
bool StartSdlAudio()
{
    static const bool ok = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    return ok;
}

using OpenMpParallel = void (*)(void (*)(void*), void*, unsigned, unsigned);
using OpenMpLevel = int (*)();

// libgomp's own, looked up once as the program starts (dlsym may allocate),
// before any synth renders. libgomp comes with FluidSynth.
const OpenMpParallel gLibGompParallel = reinterpret_cast<OpenMpParallel>(dlsym(RTLD_NEXT, "GOMP_parallel"));
const OpenMpLevel gLibGompLevel = reinterpret_cast<OpenMpLevel>(dlsym(RTLD_NEXT, "omp_get_level"));

} // namespace

// FluidSynth runs its reverb and chorus in an OpenMP parallel section at every
// fluid_synth_process() call, with one thread per synth.cpu-cores (one here).
// For a section of one thread libgomp allocates a team and frees it again
// each time: a malloc and a free on the render thread every period. Outside
// any parallel section, a one-thread section is its body called on this
// thread (the thread number is 0, the team size 1 and a barrier returns at
// once), so such a section runs inline. Every other section, the sample
// loader's with its many threads among them, goes to libgomp.
extern "C" void GOMP_parallel(void (*fn)(void*), void* data, unsigned threads, unsigned flags)
{
    if (!gLibGompParallel || !gLibGompLevel || (threads == 1 && gLibGompLevel() == 0)) {
        fn(data);
        return;
    }
    gLibGompParallel(fn, data, threads, flags);
}

void BuiltinSynth::Channels::Clear()
{
    std::memset(program, -1, sizeof program);
    std::memset(volume, -1, sizeof volume);
    std::memset(pan, -1, sizeof pan);
    std::memset(held, 0, sizeof held);
}

void BuiltinSynth::Channels::Note(const Event& e)
{
    const int channel = e.status & 0x0F;
    switch (e.status & 0xF0) {
    case kProgramChange:
        program[channel] = std::int8_t(e.data1);
        break;
    case kControlChange:
        if (e.data1 == kCtrlVolume)
            volume[channel] = std::int8_t(e.data2);
        else if (e.data1 == kCtrlPan)
            pan[channel] = std::int8_t(e.data2);
        else if (e.data1 == kCtrlAllNotesOff || e.data1 == kCtrlAllSoundOff)
            std::memset(held[channel], 0, sizeof held[channel]);
        break;
    case kNoteOn:
        held[channel][e.data1] = e.data2;
        break;
    case kNoteOff:
        held[channel][e.data1] = 0;
        break;
    default:
        break;
    }
}

std::vector<std::string> BuiltinSynth::DefaultSoundFonts()
{
    std::vector<std::string> list;
    fluid_settings_t* s = new_fluid_settings();
    if (s) {
        char* configured = nullptr;
        if (fluid_settings_dupstr(s, "synth.default-soundfont", &configured) == FLUID_OK && configured) {
            if (*configured)
                list.emplace_back(configured);
            fluid_free(configured);
        }
        delete_fluid_settings(s);
    }
    for (const char* p : {"/usr/share/sounds/sf2/default-GM.sf2", "/usr/share/sounds/sf3/default-GM.sf3",
                          "/usr/share/sounds/sf2/FluidR3_GM.sf2", "/usr/share/sounds/sf2/TimGM6mb.sf2",
                          "/usr/share/soundfonts/default.sf2"})
        list.emplace_back(p);
    return list;
}

std::string BuiltinSynth::FindSoundFont(const std::vector<std::string>& candidates)
{
    SilenceLibraryLogs();
    for (const std::string& path : candidates) {
        std::error_code ec;
        // Only a regular file is opened: a FIFO would never answer.
        if (!path.empty() && std::filesystem::is_regular_file(path, ec) && fluid_is_soundfont(path.c_str()))
            return path;
    }
    return {};
}

BuiltinSynth::BuiltinSynth(const std::string& soundFont, const BuiltinSynthOptions& options)
    : BuiltinSynth(std::vector<std::string>{soundFont}, options)
{
}

BuiltinSynth::BuiltinSynth(std::vector<std::string> candidates, const BuiltinSynthOptions& options)
    : candidates_(std::move(candidates))
    , options_(options)
    , ring_(kRingSize)
    , scheduler_(SchedulerConfig(options, options.periodSize * options.periods, options.periodSize))
    , waiting_(std::make_unique<Event[]>(kWaiting))
    , limiter_(OutputLimiter::Config{options.sound.sampleRate}) // output limiter
    , silentClock_(options.sound.sampleRate) // output limiter
    , latency_(options.latency) // latency choice
{
    SilenceLibraryLogs();
    sent_.Clear();
    applied_.Clear();
    std::memset(pending_, 0, sizeof pending_);
    for (int c = 0; c < 16; ++c)
        Applied(c);
    loader_ = std::thread([this] { Run(); });
}

TickScheduler::Config BuiltinSynth::SchedulerConfig(const BuiltinSynthOptions& options, int bufferedFrames, int period)
{
    TickScheduler::Config c;
    c.rate = static_cast<int>(options.sound.sampleRate);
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

BuiltinSynth::~BuiltinSynth()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_.store(true);
    }
    wakeCv_.notify_all();
    if (loader_.joinable())
        loader_.join();
    // FluidSynth requires the driver to go before the synth it pulls from.
    StopDriver();
    FreeRetired();
    if (Handover* h = incoming_.exchange(nullptr)) {
        delete_fluid_synth(h->synth);
        delete h;
    }
    if (synth_)
        delete_fluid_synth(synth_);
    if (settings_)
        delete_fluid_settings(settings_);
}

std::int64_t BuiltinSynth::Now() const
{
    if (options_.clock)
        return options_.clock();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// ---------------------------------------------------------------- the window's thread

void BuiltinSynth::Send(std::uint8_t status, std::uint8_t data1, std::uint8_t data2)
{
    const Event e{0, Now(), status, std::uint8_t(data1 & 0x7F), std::uint8_t(data2 & 0x7F)};
    bool accepting = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        sent_.Note(e);
        accepting = accepting_;
    }
    // Before a synth is in, the lasting state above is all that counts.
    if (!accepting)
        return;
    if (!ring_.Push(e)) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // Either the render thread sees the message before it rests, or this
    // sees it resting and wakes the stream (once; it never waits).
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (resting_.load(std::memory_order_seq_cst) && resting_.exchange(false, std::memory_order_seq_cst))
        wakeSignal_.Raise();
}

void BuiltinSynth::SwitchSoundFont(const std::string& path, std::function<void(const Error&)> done)
{
    if (!done)
        done = [](const Error&) {};
    std::function<void(const Error&)> replaced;
    std::string replacedPath;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        replaced.swap(switchDone_);
        replacedPath.swap(switchTo_);
        switchTo_ = path;
        switchDone_ = std::move(done);
    }
    wakeCv_.notify_all();
    if (replaced)
        replaced(Error{ErrorCode::SoundFontReplaced, replacedPath, 0, {}});
}

void BuiltinSynth::SetLatency(int latency) { latency_.store(latency, std::memory_order_relaxed); }

bool BuiltinSynth::WaitLoaded(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return loadedCv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return loaded_.load(); });
}

std::string BuiltinSynth::SoundFont() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return soundFont_;
}

std::string BuiltinSynth::AudioDriverName() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return driverName_;
}

Error BuiltinSynth::Problem() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return problem_;
}

bool BuiltinSynth::ChannelState(int channel, int& program, int& volume, int& pan) const
{
    if (!Ready() || channel < 0 || channel >= 16)
        return false;
    program = shown_[channel][0].load(std::memory_order_relaxed);
    volume = shown_[channel][1].load(std::memory_order_relaxed);
    pan = shown_[channel][2].load(std::memory_order_relaxed);
    return true;
}

// ---------------------------------------------------------------- the loader's thread

void BuiltinSynth::Run()
{
    settings_ = new_fluid_settings();
    if (settings_) {
        ApplySynthSound(settings_, options_.sound);
        fluid_settings_setint(settings_, "audio.period-size", options_.periodSize);
        fluid_settings_setint(settings_, "audio.periods", options_.periods);
        // One thread at a time feeds a synth (see the header): FluidSynth's
        // own lock would only be taken by the render thread at every call.
        fluid_settings_setint(settings_, "synth.threadsafe-api", 0);
    }

    // The first candidate that loads; the first that failed (a missing file
    // is no failure: the usual places are mostly empty) is told.
    Error problem;
    for (const std::string& path : candidates_) {
        if (closing_.load())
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
    {
        std::lock_guard<std::mutex> lock(mutex_);
        problem_ = problem;
    }

    std::int64_t nextTry = 0;
    std::int64_t pause = kFirstRetryNs;
    bool played = false; // a stream has played: the next one is a reconnection
    if (Ready() && options_.audio && !closing_.load()) {
        if (StartDriver()) {
            played = true;
        } else {
            nextTry = Now() + pause;
            pause = std::min(pause * 2, kLongestRetryNs);
        }
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        loaded_.store(true, std::memory_order_release);
    }
    loadedCv_.notify_all();

    for (;;) {
        std::string path;
        std::function<void(const Error&)> done;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wakeCv_.wait_for(lock, std::chrono::milliseconds(100),
                             [this] { return closing_.load() || switchDone_ != nullptr; });
            if (closing_.load())
                return;
            path.swap(switchTo_);
            done.swap(switchDone_);
        }
        FreeRetired();
        if (done) {
            const bool wasReady = Ready();
            const Error e = Switch(path);
            if (!e && !wasReady)
                nextTry = 0; // a first font: a stream at once
            done(e);
        }
        if (!options_.audio || !Ready())
            continue;

        const std::int64_t now = Now();
        if (output_ && output_->Failed()) {
            // The server went away: close what is left and try again below.
            StopDriver();
            nextTry = now;
            pause = kFirstRetryNs;
        }
        // Latency choice: a stream with other buffers than asked is opened again, at once.
        const bool relatch = output_ && openedLatency_ != latency_.load(std::memory_order_relaxed);
        if (relatch) {
            StopDriver();
            nextTry = now;
        }
        if (!output_ && !driver_) {
            DrainWhileSilent();
            if (played) // output limiter: released notes die away meanwhile
                silentClock_.Advance(synth_, now);
            if (now >= nextTry) {
                if (StartDriver()) {
                    silentClock_.Stop(); // output limiter
                    if (played && !relatch)
                        reconnections_.fetch_add(1);
                    played = true;
                    pause = kFirstRetryNs;
                } else {
                    nextTry = now + pause;
                    pause = std::min(pause * 2, kLongestRetryNs);
                }
            }
        }
    }
}

Error BuiltinSynth::LoadFont(const std::string& path, fluid_synth_t*& synth)
{
    synth = nullptr;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
        return Error{ErrorCode::FileNotFound, path, 0, {}};
    // Only a regular file is opened: a FIFO would hold the loader for good.
    if (!std::filesystem::is_regular_file(path, ec) || !fluid_is_soundfont(path.c_str()))
        return Error{ErrorCode::NotASoundFont, path, 0, {}};
    fluid_synth_t* fresh = settings_ ? new_fluid_synth(settings_) : nullptr;
    if (!fresh || fluid_synth_sfload(fresh, path.c_str(), 1) == FLUID_FAILED) {
        if (fresh)
            delete_fluid_synth(fresh);
        return Error{ErrorCode::SoundFontLoadFailed, path, 0, {}};
    }
    synth = fresh;
    return {};
}

void BuiltinSynth::Replay(fluid_synth_t* synth, const Channels& state)
{
    for (int c = 0; c < 16; ++c) {
        if (state.program[c] >= 0)
            fluid_synth_program_change(synth, c, state.program[c]);
        if (state.volume[c] >= 0)
            fluid_synth_cc(synth, c, kCtrlVolume, state.volume[c]);
        if (state.pan[c] >= 0)
            fluid_synth_cc(synth, c, kCtrlPan, state.pan[c]);
        for (int key = 0; key < 128; ++key)
            if (state.held[c][key])
                fluid_synth_noteon(synth, c, key, state.held[c][key]);
    }
}

void BuiltinSynth::InstallFirst(fluid_synth_t* synth, const std::string& path)
{
    // What was sent so far goes onto the synth here; whatever comes after
    // goes through the ring.
    Channels state;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        state = sent_;
        accepting_ = true;
        soundFont_ = path;
    }
    Replay(synth, state);
    // No render thread runs yet: its state is this thread's to set.
    applied_ = state;
    for (int c = 0; c < 16; ++c)
        Applied(c);
    synth_ = synth;
    idleFrames_ = 0;
    ready_.store(true, std::memory_order_release);
}

Error BuiltinSynth::Switch(const std::string& path)
{
    fluid_synth_t* fresh = nullptr;
    if (Error e = LoadFont(path, fresh))
        return e;
    if (!Ready()) {
        // Silent so far for want of a font: this one starts it.
        InstallFirst(fresh, path);
    } else {
        // The new synth gets the channels as sent; the render thread brings
        // it to what it has applied when it takes it over, between two blocks.
        auto* h = new (std::nothrow) Handover;
        if (!h) {
            delete_fluid_synth(fresh);
            return Error{ErrorCode::OutOfMemory, path, 0, {}};
        }
        h->synth = fresh;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            h->given = sent_;
        }
        Replay(fresh, h->given);
        // One not taken yet (a stalled stream) is replaced.
        if (Handover* old = incoming_.exchange(h, std::memory_order_acq_rel)) {
            delete_fluid_synth(old->synth);
            delete old;
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    soundFont_ = path;
    problem_ = {};
    return {};
}

void BuiltinSynth::FreeRetired()
{
    if (Handover* h = retired_.exchange(nullptr, std::memory_order_acq_rel)) {
        delete_fluid_synth(h->synth);
        delete h;
    }
}

bool BuiltinSynth::StartDriver()
{
    // The desktop's sound server first (a native PipeWire stream where
    // PipeWire plays audio, else PulseAudio or PipeWire's protocol for it),
    // then the sound card directly, then whatever SDL can reach. A lost
    // stream is opened again through the same way only.
    freshStream_.store(true, std::memory_order_release); // output limiter: see Process
    std::vector<std::string> names = {"server", "alsa", "sdl2"};
    if (!lastDriver_.empty())
        names = {lastDriver_ == "pipewire" || lastDriver_ == "pulseaudio" ? "server" : lastDriver_};
    for (const std::string& name : names) {
        if (closing_.load())
            return false;
        std::string opened = name;
        if (name == "server") {
            // The stream's thread takes over as the render thread with its
            // first period.
            AudioOutputRequest request;
            request.wake = &wakeSignal_;
            request.rate = static_cast<int>(options_.sound.sampleRate);
            request.period = options_.periodSize;
            request.periods = options_.periods;
            // Latency choice: the buffers asked for, unless the options' own are.
            openedLatency_ = latency_.load(std::memory_order_relaxed);
            if (openedLatency_ >= 0) {
                const OutputBuffer buffer = OutputBufferFor(OutputLatencyOf(openedLatency_));
                request.period = buffer.period;
                request.periods = buffer.periods;
                request.quantum = buffer.quantum;
            }
            periodFrames_.store(request.period, std::memory_order_relaxed);
            request.only = lastDriver_;
            request.render = [this](float* left, float* right, int frames, std::int64_t latencyNs) {
                Process(left, right, frames, latencyNs);
                return RestIfIdle();
            };
            // The graph's own thread; a resting stream leaves the graph.
            request.realTimeRender = request.render;
            request.stillResting = [this] { return Resting(); };
            output_ = OpenAudioOutput(request);
            if (!output_)
                continue;
            opened = output_->Name();
            // The delay from a grid point to its sound follows what this
            // server buffers: the render thread takes it at its next period.
            bufferedFrames_.store(output_->BufferedFrames(), std::memory_order_release);
        } else {
            if (name == "sdl2" && !StartSdlAudio())
                continue;
            fluid_settings_setstr(settings_, "audio.driver", name.c_str());
            driver_ = new_fluid_audio_driver2(settings_, &BuiltinSynth::AudioCallback, this);
            if (!driver_)
                continue;
        }
        lastDriver_ = opened;
        std::lock_guard<std::mutex> lock(mutex_);
        driverName_ = opened;
        return true;
    }
    return false;
}

void BuiltinSynth::StopDriver()
{
    output_.reset();
    if (driver_)
        delete_fluid_audio_driver(driver_);
    driver_ = nullptr;
    // No stream rests now: messages need not raise the signal.
    resting_.store(false);
    std::lock_guard<std::mutex> lock(mutex_);
    driverName_.clear();
}

void BuiltinSynth::DrainWhileSilent()
{
    TakeHandover();
    // Frames placed by the lost stream's clock mean nothing to the next one.
    scheduler_.Reset();
    // Nothing is rendered now: notes started here would all sound at once when
    // the stream is back. Keys pressed meanwhile start then, if still down.
    auto take = [this](const Event& e) {
        const int channel = e.status & 0x0F;
        const int kind = e.status & 0xF0;
        if (kind == kNoteOn && e.data2 != 0) {
            pending_[channel][e.data1] = e.data2;
            return;
        }
        if (kind == kNoteOff || kind == kNoteOn)
            pending_[channel][e.data1] = 0;
        if (kind == kControlChange && (e.data1 == kCtrlAllNotesOff || e.data1 == kCtrlAllSoundOff))
            std::memset(pending_[channel], 0, sizeof pending_[channel]);
        Apply(e);
    };
    for (; waitingCount_ > 0; --waitingCount_, waitingHead_ = (waitingHead_ + 1) % kWaiting)
        take(waiting_[waitingHead_]);
    Event e;
    while (ring_.Pop(e))
        take(e);
}

void BuiltinSynth::StartPending()
{
    for (int c = 0; c < 16; ++c)
        for (int key = 0; key < 128; ++key)
            if (pending_[c][key]) {
                fluid_synth_noteon(synth_, c, key, pending_[c][key]);
                applied_.held[c][key] = pending_[c][key];
                pending_[c][key] = 0;
                idleFrames_ = 0;
            }
}

// ---------------------------------------------------------------- the render thread

int BuiltinSynth::AudioCallback(void* data, int len, int, float*[], int nout, float* out[])
{
    if (nout < 2)
        return FLUID_FAILED;
    static_cast<BuiltinSynth*>(data)->Process(out[0], out[1], len);
    return FLUID_OK;
}

bool BuiltinSynth::Render(float* left, float* right, int frames)
{
    if (!Ready() || options_.audio)
        return false;
    Process(left, right, frames);
    return true;
}

bool BuiltinSynth::RestIfIdle()
{
    if (!idle_.load(std::memory_order_relaxed) || !ring_.Empty())
        return false;
    // Either Send sees the stream resting and raises the signal, or this sees
    // its message and plays on.
    resting_.store(true, std::memory_order_seq_cst);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (!ring_.Empty()) {
        resting_.store(false, std::memory_order_seq_cst);
        return false;
    }
    // The output's clock stops: what is sent meanwhile plays at once when it
    // starts again, and the next tick anchors the grid anew.
    scheduler_.Reset();
    return true;
}

void BuiltinSynth::TakeHandover()
{
    // The last synth given back must be freed by the loader first: there is
    // one place to give one back.
    if (!incoming_.load(std::memory_order_relaxed) || retired_.load(std::memory_order_acquire))
        return;
    Handover* h = incoming_.exchange(nullptr, std::memory_order_acq_rel);
    if (!h)
        return;
    // From the channels the loader gave it to those applied here: what was
    // sent since, or sent before and still on its way, is set right.
    fluid_synth_t* fresh = h->synth;
    const Channels& given = h->given;
    for (int c = 0; c < 16; ++c) {
        if (applied_.program[c] != given.program[c])
            fluid_synth_program_change(fresh, c, std::max<int>(applied_.program[c], 0));
        if (applied_.volume[c] != given.volume[c])
            fluid_synth_cc(fresh, c, kCtrlVolume, applied_.volume[c] >= 0 ? applied_.volume[c] : kDefaultVolume);
        if (applied_.pan[c] != given.pan[c])
            fluid_synth_cc(fresh, c, kCtrlPan, applied_.pan[c] >= 0 ? applied_.pan[c] : kDefaultPan);
        for (int key = 0; key < 128; ++key) {
            const std::uint8_t down = applied_.held[c][key];
            if ((down != 0) == (given.held[c][key] != 0))
                continue;
            if (down)
                fluid_synth_noteon(fresh, c, key, down);
            else
                fluid_synth_noteoff(fresh, c, key);
        }
    }
    h->synth = synth_;
    synth_ = fresh;
    idleFrames_ = 0;
    retired_.store(h, std::memory_order_release);
}

void BuiltinSynth::Applied(int channel)
{
    shown_[channel][0].store(std::max<int>(applied_.program[channel], 0), std::memory_order_relaxed);
    shown_[channel][1].store(applied_.volume[channel] >= 0 ? applied_.volume[channel] : kDefaultVolume,
                             std::memory_order_relaxed);
    shown_[channel][2].store(applied_.pan[channel] >= 0 ? applied_.pan[channel] : kDefaultPan,
                             std::memory_order_relaxed);
}

void BuiltinSynth::Apply(const Event& e)
{
    const int channel = e.status & 0x0F;
    const int kind = e.status & 0xF0;
    switch (kind) {
    case kNoteOff:
        fluid_synth_noteoff(synth_, channel, e.data1);
        break;
    case kNoteOn:
        if (e.data2 == 0) {
            fluid_synth_noteoff(synth_, channel, e.data1);
        } else {
            fluid_synth_noteon(synth_, channel, e.data1, e.data2);
            idleFrames_ = 0;
        }
        break;
    case kKeyPressure:
        fluid_synth_key_pressure(synth_, channel, e.data1, e.data2);
        break;
    case kControlChange:
        fluid_synth_cc(synth_, channel, e.data1, e.data2);
        break;
    case kProgramChange:
        fluid_synth_program_change(synth_, channel, e.data1);
        break;
    case kChannelPressure:
        fluid_synth_channel_pressure(synth_, channel, e.data1);
        break;
    case kPitchBend:
        fluid_synth_pitch_bend(synth_, channel, e.data1 | e.data2 << 7);
        break;
    default:
        break;
    }
    applied_.Note(e);
    if (kind == kProgramChange || kind == kControlChange)
        Applied(channel);
}

void BuiltinSynth::Process(float* left, float* right, int frames, std::int64_t latencyNs)
{
    const std::int64_t now = Now();
    const int buffered = bufferedFrames_.exchange(-1, std::memory_order_acq_rel);
    if (buffered >= 0)
        scheduler_ = TickScheduler(SchedulerConfig(options_, buffered, periodFrames_.load(std::memory_order_relaxed)));
    // Output limiter: a new stream fades in.
    const bool freshStream = freshStream_.exchange(false, std::memory_order_acq_rel);
    if (freshStream) {
        limiter_.FadeIn();
        // Keys pressed while no stream played start with the stream, not at each try to open one.
        StartPending();
    }

    TakeHandover();
    // What was sent since the last period, placed by the clock as it stood
    // then; the placing runs here so that the clock has one owner.
    Event e;
    while (waitingCount_ < kWaiting && ring_.Pop(e)) {
        e.frame = scheduler_.Schedule(e.sentNs);
        waiting_[(waitingHead_ + waitingCount_) % kWaiting] = e;
        ++waitingCount_;
    }
    if (scheduler_.Rendering(now, frame_, frames, latencyNs)) {
        // Placed by a clock that turned out wrong (the stream stalled, or
        // started again after resting): the delay on from when each was
        // sent, by the clock as it now runs, or at once if that has
        // passed; in the order sent.
        std::int64_t previous = frame_;
        // Output limiter: a note held up that long and ended since is dropped,
        // not played with all the others.
        const std::int64_t dueNs = now - scheduler_.Settings().delay * 1'000'000'000LL / scheduler_.Settings().rate;
        for (std::size_t i = 0; i < waitingCount_; ++i) {
            Event& w = waiting_[(waitingHead_ + i) % kWaiting];
            if (StaleNoteOn(w.status, w.data2, dueNs - w.sentNs, kStaleNoteNs) && // output limiter
                EndedLater([this](std::size_t k) -> Event& { return waiting_[(waitingHead_ + k) % kWaiting]; }, i,
                           waitingCount_))
                w.status = 0;
            w.frame = std::max(previous, scheduler_.Replace(w.sentNs));
            previous = w.frame;
        }
    }
    std::memset(left, 0, sizeof(float) * std::size_t(frames));
    std::memset(right, 0, sizeof(float) * std::size_t(frames));
    const std::int64_t idleLimit = std::int64_t(options_.idleAfterSeconds * options_.sound.sampleRate);
    if (waitingCount_ == 0 && idleFrames_ >= idleLimit) {
        // Nothing sounds and nothing waits: silence costs nothing to make,
        // and the stream may rest until something is sent. (A message placed
        // a few periods on keeps the stream going until it has played.)
        frame_ += frames;
        idle_.store(true, std::memory_order_relaxed);
        return;
    }
    idle_.store(false, std::memory_order_relaxed);
    std::size_t applied = 0;
    for (int at = 0; at < frames;) {
        while (waitingCount_ > 0 && applied < kMaxDuePerCallback && waiting_[waitingHead_].frame <= frame_ + at) {
            Apply(waiting_[waitingHead_]);
            waitingHead_ = (waitingHead_ + 1) % kWaiting;
            --waitingCount_;
            ++applied;
        }
        // On to the block where the next message is due, in one call: each
        // call runs FluidSynth's effects (and their OpenMP section) once.
        int end = frames;
        if (waitingCount_ > 0 && applied < kMaxDuePerCallback) {
            const std::int64_t next = waiting_[waitingHead_].frame - frame_;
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
