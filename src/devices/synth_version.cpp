/*
 * Puts the library's name before the version it reports when running.
 */
#include "devices/synth_version.h"

#include <fluidsynth.h>

std::string SynthLibraryName() { return std::string("FluidSynth ") + fluid_version_str(); }
