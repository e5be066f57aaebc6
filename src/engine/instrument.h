#pragma once
// The instrument: everything that plays. Its owner (the main window) keeps one
// and hands it to what changes it; nothing reaches it through a global.
#include "engine/bars.h"
#include "engine/midi_device.h"
#include "engine/midi_port.h"
#include "engine/sensor.h"

#include <cstdint>
#include <memory>

class Instrument {
public:
    // The device layer stays with the caller and must outlive the instrument.
    explicit Instrument(MidiOutput& devices);
    Instrument(const Instrument&) = delete;
    Instrument& operator=(const Instrument&) = delete;

    MidiOutput& Devices;
    Sensor SensorX;
    Sensor SensorY;
    BarField Field;
    SoundSettings Sound;
    // The one MIDI output; none until the sound settings are loaded.
    std::unique_ptr<TMidiPort> MidiPort;

    // A fresh, closed port on the devices in place of the old one, which is
    // closed (all notes off) as it goes.
    TMidiPort& NewPort();
    // One tick: counted, the pointer sampled, the bars stepped, the notes'
    // times counted down.
    void Tick(std::int32_t mouseX, std::int32_t mouseY, int clientWidth);
};
