/*
 * Splits a status byte into kind and channel and makes the one FluidSynth call that fits; the
 * packed-word form unpacks its bytes and goes through the same switch.
 */
#include "devices/fluid_dispatch.h"

#include "engine/midi_messages.h"
#include "engine/midi_word.h"

#include <fluidsynth.h>

void SendToFluid(fluid_synth_t* synth, std::uint8_t status, std::uint8_t data1, std::uint8_t data2)
{
    const int channel = status & kChannelMask;
    switch (status & kStatusMask) {
    case kNoteOff:
        fluid_synth_noteoff(synth, channel, data1);
        break;
    case kNoteOn:
        if (data2 == 0)
            fluid_synth_noteoff(synth, channel, data1);
        else
            fluid_synth_noteon(synth, channel, data1, data2);
        break;
    case kKeyPressure:
        fluid_synth_key_pressure(synth, channel, data1, data2);
        break;
    case kControlChange:
        fluid_synth_cc(synth, channel, data1, data2);
        break;
    case kProgramChange:
        fluid_synth_program_change(synth, channel, data1);
        break;
    case kChannelPressure:
        fluid_synth_channel_pressure(synth, channel, data1);
        break;
    case kPitchBend:
        // The first data byte is the low seven bits: 0 and 64 give 64 * 128 = 8192, the centre of
        // the 14-bit range.
        fluid_synth_pitch_bend(synth, channel, data1 | data2 << 7);
        break;
    default:
        break;
    }
}

void SendToFluid(fluid_synth_t* synth, std::uint32_t word)
{
    // Passing three separate bytes selects the overload above, so this does not call itself.
    SendToFluid(synth, midi::StatusByte(word), std::uint8_t(midi::Data1(word)), std::uint8_t(midi::Data2(word)));
}
