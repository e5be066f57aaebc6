#pragma once
// MIDI clock on Aurelo's own port, as the window asks for it: off unless the
// settings switch it on. The device layer makes the clocks itself, on the
// tick's grid; main hands its implementation to the window.
#include <cstdint>

class MidiClockControl {
public:
    virtual ~MidiClockControl() = default;
    // Window's thread. On: a Start, then 3 clocks a tick of tickNs (24 a
    // quarter note of 8 ticks); off: a Stop.
    virtual void SetMidiClock(bool on, std::int64_t tickNs) = 0;
};
