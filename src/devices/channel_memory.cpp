/*
 * Folds channel messages into a lasting state and turns that state back into FluidSynth calls.
 * Note() does the folding, and kinds it has no case for leave no trace. One ReplayOnto() sends
 * what is set, the other only the differences from an earlier state, which must therefore match
 * what the synth really has.
 */
#include "devices/channel_memory.h"

#include "engine/midi_messages.h"

#include <fluidsynth.h>

#include <cstring>

void ChannelMemory::Clear()
{
    // Filling with 0xFF bytes reads back as -1 only because each entry is one byte wide.
    std::memset(program_, -1, sizeof program_);
    std::memset(volume_, -1, sizeof volume_);
    std::memset(pan_, -1, sizeof pan_);
    held_.ReleaseAll();
}

void ChannelMemory::Note(std::uint8_t status, std::uint8_t data1, std::uint8_t data2)
{
    const int channel = status & kChannelMask;
    switch (status & kStatusMask) {
    case kProgramChange:
        program_[channel] = std::int8_t(data1);
        break;
    case kControlChange:
        if (data1 == kCtrlVolume)
            volume_[channel] = std::int8_t(data2);
        else if (data1 == kCtrlPan)
            pan_[channel] = std::int8_t(data2);
        else if (data1 == kCtrlAllNotesOff || data1 == kCtrlAllSoundOff)
            held_.ReleaseChannel(channel);
        break;
    case kNoteOn:
        held_.Press(channel, data1, data2);
        break;
    case kNoteOff:
        held_.Release(channel, data1);
        break;
    default:
        break;
    }
}

void ChannelMemory::ReplayOnto(fluid_synth_t* synth) const
{
    for (int c = 0; c < 16; ++c) {
        // Settings go out before the notes, so held keys start with the channel's own program,
        // volume and pan.
        if (program_[c] >= 0)
            fluid_synth_program_change(synth, c, program_[c]);
        if (volume_[c] >= 0)
            fluid_synth_cc(synth, c, kCtrlVolume, volume_[c]);
        if (pan_[c] >= 0)
            fluid_synth_cc(synth, c, kCtrlPan, pan_[c]);
        held_.ForEachDown(c, [&](int key, std::uint8_t velocity) { fluid_synth_noteon(synth, c, key, velocity); });
    }
}

void ChannelMemory::ReplayOnto(fluid_synth_t* synth, const ChannelMemory& from) const
{
    for (int c = 0; c < 16; ++c) {
        if (program_[c] != from.program_[c])
            fluid_synth_program_change(synth, c, ProgramOrDefault(c));
        // A value set in 'from' but never set here returns to its default: 90 against -1 sends
        // 100.
        if (volume_[c] != from.volume_[c])
            fluid_synth_cc(synth, c, kCtrlVolume, VolumeOrDefault(c));
        if (pan_[c] != from.pan_[c])
            fluid_synth_cc(synth, c, kCtrlPan, PanOrDefault(c));
        for (int key = 0; key < HeldKeys::kKeys; ++key) {
            const std::uint8_t down = held_.Velocity(c, key);
            // Only up against down counts: a key held at 100 here and 60 there is not struck
            // again.
            if ((down != 0) == from.held_.Down(c, key))
                continue;
            if (down)
                fluid_synth_noteon(synth, c, key, down);
            else
                fluid_synth_noteoff(synth, c, key);
        }
    }
}
