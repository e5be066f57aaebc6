#pragma once
// Whether a path names a SoundFont the synthesizer may open: it exists, is a
// regular file (FluidSynth would wait on a FIFO or read a device for good) and
// starts with a SoundFont's header.
#include "engine/error.h"

#include <string>

// Any thread. Code None for a SoundFont; FileNotFound for nothing there;
// NotASoundFont for anything else (another kind of file, a folder, a FIFO).
Error CheckSoundFont(const std::string& path);
