#pragma once
// What the windows may ask of the built-in synthesizer, whichever device the
// port has open: its SoundFont and its state. main hands the device layer's
// implementation to the window; tests hand their own.
#include "engine/error.h"

#include <functional>
#include <string>

enum class SynthState {
    Closed, // another device is open, or none
    Loading, // the SoundFont is being loaded
    Playing, // sound reaches the sound server
    NoSoundFont, // no usable SoundFont was found
    NoSoundServer // the SoundFont is in, the sound server cannot be reached
};

struct SynthStatus {
    SynthState state = SynthState::Closed;
    // The SoundFont in use, or being loaded; "" for none.
    std::string soundFont;
    // Why it is not playing, or what was passed over on the way (a SoundFont
    // that failed to load); code None when there is nothing to say.
    Error problem;
};

// The latency choice in force until the user makes one: normal, the lowest
// CPU at which a tick is heard within 25 ms on both sound servers (measured
// by bench/whole_program/whole_program.py).
inline constexpr int kDefaultSynthLatency = 1;

class SynthControl {
public:
    virtual ~SynthControl() = default;

    // Window's thread. The state of the built-in synthesizer if it is the open
    // device, else state Closed.
    virtual SynthStatus Status() = 0;
    // Window's thread. The SoundFont that plays now, or "" when none does.
    virtual std::string CurrentSoundFont() = 0;
    // Window's thread. The SoundFont the synthesizer would load now:
    // `preferred` when it is a usable SoundFont, else the first usable one of
    // the usual places; "" when there is none. Reads files; the synthesizer
    // itself is not touched.
    virtual std::string FindSoundFont(const std::string& preferred) = 0;
    // Window's thread. A SoundFont to try before the others whenever the
    // synthesizer opens next; "" for none. One that fails is passed over.
    virtual void PreferSoundFont(const std::string& path) = 0;
    // Window's thread. Loads another SoundFont while the current one plays on
    // (or starts the synthesizer with it when none played). done gets an
    // Error whose code is None on success; on failure the current font stays.
    // done runs on a thread of the device layer, or before this returns when
    // there is no synthesizer to load it (another device is open): either
    // way the owner posts it over to its own thread.
    virtual void SwitchSoundFont(const std::string& path, std::function<void(const Error&)> done) = 0;
    // Window's thread. Latency choice: 0 low, 1 normal, 2 power saving, for
    // the synthesizer playing now and any opened later; never waits. Devices
    // without such a choice ignore it.
    virtual void SetLatency(int) { }
};
