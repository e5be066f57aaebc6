/*
 * Keeps one program-wide current MIDI output, which starts as a layer without devices, so callers
 * get a valid reference before anything is installed.
 */
#include "engine/midi_device.h"

namespace {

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

NoMidiOutput g_none;
MidiOutput* g_current = &g_none;

} // namespace

MidiOutput& CurrentMidiOutput() { return *g_current; }

// Null brings back the silent layer. The pointer is only borrowed: the caller keeps the output
// alive while it is current.
void InstallMidiOutput(MidiOutput* output) { g_current = output ? output : &g_none; }
