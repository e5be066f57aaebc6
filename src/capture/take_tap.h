#pragma once
// A device layer in front of the real one: passes every call on unchanged and
// shows each message the port sends to a listener (the take recorder). Plain
// C++; the engine plays through it without knowing.
#include "engine/midi_device.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

class TakeTap final : public MidiOutput {
public:
    using Listener = std::function<void(std::uint32_t word)>;

    // The real device layer stays with its owner and must outlive the tap.
    explicit TakeTap(MidiOutput& devices)
        : devices_(devices)
    {
    }

    // Empty: nobody listens.
    void SetListener(Listener listener) { listener_ = std::move(listener); }
    MidiOutput& Devices() { return devices_; }

    int GetNumDevs() override { return devices_.GetNumDevs(); }
    unsigned GetDevName(int index, std::string& name) override { return devices_.GetDevName(index, name); }
    unsigned Open(MidiOutHandle& handle, int deviceId) override { return devices_.Open(handle, deviceId); }
    unsigned ShortMsg(MidiOutHandle handle, std::uint32_t word) override
    {
        const unsigned result = devices_.ShortMsg(handle, word);
        // Heard even when the device refused it: the port sent it, and a take
        // keeps what was played, whatever became of one device.
        if (listener_)
            listener_(word);
        return result;
    }
    unsigned Close(MidiOutHandle handle) override { return devices_.Close(handle); }
    void FollowTempo(std::shared_ptr<const std::atomic<std::int64_t>> tickNs) override
    {
        devices_.FollowTempo(std::move(tickNs));
    }

private:
    MidiOutput& devices_;
    Listener listener_;
};
