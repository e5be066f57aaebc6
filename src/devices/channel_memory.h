#pragma once
// The lasting state of the 16 MIDI channels as far as a synth needs it to
// take over from another: program, volume and pan (-1 for never set) and the
// velocity of each key that is down (0 for up). Plain data: whoever holds a
// copy owns it (no thread of its own).
#include "engine/held_keys.h"

#include <cstdint>

struct _fluid_synth_t;

class ChannelMemory {
public:
    // FluidSynth's own values for a channel never set.
    static constexpr int kDefaultVolume = 100;
    static constexpr int kDefaultPan = 64;

    ChannelMemory() { Clear(); }

    void Clear();
    // Notes one channel message (data bytes 7-bit).
    void Note(std::uint8_t status, std::uint8_t data1, std::uint8_t data2);

    // -1 for never set.
    int Program(int channel) const { return program_[channel]; }
    int Volume(int channel) const { return volume_[channel]; }
    int Pan(int channel) const { return pan_[channel]; }
    // As FluidSynth has them (its defaults where never set).
    int ProgramOrDefault(int channel) const { return program_[channel] >= 0 ? program_[channel] : 0; }
    int VolumeOrDefault(int channel) const { return volume_[channel] >= 0 ? volume_[channel] : kDefaultVolume; }
    int PanOrDefault(int channel) const { return pan_[channel] >= 0 ? pan_[channel] : kDefaultPan; }
    // The velocity of a key that is down, 0 for up.
    std::uint8_t Held(int channel, int key) const { return held_.Velocity(channel, key); }
    void SetHeld(int channel, int key, std::uint8_t velocity) { held_.Press(channel, key, velocity); }

    // Sets a fresh synth to this state: what was set, and the keys down.
    void ReplayOnto(_fluid_synth_t* synth) const;
    // Brings a synth that was set to 'from' to this state, sending only what
    // differs. No allocation, no lock: the render thread does this.
    void ReplayOnto(_fluid_synth_t* synth, const ChannelMemory& from) const;

private:
    std::int8_t program_[16];
    std::int8_t volume_[16];
    std::int8_t pan_[16];
    HeldKeys held_;
};
