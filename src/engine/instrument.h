#pragma once
// The instrument: everything that plays. Its owner (the main window) keeps one
// and hands it to what changes it; nothing reaches it through a global.
#include "engine/bars.h"
#include "engine/midi_device.h"
#include "engine/midi_port.h"
#include "engine/sensor.h"
#include "engine/tempo.h"

#include <array>
#include <cstdint>
#include <functional>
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
    // The tempo the ticks follow and the time of each tick.
    tempo::TickClock Clock;
    // Called at the start of a tick that begins a new tempo, before any of its
    // messages, with the tick's time on Clock and the tempo (takes keep it).
    std::function<void(std::int64_t ns, int bpm)> TempoChanged;

    // A fresh, closed port on the devices in place of the old one, which is
    // closed (all notes off) as it goes.
    TMidiPort& NewPort();
    // The start's set-up: a new port on deviceId, opened; volume and stereo
    // kept in Sound; then the 16 programs, the volume and the pan sent (the
    // messages of ApplyChannelSetup with these programs). A device that fails
    // to open leaves the port closed and the rest set, so that the next save
    // keeps the user's sound; the open's error is thrown at the end.
    void OpenPort(int deviceId, const std::array<int, 16>& programs, int volume, int stereo);
    // One tick: counted (a tempo asked for since the last one applies from
    // here), the pointer sampled, the bars stepped, the notes' times counted
    // down.
    void Tick(std::int32_t mouseX, std::int32_t mouseY, int clientWidth);
};
