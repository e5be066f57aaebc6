#pragma once
// The version of the synthesizer library the built-in synthesizer plays
// through, for the credits.
#include <string>

// "FluidSynth 2.3.1": the library's name and the version it reports at run time.
std::string SynthLibraryName();
