/*
 * Drives playing tick by tick: pointer samples pass through the sensors into the bar field, which
 * plays on the current port, if there is one.
 */
#include "engine/instrument.h"

#include <exception>

Instrument::Instrument(MidiOutput& devices)
    : Devices(devices)
{
    // Devices that place messages in time keep to the tempo's tick.
    Devices.FollowTempo(Clock.TickLength());
}

TMidiPort& Instrument::NewPort()
{
    // Reset first, so the old port silences its channels and closes its handle before the new one
    // exists.
    MidiPort.reset();
    MidiPort = std::make_unique<TMidiPort>(Devices);
    return *MidiPort;
}

void Instrument::OpenPort(int deviceId, const std::array<int, 16>& programs, int volume, int stereo)
{
    TMidiPort& port = NewPort();
    port.DeviceId = deviceId;
    std::exception_ptr openFailed;
    try {
        port.Open();
    } catch (...) {
        openFailed = std::current_exception();
    }
    Sound.Volume = volume;
    Sound.Stereo = stereo;
    // On a closed port Send does nothing, but SetProgram still records each program in
    // ChanProgram.
    for (int c = 0; c < 16; ++c)
        port.SetProgram(c, programs[c]);
    port.ApplyVolume(Sound.Volume);
    port.ApplyStereo(Sound.Stereo);
    if (openFailed)
        std::rethrow_exception(openFailed);
}

void Instrument::Tick(std::int32_t mouseX, std::int32_t mouseY, int clientWidth)
{
    ++Field.field_prm.TickCount;
    // Advance stands first so that the clock moves on even with no TempoChanged set.
    if (Clock.Advance() && TempoChanged)
        TempoChanged(Clock.NowNs(), Clock.TempoNow());
    SensorX.Sample(mouseX);
    SensorY.Sample(mouseY);
    const double x = SensorX.Value(0);
    const double y = -SensorY.Value(0);
    Field.StepBars(x, y, clientWidth, MidiPort.get());
    // Runs after the step, so a new note's first tick counts at once: one started with 3 ticks
    // ends two ticks later.
    if (MidiPort)
        MidiPort->Tick();
}
