#include "devices/builtin_synth.h"

#include "devices/audio_output.h"
#include "devices/library_logs.h"
#include "engine/midi_messages.h"

#include <SDL.h>
#include <fluidsynth.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>

namespace {

constexpr int kBlock = 64;
// The most messages one audio callback applies; more wait for the next one.
constexpr std::size_t kMaxDuePerCallback = 4096;
// Pauses between tries to open a lost stream again.
constexpr std::int64_t kFirstRetryNs = 250'000'000;
constexpr std::int64_t kLongestRetryNs = 2'000'000'000;

// SDL's audio part is initialised once for the whole process and left running:
// FluidSynth's SDL driver refuses to start without it.
bool StartSdlAudio()
{
    static const bool ok = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    return ok;
}

} // namespace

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
    for (const std::string& path : candidates)
        if (!path.empty() && fluid_is_soundfont(path.c_str()))
            return path;
    return {};
}

BuiltinSynth::BuiltinSynth(const std::string& soundFont, const BuiltinSynthOptions& options)
    : soundFont_(soundFont)
    , options_(options)
    , scheduler_(SchedulerConfig(options, options.periodSize * options.periods))
{
    SilenceLibraryLogs();
    for (int c = 0; c < 16; ++c)
        program_[c] = volume_[c] = pan_[c] = -1;
    std::memset(held_, 0, sizeof held_);
    std::memset(down_, 0, sizeof down_);
    std::memset(pending_, 0, sizeof pending_);
    due_.reserve(kMaxDuePerCallback);
    loader_ = std::thread([this] { Run(); });
}

TickScheduler::Config BuiltinSynth::SchedulerConfig(const BuiltinSynthOptions& options, int bufferedFrames)
{
    TickScheduler::Config c;
    c.rate = static_cast<int>(options.sound.sampleRate);
    // What the server buffers and the period being rendered are heard before
    // a new message can be; 3 ms more let a tick come that much late and
    // still keep its grid point. A server that buffers more (a longer
    // quantum) stretches the delay to what it holds plus the same 3 ms.
    const int buffered = options.audio ? bufferedFrames + options.periodSize : options.periodSize;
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

bool BuiltinSynth::Load()
{
    settings_ = new_fluid_settings();
    if (!settings_)
        return false;
    ApplySynthSound(settings_, options_.sound);
    fluid_settings_setint(settings_, "audio.period-size", options_.periodSize);
    fluid_settings_setint(settings_, "audio.periods", options_.periods);

    synth_ = new_fluid_synth(settings_);
    Error problem;
    if (synth_ && !closing_.load() && fluid_synth_sfload(synth_, soundFont_.c_str(), 1) != FLUID_FAILED) {
        if (closing_.load() || !options_.audio || StartDriver())
            return true;
        problem.code = ErrorCode::NoSoundServer;
    } else {
        problem = Error{ErrorCode::SoundFontLoadFailed, soundFont_, 0, {}};
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        problem_ = problem;
    }
    // No way to be heard: give the memory back and stay silent.
    if (synth_)
        delete_fluid_synth(synth_);
    if (settings_)
        delete_fluid_settings(settings_);
    synth_ = nullptr;
    settings_ = nullptr;
    return false;
}

bool BuiltinSynth::StartDriver()
{
    // The desktop's sound server first (a native PipeWire stream where
    // PipeWire plays audio, else PulseAudio or PipeWire's protocol for it),
    // then the sound card directly, then whatever SDL can reach. A lost
    // stream is opened again through the same way only.
    std::vector<std::string> names = {"server", "alsa", "sdl2"};
    if (!driverName_.empty())
        names = {driverName_ == "pipewire" || driverName_ == "pulseaudio" ? "server" : driverName_};
    for (const std::string& name : names) {
        if (closing_.load())
            return false;
        if (name == "server") {
            AudioOutputRequest request;
            request.rate = static_cast<int>(options_.sound.sampleRate);
            request.period = options_.periodSize;
            request.periods = options_.periods;
            request.only = driverName_;
            request.render = [this](float* left, float* right, int frames, std::int64_t latencyNs) {
                WaitWhileIdle();
                std::lock_guard<std::mutex> lock(renderMutex_);
                Process(left, right, frames, latencyNs);
            };
            // The graph's own thread: silence costs a memset there, and the stream never rests.
            request.realTimeRender = [this](float* left, float* right, int frames, std::int64_t latencyNs) {
                std::lock_guard<std::mutex> lock(renderMutex_);
                Process(left, right, frames, latencyNs);
            };
            output_ = OpenAudioOutput(request);
            if (output_) {
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    driverName_ = output_->Name();
                }
                // The delay from a grid point to its sound follows what this server buffers.
                std::lock_guard<std::mutex> lock(queueMutex_);
                scheduler_ = TickScheduler(SchedulerConfig(options_, output_->BufferedFrames()));
                return true;
            }
            continue;
        }
        if (name == "sdl2" && !StartSdlAudio())
            continue;
        fluid_settings_setstr(settings_, "audio.driver", name.c_str());
        driver_ = new_fluid_audio_driver2(settings_, &BuiltinSynth::AudioCallback, this);
        if (driver_) {
            std::lock_guard<std::mutex> lock(mutex_);
            driverName_ = name;
            return true;
        }
    }
    return false;
}

