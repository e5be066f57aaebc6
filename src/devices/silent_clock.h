#pragma once
// Keeps the built-in synth's voices in time while no stream plays (the sound
// server went away): the frames that went by are rendered and dropped, so
// that notes released meanwhile have died away, and reverb tails with them,
// when a stream plays again, instead of taking up where they were frozen and
// all sounding at once. Notes still held sound on, as they would have.
//
// The loader's thread (standing in for the render thread); it may allocate.
#include <cstdint>
#include <vector>

struct _fluid_synth_t;

class SilentClock {
public:
    explicit SilentClock(double rate);
    // Renders into nothing what went by since the last call, at most a few
    // seconds' worth; the first call after Stop() only starts the clock.
    void Advance(_fluid_synth_t* synth, std::int64_t nowNs);
    // A stream plays again: the next Advance starts anew.
    void Stop() { lastNs_ = -1; }
    // The synth renders this many frames a second from now on.
    void SetRate(double rate) { rate_ = rate; }

private:
    double rate_;
    std::int64_t lastNs_ = -1;
    std::vector<float> left_, right_;
};
