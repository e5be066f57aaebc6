#include "engine/midi_port.h"

#include "engine/midi_messages.h"
#include "engine/midi_word.h"

TMidiPort::TMidiPort(MidiOutput& device)
    : Device(device)
    , Handle(0)
    , DeviceId(0)
{
    for (int c = 0; c < 16; ++c) {
        ChanProgram[c] = 0;
        ChanVolume[c] = 90;
        ChanPan[c] = 64;
    }
    // Only Busy has a meaning in a free slot; clear the rest too so nothing reads garbage.
    for (NoteSlot& s : Slots)
        s = NoteSlot{0, 0, 0, 0, 0, 0};
}

TMidiPort::~TMidiPort()
{
    if (Handle != 0)
        Close();
}

int TMidiPort::GetNumDevs() { return Device.GetNumDevs(); }

void TMidiPort::Open()
{
    // A device that throws has not opened: whatever handle it gave out before
    // is not kept, and the error goes on to the caller.
    MidiOutHandle handle = 0;
    const unsigned result = Device.Open(handle, DeviceId);
    Handle = result == MMSYSERR_NOERROR ? handle : 0;
}

void TMidiPort::Close()
{
    if (Handle == 0)
        return;
    for (int c = 0; c < 16; ++c)
        AllNotesOff(c);
    Device.Close(Handle);
    Handle = 0;
}

std::uint32_t TMidiPort::Send(std::uint8_t status, std::uint8_t data1, std::uint8_t data2)
{
    if (Handle == 0)
        return MMSYSERR_INVALHANDLE;
    return Device.ShortMsg(Handle, midi::PackWord(status, data1, data2));
}

// Channel numbers go into the status byte in 8-bit arithmetic; data bytes are the
// low 8 bits of the arguments.
static std::uint8_t Byte(int v) { return static_cast<std::uint8_t>(v & 0xFF); }

void TMidiPort::SetProgram(int channel, int program)
{
    Send(Byte(kProgramChange + channel), Byte(program), 0);
    ChanProgram[channel] = program;
}

void TMidiPort::SetVolume(int channel, int volume)
{
    Send(Byte(kControlChange + channel), kCtrlVolume, Byte(volume & 0x7F));
    ChanVolume[channel] = volume;
}

void TMidiPort::SetPan(int channel, int pan)
{
    Send(Byte(kControlChange + channel), kCtrlPan, Byte(pan & 0x7F));
    ChanPan[channel] = pan;
}

std::uint32_t TMidiPort::AllNotesOff(int channel) { return Send(Byte(kControlChange + channel), kCtrlAllNotesOff, 0); }

int TMidiPort::NoteOn(int channel, int note, int velocity, int ticks, int barIndex)
{
    for (int i = 0; i < 32; ++i) {
        NoteSlot& s = Slots[i];
        if (s.Busy != 0)
            continue;
        s.Channel = channel;
        s.Note = note;
        s.Velocity = velocity;
        s.TicksLeft = ticks;
        s.BarIndex = barIndex;
        s.Busy = 1;
        Send(Byte(kNoteOn + channel), Byte(note), Byte(velocity));
        return i;
    }
    return -1;
}

void TMidiPort::Tick()
{
    for (NoteSlot& s : Slots) {
        if (s.Busy != 1 || s.TicksLeft <= 0)
            continue;
        --s.TicksLeft;
        if (s.TicksLeft == 0) {
            Send(Byte(kNoteOn + s.Channel), Byte(s.Note), 0);
            s.Busy = 0;
        }
    }
}

void TMidiPort::ApplyChannelSetup(int volume, int stereo)
{
    for (int c = 0; c < 16; ++c)
        SetProgram(c, ChanProgram[c]);
    ApplyVolume(volume);
    ApplyStereo(stereo);
}

void TMidiPort::ApplyVolume(int volume)
{
    SetVolume(0, volume);
    SetVolume(1, volume);
}

void TMidiPort::ApplyStereo(int stereo)
{
    if (stereo == 1) {
        SetPan(0, 32);
        SetPan(1, 96);
    } else {
        SetPan(0, 64);
        SetPan(1, 64);
    }
}
