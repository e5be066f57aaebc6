/*
 * Copies a SynthSound into a FluidSynth settings object key by key, turning the two effect
 * switches into the 0 or 1 that FluidSynth's integer settings take.
 */
#include "devices/synth_sound.h"

#include <fluidsynth.h>

void ApplySynthSound(fluid_settings_t* settings, const SynthSound& sound)
{
    fluid_settings_setnum(settings, "synth.sample-rate", sound.sampleRate);
    fluid_settings_setnum(settings, "synth.gain", sound.gain);
    fluid_settings_setint(settings, "synth.polyphony", sound.polyphony);
    fluid_settings_setint(settings, "synth.reverb.active", sound.reverb ? 1 : 0);
    fluid_settings_setint(settings, "synth.chorus.active", sound.chorus ? 1 : 0);
    fluid_settings_setint(settings, "synth.dynamic-sample-loading", 0);
}