void BuiltinSynth::WaitWhileIdle()
{
    std::unique_lock<std::mutex> lock(queueMutex_);
    if (!idle_.load() || !queue_.empty())
        return;
    // The output's clock stops: what is sent meanwhile plays at once when it
    // starts again, and the next tick anchors the grid anew.
    scheduler_.Reset();
    paused_ = true;
    while (idle_.load() && queue_.empty() && !stopOutput_)
        idleCv_.wait_for(lock, std::chrono::milliseconds(100));
    paused_ = false;
}

void BuiltinSynth::StopDriver()
{
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        stopOutput_ = true;
    }
    idleCv_.notify_all();
    output_.reset();
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        stopOutput_ = false;
    }
    if (driver_)
        delete_fluid_audio_driver(driver_);
    driver_ = nullptr;
}

void BuiltinSynth::Run()
{
    const bool ok = Load();
    std::function<void(const Error&)> failed;
    std::string failedPath;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (ok) {
            std::lock_guard<std::mutex> render(renderMutex_);
            ApplyRemembered();
            ready_.store(true, std::memory_order_release);
        } else {
            failed.swap(switchDone_);
            failedPath.swap(switchTo_);
        }
        loaded_ = true;
        loadedFlag_.store(true, std::memory_order_release);
    }
    loadedCv_.notify_all();
    if (!ok) {
        if (failed)
            failed(Error{ErrorCode::SoundFontSwitchFailedNoSynth, failedPath, 0, {}});
        return;
    }

    std::int64_t nextTry = 0;
    std::int64_t pause = kFirstRetryNs;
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
        if (done)
            done(SwitchNow(path));
        if (!options_.audio)
            continue;

        const std::int64_t now = Now();
        if (output_ && output_->Failed()) {
            // The server went away: close what is left and try again below.
            StopDriver();
            nextTry = now;
            pause = kFirstRetryNs;
        }
        if (!output_ && !driver_) {
            DrainWhileSilent();
            if (now >= nextTry) {
                if (StartDriver()) {
                    StartPending();
                    reconnections_.fetch_add(1);
                } else {
                    nextTry = now + pause;
                    pause = std::min(pause * 2, kLongestRetryNs);
                }
            }
        }
    }
}

void BuiltinSynth::ApplyRemembered()
{
    for (int c = 0; c < 16; ++c) {
        if (program_[c] >= 0)
            fluid_synth_program_change(synth_, c, program_[c]);
        if (volume_[c] >= 0)
            fluid_synth_cc(synth_, c, kCtrlVolume, volume_[c]);
        if (pan_[c] >= 0)
            fluid_synth_cc(synth_, c, kCtrlPan, pan_[c]);
        for (int key = 0; key < 128; ++key)
            if (held_[c][key]) {
                fluid_synth_noteon(synth_, c, key, held_[c][key]);
                down_[c][key] = held_[c][key];
            }
    }
}

void BuiltinSynth::Send(std::uint8_t status, std::uint8_t data1, std::uint8_t data2)
{
    const int channel = status & 0x0F;
    const int kind = status & 0xF0;
    data1 &= 0x7F;
    data2 &= 0x7F;
    if (!ready_.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!ready_.load(std::memory_order_relaxed)) {
            // Lasting channel state, and the keys that are down.
            if (kind == kProgramChange)
                program_[channel] = data1;
            else if (kind == kControlChange && data1 == kCtrlVolume)
                volume_[channel] = data2;
            else if (kind == kControlChange && data1 == kCtrlPan)
                pan_[channel] = data2;
            else if (kind == kControlChange && (data1 == kCtrlAllNotesOff || data1 == kCtrlAllSoundOff))
                std::memset(held_[channel], 0, sizeof held_[channel]);
            else if (kind == kNoteOn)
                held_[channel][data1] = data2;
            else if (kind == kNoteOff)
                held_[channel][data1] = 0;
            return;
        }
    }
    std::lock_guard<std::mutex> lock(queueMutex_);
    const std::int64_t now = Now();
    queue_.push_back({scheduler_.Schedule(now), now, status, data1, data2});
    if (paused_)
        idleCv_.notify_one();
}

