/*
 * Stands in for a MIDI driver in memory: Open turns a device index into a handle, ShortMsg and
 * Close turn the handle back into the index, and each success appends to one event list. Failures
 * are picked through the public lists and codes and leave no event. Words, Messages and OpenCount
 * are all worked out from that list, so clearing it resets them too.
 */
#include "support/recording_output.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace {
// Handles are the device index offset so that device -1 still gets a non-zero one.
constexpr MidiOutHandle kHandleBase = 0x1000;
// Undoes the offset added in Open: 0x1002 gives 2, and 0x0FFF gives -1 through the signed cast.
int DeviceOf(MidiOutHandle h) { return static_cast<int>(static_cast<std::intptr_t>(h - kHandleBase)); }
} // namespace

int RecordingMidiOutput::GetNumDevs() { return static_cast<int>(names.size()); }

unsigned RecordingMidiOutput::GetDevName(int index, std::string& name)
{
    if (index < 0 || index >= GetNumDevs())
        return MMSYSERR_BADDEVICEID;
    if (std::find(unnamed.begin(), unnamed.end(), index) != unnamed.end())
        return MMSYSERR_ERROR;
    name = names[static_cast<size_t>(index)];
    return MMSYSERR_NOERROR;
}

unsigned RecordingMidiOutput::Open(MidiOutHandle& handle, int deviceId)
{
    // Cleared before any check, so a refused open leaves 0, which ShortMsg and Close reject.
    handle = 0;
    // -1 is let through even when the device list is empty.
    if (deviceId < -1 || deviceId >= GetNumDevs())
        return MMSYSERR_BADDEVICEID;
    if (std::find(failing.begin(), failing.end(), deviceId) != failing.end())
        return MMSYSERR_ERROR;
    if (std::find(throwing.begin(), throwing.end(), deviceId) != throwing.end()) {
        // A handle half given out before the failure: the port must not keep it.
        handle = kHandleBase + static_cast<MidiOutHandle>(static_cast<std::intptr_t>(deviceId));
        throw std::runtime_error("MIDI device " + std::to_string(deviceId) + " failed to open");
    }
    handle = kHandleBase + static_cast<MidiOutHandle>(static_cast<std::intptr_t>(deviceId));
    events.push_back({Kind::Open, deviceId, 0});
    return MMSYSERR_NOERROR;
}

unsigned RecordingMidiOutput::ShortMsg(MidiOutHandle handle, std::uint32_t word)
{
    if (handle == 0)
        return MMSYSERR_INVALHANDLE;
    if (shortMsgFails != 0)
        return shortMsgFails;
    events.push_back({Kind::Send, DeviceOf(handle), word});
    return MMSYSERR_NOERROR;
}

unsigned RecordingMidiOutput::Close(MidiOutHandle handle)
{
    if (handle == 0)
        return MMSYSERR_INVALHANDLE;
    if (closeFails != 0)
        return closeFails;
    events.push_back({Kind::Close, DeviceOf(handle), 0});
    return MMSYSERR_NOERROR;
}

// The wildcard is -2 because -1 is a device index that Open accepts.
std::vector<std::uint32_t> RecordingMidiOutput::Words(int device) const
{
    std::vector<std::uint32_t> out;
    for (const Event& e : events)
        if (e.kind == Kind::Send && (device == -2 || e.device == device))
            out.push_back(e.word);
    return out;
}

std::string RecordingMidiOutput::Format(std::uint32_t word)
{
    char buf[16];
    // The lowest byte comes first: 0x005A07B0 becomes "B0 07 5A". The top byte is dropped.
    std::snprintf(buf, sizeof buf, "%02X %02X %02X", word & 0xFFu, (word >> 8) & 0xFFu, (word >> 16) & 0xFFu);
    return buf;
}

std::vector<std::string> RecordingMidiOutput::Messages(int device) const
{
    std::vector<std::string> out;
    for (std::uint32_t w : Words(device))
        out.push_back(Format(w));
    return out;
}

int RecordingMidiOutput::OpenCount() const
{
    return static_cast<int>(
        std::count_if(events.begin(), events.end(), [](const Event& e) { return e.kind == Kind::Open; }));
}
