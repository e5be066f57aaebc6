#pragma once
// Which keys are down on which of the 16 channels, with the velocity each was
// struck with (0: up). A fixed table: no allocation, no lock, so that the
// render thread may keep one as well as the window's. Not thread-safe: one
// owner's thread.
#include <cstdint>
#include <cstring>

class HeldKeys {
public:
    static constexpr int kChannels = 16;
    static constexpr int kKeys = 128;

    // Velocity 0 releases, as a note-on with velocity 0 does.
    void Press(int channel, int key, std::uint8_t velocity) { velocity_[channel][key] = velocity; }
    void Release(int channel, int key) { velocity_[channel][key] = 0; }
    void ReleaseChannel(int channel) { std::memset(velocity_[channel], 0, sizeof velocity_[channel]); }
    void ReleaseAll() { std::memset(velocity_, 0, sizeof velocity_); }

    bool Down(int channel, int key) const { return velocity_[channel][key] != 0; }
    std::uint8_t Velocity(int channel, int key) const { return velocity_[channel][key]; }
    bool Any() const
    {
        for (const auto& channel : velocity_)
            for (const std::uint8_t v : channel)
                if (v != 0)
                    return true;
        return false;
    }
    // f(key, velocity) for each key down on the channel, lowest key first.
    template <typename F> void ForEachDown(int channel, F&& f) const
    {
        for (int key = 0; key < kKeys; ++key)
            if (velocity_[channel][key] != 0)
                f(key, velocity_[channel][key]);
    }

private:
    std::uint8_t velocity_[kChannels][kKeys] = {};
};
