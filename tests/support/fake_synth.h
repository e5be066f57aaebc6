#pragma once
// The built-in synthesizer as the windows see it, with nothing behind it: it
// plays the SoundFont it was last told to, or is closed; switches answer at
// once, with `switchError` (code None: success).
#include "devices/builtin_synth.h"
#include "engine/synth_control.h"

#include <string>
#include <vector>

class FakeSynth final : public SynthControl {
public:
    bool open = false; // false: another device, or none, is open
    SynthState stateWhenOpen = SynthState::Playing;
    std::string playing;
    Error switchError;
    Error problem; // what Status() reports as passed over or wrong
    std::vector<std::string> preferred; // every PreferSoundFont, in order
    std::vector<int> latencies; // every SetLatency, in order

    SynthStatus Status() override
    {
        SynthStatus s;
        if (open) {
            s.state = stateWhenOpen;
            s.soundFont = playing;
            s.problem = problem;
        }
        return s;
    }
    std::string CurrentSoundFont() override { return open ? playing : std::string(); }
    // The real search: which files exist is the machine's, not the synthesizer's.
    std::string FindSoundFont(const std::string& preferred) override
    {
        if (!preferred.empty()) {
            std::string found = BuiltinSynth::FindSoundFont({preferred});
            if (!found.empty())
                return found;
        }
        return BuiltinSynth::FindSoundFont(BuiltinSynth::DefaultSoundFonts());
    }
    void PreferSoundFont(const std::string& path) override { preferred.push_back(path); }
    void SetLatency(int latency) override { latencies.push_back(latency); }
    void SwitchSoundFont(const std::string& path, std::function<void(const Error&)> done) override
    {
        if (!switchError)
            playing = path;
        done(switchError);
    }
};