void BuiltinSynth::Apply(const Event& e)
{
    const int channel = e.status & 0x0F;
    switch (e.status & 0xF0) {
    case kNoteOff:
        fluid_synth_noteoff(synth_, channel, e.data1);
        down_[channel][e.data1] = 0;
        break;
    case kNoteOn:
        if (e.data2 == 0) {
            fluid_synth_noteoff(synth_, channel, e.data1);
        } else {
            fluid_synth_noteon(synth_, channel, e.data1, e.data2);
            idleFrames_ = 0;
        }
        down_[channel][e.data1] = e.data2;
        break;
    case kKeyPressure:
        fluid_synth_key_pressure(synth_, channel, e.data1, e.data2);
        break;
    case kControlChange:
        fluid_synth_cc(synth_, channel, e.data1, e.data2);
        if (e.data1 == kCtrlAllNotesOff || e.data1 == kCtrlAllSoundOff)
            std::memset(down_[channel], 0, sizeof down_[channel]);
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
}

int BuiltinSynth::AudioCallback(void* data, int len, int, float*[], int nout, float* out[])
{
    if (nout < 2)
        return FLUID_FAILED;
    auto* self = static_cast<BuiltinSynth*>(data);
    std::lock_guard<std::mutex> lock(self->renderMutex_);
    self->Process(out[0], out[1], len);
    return FLUID_OK;
}

void BuiltinSynth::Process(float* left, float* right, int frames, std::int64_t latencyNs)
{
    const std::int64_t now = Now();
    due_.clear();
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        if (scheduler_.Rendering(now, frame_, frames, latencyNs)) {
            // Placed by a clock that turned out wrong (the stream stalled, or
            // started again after resting): the delay on from when each was
            // sent, by the clock as it now runs, or at once if that has
            // passed; in the order sent.
            std::int64_t previous = frame_;
            for (Event& e : queue_) {
                e.frame = std::max(previous, scheduler_.Replace(e.sentNs));
                previous = e.frame;
            }
        }
        // Messages for a block of this period; the rest wait for the next one.
        const std::int64_t lastBlock = frame_ + (frames - 1) / kBlock * kBlock;
        while (!queue_.empty() && queue_.front().frame <= lastBlock && due_.size() < kMaxDuePerCallback) {
            due_.push_back(queue_.front());
            queue_.pop_front();
        }
    }
    std::memset(left, 0, sizeof(float) * std::size_t(frames));
    std::memset(right, 0, sizeof(float) * std::size_t(frames));
    const std::int64_t idleLimit = std::int64_t(options_.idleAfterSeconds * options_.sound.sampleRate);
    if (due_.empty() && idleFrames_ >= idleLimit) {
        // Nothing sounds and nothing is due: silence costs nothing to make,
        // and the stream may rest until something is sent.
        frame_ += frames;
        idle_.store(true);
        return;
    }
    idle_.store(false);
    std::size_t next = 0;
    for (int at = 0; at < frames; at += kBlock) {
        while (next < due_.size() && due_[next].frame <= frame_ + at)
            Apply(due_[next++]);
        float* buffers[2] = {left + at, right + at};
        fluid_synth_process(synth_, std::min(kBlock, frames - at), 2, buffers, 2, buffers);
    }
    frame_ += frames;
    if (fluid_synth_get_active_voice_count(synth_) > 0)
        idleFrames_ = 0;
    else
        idleFrames_ += frames;
}

void BuiltinSynth::DrainWhileSilent()
{
    std::lock_guard<std::mutex> render(renderMutex_);
    std::deque<Event> events;
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        events.swap(queue_);
        // Frames placed by the lost stream's clock mean nothing to the next one.
        scheduler_.Reset();
    }
    // Nothing is rendered now: notes started here would all sound at once when
    // the stream is back. Keys pressed meanwhile start then, if still down.
    for (const Event& e : events) {
        const int channel = e.status & 0x0F;
        const int kind = e.status & 0xF0;
        if (kind == kNoteOn && e.data2 != 0) {
            pending_[channel][e.data1] = e.data2;
            continue;
        }
        if (kind == kNoteOff || kind == kNoteOn)
            pending_[channel][e.data1] = 0;
        if (kind == kControlChange && (e.data1 == kCtrlAllNotesOff || e.data1 == kCtrlAllSoundOff))
            std::memset(pending_[channel], 0, sizeof pending_[channel]);
        Apply(e);
    }
}

