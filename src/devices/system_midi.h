#pragma once
// The real device layer: 0 = built-in synthesizer, 1.. = ALSA sequencer output ports.
#include "engine/midi_device.h"

#include <memory>

std::unique_ptr<MidiOutput> CreateSystemMidiOutput();
