#pragma once
// Mute: a device layer in front of the takes' tap that holds notes back while
// muted. The bars and the port go on as ever; no note reaches the device or a
// take. Programs and controllers still pass (they make no sound), so that the
// device is in step with the sound settings when mute ends. Plain C++, window
// thread only, as the port that plays through it.
#include "engine/midi_device.h"
#include "engine/midi_messages.h"
#include "engine/midi_word.h"

#include <cstdint>
#include <string>
#include <utility>

class MuteGate final : public MidiOutput {
public:
    static constexpr std::uint8_t kNoteOffStatus = 0x80;

    // The device layer behind stays with its owner and must outlive the gate.
    explicit MuteGate(MidiOutput& devices)
        : devices_(devices)
    {
    }

    bool Muted() const { return muted_; }
    void SetMuted(bool muted) { muted_ = muted; }

    int GetNumDevs() override { return devices_.GetNumDevs(); }
    unsigned GetDevName(int index, std::string& name) override { return devices_.GetDevName(index, name); }
    unsigned Open(MidiOutHandle& handle, int deviceId) override { return devices_.Open(handle, deviceId); }
    unsigned ShortMsg(MidiOutHandle handle, std::uint32_t word) override
    {
        // Note-offs are held back too: those of the notes sounding when mute
        // began were sent then, and the others end notes that never sounded.
        const int kind = midi::Kind(word);
        if (muted_ && (kind == kNoteOn || kind == kNoteOffStatus))
            return MMSYSERR_NOERROR;
        return devices_.ShortMsg(handle, word);
    }
    unsigned Close(MidiOutHandle handle) override { return devices_.Close(handle); }
    void FollowTempo(std::shared_ptr<const std::atomic<std::int64_t>> tickNs) override
    {
        devices_.FollowTempo(std::move(tickNs));
    }

private:
    MidiOutput& devices_;
    bool muted_ = false;
};
