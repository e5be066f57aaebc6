/*
 * Puts one face on three parts and hands nearly every call to one of them: the loader, the
 * renderer or the state they share. A channel message is stamped with the renderer's time,
 * recorded in the shared state, and posted to the renderer only if that recording says so. A font
 * switch is just a request left in the shared state. Samples are pulled through Render() only when
 * the options turn audio off. Setup and teardown order matters, because the loader works on the
 * other two.
 */
#include "devices/builtin_synth.h"

#include "devices/library_logs.h"
#include "devices/openmp_inline.h"
#include "devices/soundfont_check.h"
#include "devices/synth_loader.h"
#include "devices/synth_renderer.h"
#include "devices/synth_shared.h"

#include <fluidsynth.h>

std::vector<std::string> BuiltinSynth::DefaultSoundFonts()
{
    std::vector<std::string> list;
    fluid_settings_t* s = new_fluid_settings();
    if (s) {
        char* configured = nullptr;
        // On success the string is a copy this function owns, so it is freed below even when it is
        // empty and not listed.
        if (fluid_settings_dupstr(s, "synth.default-soundfont", &configured) == FLUID_OK && configured) {
            if (*configured)
                list.emplace_back(configured);
            fluid_free(configured);
        }
        delete_fluid_settings(s);
    }
    // These follow the configured font without a check that they exist or differ from it, so a
    // path can appear twice.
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
        if (!CheckSoundFont(path))
            return path;
    // Also the result for an empty candidate list.
    return {};
}

BuiltinSynth::BuiltinSynth(const std::string& soundFont, const BuiltinSynthOptions& options)
    : BuiltinSynth(std::vector<std::string>{soundFont}, options)
{
}

BuiltinSynth::BuiltinSynth(std::vector<std::string> candidates, const BuiltinSynthOptions& options)
    : options_(options)
    , shared_(std::make_unique<SynthShared>())
    , renderer_(std::make_unique<SynthRenderer>(options_))
{
    SilenceLibraryLogs();
    // The one-thread OpenMP sections of FluidSynth's effects run inline (see
    // openmp_inline.h); asking also keeps that in the program.
    [[maybe_unused]] const bool inlined = OpenMpInlineInEffect();
    loader_ = std::make_unique<SynthLoader>(std::move(candidates), options_, *shared_, *renderer_);
}

BuiltinSynth::~BuiltinSynth()
{
    // The loader and the stream end first; FluidSynth's settings go after
    // the synths made from them.
    loader_->Stop();
    // Left to itself, member destruction would run in reverse order of declaration and free the
    // loader before the renderer; the explicit resets turn that round.
    renderer_.reset();
    loader_.reset();
}

// ---------------------------------------------------------------- the window's thread

void BuiltinSynth::Send(std::uint8_t status, std::uint8_t data1, std::uint8_t data2)
{
    // Drops the top bit rather than clamping: 200 becomes 72, not 127.
    data1 &= 0x7F;
    data2 &= 0x7F;
    // Read before Remember, so time spent there does not shift the message.
    const std::int64_t sent = renderer_->Now();
    // Before a synth is in, the lasting state kept by Remember is all that counts.
    if (shared_->Remember(status, data1, data2))
        renderer_->Post(sent, status, data1, data2);
}

void BuiltinSynth::SwitchSoundFont(const std::string& path, std::function<void(const Error&)> done)
{
    // Calling an empty std::function throws, so a do-nothing callback stands in for it.
    if (!done)
        done = [](const Error&) {};
    shared_->AskSwitch(path, std::move(done));
}

// ---------------------------------------------------------------- any thread

bool BuiltinSynth::WaitLoaded(int timeoutMs) { return shared_->WaitLoaded(timeoutMs); }

bool BuiltinSynth::Loaded() const { return shared_->Loaded(); }

bool BuiltinSynth::Resting() const { return renderer_->Resting(); }

bool BuiltinSynth::Ready() const { return renderer_->Ready(); }

int BuiltinSynth::Reconnections() const { return loader_->Reconnections(); }

void BuiltinSynth::SetLatency(int latency) { loader_->SetLatency(latency); }

std::string BuiltinSynth::SoundFont() const { return shared_->SoundFont(); }

std::string BuiltinSynth::AudioDriverName() const { return shared_->DriverName(); }

Error BuiltinSynth::Problem() const { return shared_->Problem(); }

bool BuiltinSynth::ChannelState(int channel, int& program, int& volume, int& pan) const
{
    // On false the three outputs are left untouched.
    if (!Ready() || channel < 0 || channel >= 16)
        return false;
    renderer_->ChannelState(channel, program, volume, pan);
    return true;
}

// ---------------------------------------------------------------- the render thread

bool BuiltinSynth::Render(float* left, float* right, int frames)
{
    // On false the buffers are not written, not even with silence.
    if (!Ready() || options_.audio)
        return false;
    renderer_->Process(left, right, frames);
    return true;
}
