/*
 * Turns the time gone by into frames and renders them chunk by chunk into scratch buffers nobody
 * reads.
 */
#include "devices/silent_clock.h"

#include <fluidsynth.h>

#include <algorithm>

namespace {

// Longer than any release or reverb tail of a General MIDI SoundFont.
constexpr std::int64_t kLongestNs = 4'000'000'000;
// A multiple of 64, so each round renders whole blocks.
constexpr int kChunk = 4096;

} // namespace

SilentClock::SilentClock(double rate)
    : rate_(rate)
    , left_(kChunk)
    , right_(kChunk)
{
}

void SilentClock::Advance(fluid_synth_t* synth, std::int64_t nowNs)
{
    if (lastNs_ < 0 || !synth) {
        lastNs_ = nowNs;
        return;
    }
    // A 10 s gap counts as 4 s: at 48 kHz 192000 frames, at most 47 rounds.
    const std::int64_t ns = std::min(nowNs - lastNs_, kLongestNs);
    lastNs_ = nowNs;
    // Whole 64-frame blocks: FluidSynth's own step.
    std::int64_t frames = std::int64_t(double(ns) * rate_ / 1e9) / 64 * 64;
    while (frames > 0 && fluid_synth_get_active_voice_count(synth) > 0) {
        const int n = int(std::min<std::int64_t>(frames, kChunk));
        // fluid_synth_process adds to its buffers, so they are cleared each round.
        std::fill(left_.begin(), left_.begin() + n, 0.0f);
        std::fill(right_.begin(), right_.begin() + n, 0.0f);
        float* buffers[2] = {left_.data(), right_.data()};
        fluid_synth_process(synth, n, 2, buffers, 2, buffers);
        frames -= n;
    }
}
