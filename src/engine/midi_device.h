#pragma once
// The five calls through which the port reaches a MIDI output device. The real
// devices (built-in synthesizer, ALSA ports) and the test recorder implement it.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

// Handle of an open output device; 0 means "no device".
using MidiOutHandle = std::uintptr_t;

// Result codes, as the original multimedia API numbers them.
constexpr unsigned MMSYSERR_NOERROR = 0;
constexpr unsigned MMSYSERR_ERROR = 1;
constexpr unsigned MMSYSERR_BADDEVICEID = 2;
constexpr unsigned MMSYSERR_INVALHANDLE = 5;

class MidiOutput {
public:
    virtual ~MidiOutput() = default;
    // Number of output devices; valid indices are 0 .. count-1.
    virtual int GetNumDevs() = 0;
    // 0 and the device's whole name (UTF-8), or a non-zero code.
    virtual unsigned GetDevName(int index, std::string& name) = 0;
    // 0 and a non-zero handle, or a non-zero code and handle 0.
    virtual unsigned Open(MidiOutHandle& handle, int deviceId) = 0;
    // Sends one packed channel message: status | data1 << 8 | data2 << 16.
    virtual unsigned ShortMsg(MidiOutHandle handle, std::uint32_t word) = 0;
    virtual unsigned Close(MidiOutHandle handle) = 0;
    // The length of the instrument's tick in ns as its tempo sets it, for a
    // device that places messages on the tick's grid (or sends a clock by
    // it). Any thread may load it at any time, without waiting for the one
    // that sets it. Given once, before the first Open. Devices that do not
    // place messages by time ignore it.
    virtual void FollowTempo(std::shared_ptr<const std::atomic<std::int64_t>> tickNs) { (void)tickNs; }
};

// A device layer without any device: a port on it stays closed and silent.
class NoMidiOutput final : public MidiOutput {
public:
    int GetNumDevs() override { return 0; }
    unsigned GetDevName(int, std::string&) override { return MMSYSERR_BADDEVICEID; }
    unsigned Open(MidiOutHandle& handle, int) override
    {
        handle = 0;
        return MMSYSERR_BADDEVICEID;
    }
    unsigned ShortMsg(MidiOutHandle, std::uint32_t) override { return MMSYSERR_INVALHANDLE; }
    unsigned Close(MidiOutHandle) override { return MMSYSERR_INVALHANDLE; }
};
