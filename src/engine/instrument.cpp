#include "engine/instrument.h"

Instrument::Instrument(MidiOutput& devices)
    : Devices(devices)
{
}

TMidiPort& Instrument::NewPort()
{
    MidiPort.reset();
    MidiPort = std::make_unique<TMidiPort>(Devices);
    return *MidiPort;
}

void Instrument::Tick(std::int32_t mouseX, std::int32_t mouseY, int clientWidth)
{
    ++Field.field_prm.TickCount;
    SensorX.Sample(mouseX);
    SensorY.Sample(mouseY);
    const double x = SensorX.Value(0);
    const double y = -SensorY.Value(0);
    Field.StepBars(x, y, clientWidth, MidiPort.get());
    if (MidiPort)
        MidiPort->Tick();
}
