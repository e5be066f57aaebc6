// The synthesizer's controls that need no synthesizer: the SoundFont search,
// on the caller's thread.
#include "devices/builtin_synth.h"
#include "devices/system_midi_output.h"

std::string SystemMidiOutput::FindSoundFont(const std::string& preferred)
{
    if (!preferred.empty()) {
        std::string found = BuiltinSynth::FindSoundFont({preferred});
        if (!found.empty())
            return found;
    }
    return BuiltinSynth::FindSoundFont(BuiltinSynth::DefaultSoundFonts());
}
