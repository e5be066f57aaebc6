#pragma once
// A device layer for tests: a configurable list of devices that records every
// open, message and close, so exact message streams can be checked.
#include "engine/midi_device.h"

#include <cstdint>
#include <string>
#include <vector>

class RecordingMidiOutput final : public MidiOutput {
public:
    enum class Kind { Open, Send, Close };
    struct Event {
        Kind kind;
        int device; // device index the handle belongs to
        std::uint32_t word; // packed message for Send, 0 otherwise
    };

    // Device names; the number of devices is names.size().
    std::vector<std::string> names{"Recorder 0", "Recorder 1"};
    // Indices whose name query fails, and whose open fails.
    std::vector<int> unnamed;
    std::vector<int> failing;
    // Indices whose open throws instead of answering, as a broken driver may.
    std::vector<int> throwing;
    // Non-zero: every message, or the close, fails with this code and is not
    // recorded, while the handle stays what it was.
    unsigned shortMsgFails = 0;
    unsigned closeFails = 0;
    std::vector<Event> events;

    int GetNumDevs() override;
    unsigned GetDevName(int index, std::string& name) override;
    unsigned Open(MidiOutHandle& handle, int deviceId) override;
    unsigned ShortMsg(MidiOutHandle handle, std::uint32_t word) override;
    unsigned Close(MidiOutHandle handle) override;

    // The packed words sent to one device, in order (all devices for -2).
    std::vector<std::uint32_t> Words(int device = -2) const;
    // Messages as "B0 07 5A" text, for readable expectations.
    std::vector<std::string> Messages(int device = -2) const;
    static std::string Format(std::uint32_t word);
    void Clear() { events.clear(); }
    int OpenCount() const;
};
