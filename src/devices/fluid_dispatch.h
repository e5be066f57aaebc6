#pragma once
// One channel message handed to FluidSynth, the same way wherever the program
// plays one: the live synthesizer and the audio export. A note-on of velocity
// 0 is a note-off; system messages are passed over.
#include <cstdint>

struct _fluid_synth_t;

// The thread that feeds the synth (FluidSynth's calls take no lock here).
void SendToFluid(_fluid_synth_t* synth, std::uint8_t status, std::uint8_t data1, std::uint8_t data2);
// The same for a packed MIDI word (status in the low byte, then the two data bytes).
void SendToFluid(_fluid_synth_t* synth, std::uint32_t word);
