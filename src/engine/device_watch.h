#pragma once
// What the windows may ask of a device layer whose devices come and go while
// the program runs: when to look again, and which devices are there. main
// hands the device layer's implementation to the window; tests hand their own.
#include <string>

class DeviceWatch {
public:
    virtual ~DeviceWatch() = default;

    // Window's thread. A descriptor that becomes readable when devices may
    // have come or gone; -1 when there is nothing to watch.
    virtual int ChangeFd() = 0;
    // Window's thread. Reads the device list again; true when it changed
    // (rows may have moved: find devices again by name).
    virtual bool Refresh() = 0;
    // Window's thread. Keeps a device that is not there in the list by its
    // name, marked missing, until it appears or another is wanted; "" for none.
    virtual void Want(const std::string& name) = 0;
    // Window's thread. Whether row index is a device that is there now.
    virtual bool Present(int index) = 0;
};

#include "engine/midi_device.h"

// The first row whose device has this name, or -1.
inline int FindDevice(MidiOutput& devices, const std::string& name)
{
    for (int i = 0; i < devices.GetNumDevs(); ++i) {
        std::string n;
        if (devices.GetDevName(i, n) == MMSYSERR_NOERROR && n == name)
            return i;
    }
    return -1;
}