void BuiltinSynth::StartPending()
{
    std::lock_guard<std::mutex> render(renderMutex_);
    for (int c = 0; c < 16; ++c)
        for (int key = 0; key < 128; ++key)
            if (pending_[c][key]) {
                fluid_synth_noteon(synth_, c, key, pending_[c][key]);
                down_[c][key] = pending_[c][key];
                pending_[c][key] = 0;
                idleFrames_ = 0;
            }
}

Error BuiltinSynth::SwitchNow(const std::string& path)
{
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
        return Error{ErrorCode::FileNotFound, path, 0, {}};
    // Only a regular file is opened: a FIFO would block the loader for good.
    if (!std::filesystem::is_regular_file(path, ec) || !fluid_is_soundfont(path.c_str()))
        return Error{ErrorCode::NotASoundFont, path, 0, {}};
    fluid_synth_t* fresh = new_fluid_synth(settings_);
    if (!fresh || fluid_synth_sfload(fresh, path.c_str(), 1) == FLUID_FAILED) {
        if (fresh)
            delete_fluid_synth(fresh);
        return Error{ErrorCode::SoundFontLoadFailed, path, 0, {}};
    }
    {
        // Between two blocks: the new font takes over the channels as they are.
        std::lock_guard<std::mutex> render(renderMutex_);
        for (int c = 0; c < 16; ++c) {
            int sfont = 0, bank = 0, program = 0, volume = 100, pan = 64;
            if (fluid_synth_get_program(synth_, c, &sfont, &bank, &program) == FLUID_OK)
                fluid_synth_program_change(fresh, c, program);
            if (fluid_synth_get_cc(synth_, c, kCtrlVolume, &volume) == FLUID_OK)
                fluid_synth_cc(fresh, c, kCtrlVolume, volume);
            if (fluid_synth_get_cc(synth_, c, kCtrlPan, &pan) == FLUID_OK)
                fluid_synth_cc(fresh, c, kCtrlPan, pan);
            for (int key = 0; key < 128; ++key)
                if (down_[c][key])
                    fluid_synth_noteon(fresh, c, key, down_[c][key]);
        }
        std::swap(synth_, fresh);
        idleFrames_ = 0;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        soundFont_ = path;
    }
    delete_fluid_synth(fresh);
    return {};
}

void BuiltinSynth::SwitchSoundFont(const std::string& path, std::function<void(const Error&)> done)
{
    if (!done)
        done = [](const Error&) {};
    std::function<void(const Error&)> answer;
    Error error;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (loaded_ && !ready_.load()) {
            // The loader has given up: nothing is left to switch.
            answer = std::move(done);
            error = Error{ErrorCode::SoundFontSwitchFailedNoSynth, path, 0, {}};
        } else {
            answer.swap(switchDone_);
            error = Error{ErrorCode::SoundFontReplaced, switchTo_, 0, {}};
            switchTo_ = path;
            switchDone_ = std::move(done);
        }
    }
    wakeCv_.notify_all();
    if (answer)
        answer(error);
}

std::string BuiltinSynth::SoundFont() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return soundFont_;
}

bool BuiltinSynth::WaitLoaded(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return loadedCv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return loaded_; });
}

std::string BuiltinSynth::AudioDriverName() const
{
    if (!Ready())
        return {};
    std::lock_guard<std::mutex> lock(mutex_);
    return driverName_;
}

Error BuiltinSynth::Problem() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return problem_;
}

bool BuiltinSynth::Render(float* left, float* right, int frames)
{
    if (!Ready() || options_.audio)
        return false;
    std::lock_guard<std::mutex> render(renderMutex_);
    Process(left, right, frames);
    return true;
}

bool BuiltinSynth::ChannelState(int channel, int& program, int& volume, int& pan)
{
    if (!Ready())
        return false;
    std::lock_guard<std::mutex> render(renderMutex_);
    int sfont = 0, bank = 0;
    return fluid_synth_get_program(synth_, channel, &sfont, &bank, &program) == FLUID_OK &&
        fluid_synth_get_cc(synth_, channel, kCtrlVolume, &volume) == FLUID_OK &&
        fluid_synth_get_cc(synth_, channel, kCtrlPan, &pan) == FLUID_OK;
}
