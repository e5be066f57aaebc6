#pragma once
// The one MIDI output of the program: remembered channel state and 32 timed notes.
#include "engine/midi_device.h"

#include <cstdint>
#include <string>

struct NoteSlot {
    std::int32_t Busy;
    std::int32_t Channel;
    std::int32_t Note;
    std::int32_t Velocity;
    std::int32_t TicksLeft;
    std::int32_t BarIndex;
};

// The sound settings that go with the port: the volume of both columns and
// whether they are panned apart.
struct SoundSettings {
    std::int32_t Volume = 0;
    std::int32_t Stereo = 0;
    // The SoundFont chosen for the built-in synthesizer; empty: the usual places.
    std::string SoundFont;
    // The whole name of the chosen device, which finds it again when its row
    // has moved; empty: only the row is known.
    std::string DriverName;
    // Non-zero: MIDI clock on Aurelo's own port.
    std::int32_t MidiClock = 0;
    // The built-in synthesizer's latency choice (0 low, 1 normal, 2 power
    // saving); -1: never chosen, the default plays.
    std::int32_t Latency = -1;
};

class TMidiPort {
public:
    // The device layer stays with its owner and must outlive the port.
    explicit TMidiPort(MidiOutput& device);
    ~TMidiPort();
    TMidiPort(const TMidiPort&) = delete;
    TMidiPort& operator=(const TMidiPort&) = delete;

    MidiOutput& Device;
    MidiOutHandle Handle;
    std::int32_t DeviceId;
    std::int32_t ChanProgram[16];
    std::int32_t ChanVolume[16];
    std::int32_t ChanPan[16];
    NoteSlot Slots[32];

    int GetNumDevs();
    void Open();
    void Close();
    std::uint32_t Send(std::uint8_t status, std::uint8_t data1, std::uint8_t data2);
    void SetProgram(int channel, int program);
    void SetVolume(int channel, int volume);
    void SetPan(int channel, int pan);
    std::uint32_t AllNotesOff(int channel);
    int NoteOn(int channel, int note, int velocity, int ticks, int barIndex);
    void Tick();
    // Both columns' volume; stereo 1 pans them apart, anything else centres them.
    void ApplyVolume(int volume);
    void ApplyStereo(int stereo);
    // Programs of all channels, then volume and pan, for a newly opened device.
    void ApplyChannelSetup(int volume, int stereo);
};
