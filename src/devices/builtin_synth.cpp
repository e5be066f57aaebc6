#include "devices/builtin_synth.h"

#include <SDL.h>
#include <alsa/asoundlib.h>
#include <fluidsynth.h>

#include <chrono>
#include <cstring>

namespace {

void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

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
    SilenceLibraries();
    for (const std::string& path : candidates)
        if (!path.empty() && fluid_is_soundfont(path.c_str()))
            return path;
    return {};
}

void BuiltinSynth::SilenceLibraries()
{
    // The program keeps no log; a missing audio server or sequencer is an
    // ordinary situation and must not scribble on the terminal.
    for (int level = FLUID_PANIC; level < LAST_LOG_LEVEL; ++level)
        fluid_set_log_function(level, nullptr, nullptr);
    snd_lib_error_set_handler(QuietAlsa);
}

BuiltinSynth::BuiltinSynth(const std::string& soundFont, const BuiltinSynthOptions& options)
    : soundFont_(soundFont), options_(options)
{
    SilenceLibraries();
    for (int c = 0; c < 16; ++c)
        program_[c] = volume_[c] = pan_[c] = -1;
    std::memset(held_, 0, sizeof held_);
    loader_ = std::thread([this] { Load(); });
}

BuiltinSynth::~BuiltinSynth()
{
    closing_.store(true);
    if (loader_.joinable())
        loader_.join();
    // FluidSynth requires the driver to go before the synth it pulls from.
    if (driver_)
        delete_fluid_audio_driver(driver_);
    if (synth_)
        delete_fluid_synth(synth_);
    if (settings_)
        delete_fluid_settings(settings_);
}

void BuiltinSynth::Load()
{
    auto finish = [this] {
        std::lock_guard<std::mutex> lock(mutex_);
        loaded_ = true;
        loadedCv_.notify_all();
    };
    auto drop = [this] {
        if (synth_)
            delete_fluid_synth(synth_);
        if (settings_)
            delete_fluid_settings(settings_);
        synth_ = nullptr;
        settings_ = nullptr;
    };

    settings_ = new_fluid_settings();
    if (!settings_) {
        finish();
        return;
    }
    fluid_settings_setnum(settings_, "synth.gain", options_.gain);
    // Loading every sample up front keeps a program change from reading the
    // file on the caller's thread.
    fluid_settings_setint(settings_, "synth.dynamic-sample-loading", 0);
    fluid_settings_setint(settings_, "audio.period-size", options_.periodSize);
    fluid_settings_setint(settings_, "audio.periods", options_.periods);
    fluid_settings_setint(settings_, "audio.pulseaudio.adjust-latency", 0);
    fluid_settings_setstr(settings_, "audio.pulseaudio.media-role", "music");

    synth_ = new_fluid_synth(settings_);
    if (!synth_ || closing_.load() || fluid_synth_sfload(synth_, soundFont_.c_str(), 1) == FLUID_FAILED ||
        closing_.load()) {
        drop();
        finish();
        return;
    }

    if (options_.audio) {
        // The desktop's sound server first (PipeWire desktops serve it too),
        // then the sound card directly, then whatever SDL can reach.
        for (const char* name : {"pulseaudio", "alsa", "sdl2"}) {
            if (closing_.load())
                break;
            if (std::string(name) == "sdl2" && !StartSdlAudio())
                continue;
            fluid_settings_setstr(settings_, "audio.driver", name);
            driver_ = new_fluid_audio_driver(settings_, synth_);
            if (driver_) {
                driverName_ = name;
                break;
            }
        }
        if (!driver_) {
            // No way to be heard: give the memory back and stay silent.
            drop();
            finish();
            return;
        }
    }

    {
        std::lock_guard<std::mutex> lock(mutex_);
        ApplyRemembered();
        ready_.store(true, std::memory_order_release);
        loaded_ = true;
    }
    loadedCv_.notify_all();
}

void BuiltinSynth::ApplyRemembered()
{
    for (int c = 0; c < 16; ++c) {
        if (program_[c] >= 0)
            fluid_synth_program_change(synth_, c, program_[c]);
        if (volume_[c] >= 0)
            fluid_synth_cc(synth_, c, 7, volume_[c]);
        if (pan_[c] >= 0)
            fluid_synth_cc(synth_, c, 10, pan_[c]);
        for (int key = 0; key < 128; ++key)
            if (held_[c][key])
                fluid_synth_noteon(synth_, c, key, held_[c][key]);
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
            if (kind == 0xC0)
                program_[channel] = data1;
            else if (kind == 0xB0 && data1 == 7)
                volume_[channel] = data2;
            else if (kind == 0xB0 && data1 == 10)
                pan_[channel] = data2;
            else if (kind == 0xB0 && data1 == 123)
                std::memset(held_[channel], 0, sizeof held_[channel]);
            else if (kind == 0x90)
                held_[channel][data1] = data2;
            else if (kind == 0x80)
                held_[channel][data1] = 0;
            return;
        }
    }
    switch (kind) {
    case 0x80:
        fluid_synth_noteoff(synth_, channel, data1);
        break;
    case 0x90:
        if (data2 == 0)
            fluid_synth_noteoff(synth_, channel, data1);
        else
            fluid_synth_noteon(synth_, channel, data1, data2);
        break;
    case 0xA0:
        fluid_synth_key_pressure(synth_, channel, data1, data2);
        break;
    case 0xB0:
        fluid_synth_cc(synth_, channel, data1, data2);
        break;
    case 0xC0:
        fluid_synth_program_change(synth_, channel, data1);
        break;
    case 0xD0:
        fluid_synth_channel_pressure(synth_, channel, data1);
        break;
    case 0xE0:
        fluid_synth_pitch_bend(synth_, channel, data1 | data2 << 7);
        break;
    default:
        break;
    }
}

bool BuiltinSynth::WaitLoaded(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return loadedCv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return loaded_; });
}

std::string BuiltinSynth::AudioDriverName() const { return Ready() ? driverName_ : std::string(); }

bool BuiltinSynth::Render(float* left, float* right, int frames)
{
    if (!Ready() || driver_)
        return false;
    return fluid_synth_write_float(synth_, frames, left, 0, 1, right, 0, 1) == FLUID_OK;
}

bool BuiltinSynth::ChannelState(int channel, int& program, int& volume, int& pan)
{
    if (!Ready())
        return false;
    int sfont = 0, bank = 0;
    return fluid_synth_get_program(synth_, channel, &sfont, &bank, &program) == FLUID_OK &&
           fluid_synth_get_cc(synth_, channel, 7, &volume) == FLUID_OK &&
           fluid_synth_get_cc(synth_, channel, 10, &pan) == FLUID_OK;
}
