#include "devices/output_limiter.h"

#include "engine/midi_messages.h"

#include <algorithm>
#include <cmath>

namespace {

// The look-ahead's reach: the needed gains of this many frames at a time are
// worked out before any of them is applied. Longer buffers go in pieces.
constexpr int kSpan = 1024;

} // namespace

OutputLimiter::OutputLimiter()
    : OutputLimiter(Config{})
{
}

OutputLimiter::OutputLimiter(const Config& config)
    : config_(config)
{
    attackStep_ = float(1.0 / std::max(1.0, config.attackSeconds * config.rate));
    releaseCoef_ = float(1.0 - std::exp(-1.0 / std::max(1.0, config.releaseSeconds * config.rate)));
    fadeStep_ = float(1.0 / std::max(1.0, config.fadeInSeconds * config.rate));
}

void OutputLimiter::FadeIn() { FadeIn(config_.fadeInSeconds); }

void OutputLimiter::FadeIn(double seconds)
{
    fade_ = 0.0f;
    fadeStep_ = float(1.0 / std::max(1.0, seconds * config_.rate));
}

void OutputLimiter::Reset()
{
    gain_ = 1.0f;
    fade_ = 1.0f;
}

template <class Peak, class Apply> void OutputLimiter::Run(int frames, Peak peak, Apply apply)
{
    const float ceiling = config_.ceiling;
    const float headroom = config_.headroom;
    float need[kSpan];
    for (int start = 0; start < frames; start += kSpan) {
        const int n = std::min(kSpan, frames - start);
        // Backwards: the gain each frame may have at most, so that it meets
        // every later peak of the span falling no faster than the attack.
        float reach = 1.0f;
        for (int i = n - 1; i >= 0; --i) {
            const float p = peak(start + i) * headroom;
            const float own = p > ceiling ? ceiling / p : 1.0f;
            reach = std::min(own, reach + attackStep_);
            need[i] = reach;
        }
        // Forwards: recover toward full gain, never above what is needed.
        float g = gain_;
        float fade = fade_;
        for (int i = 0; i < n; ++i) {
            g = std::min(need[i], g + (1.0f - g) * releaseCoef_);
            float factor = headroom * g;
            if (fade < 1.0f) {
                factor *= fade;
                fade = std::min(1.0f, fade + fadeStep_);
            }
            apply(start + i, factor);
        }
        gain_ = g;
        fade_ = fade;
    }
}

void OutputLimiter::Process(float* left, float* right, int frames)
{
    Run(
        frames, [&](int i) { return std::max(std::fabs(left[i]), std::fabs(right[i])); },
        [&](int i, float factor) {
            left[i] *= factor;
            right[i] *= factor;
        });
}

void OutputLimiter::ProcessInterleaved(float* frames, int count)
{
    Run(
        count, [&](int i) { return std::max(std::fabs(frames[2 * i]), std::fabs(frames[2 * i + 1])); },
        [&](int i, float factor) {
            frames[2 * i] *= factor;
            frames[2 * i + 1] *= factor;
        });
}

bool StaleNoteOn(std::uint8_t status, std::uint8_t velocity, std::int64_t late, std::int64_t limit)
{
    return (status & 0xF0) == kNoteOn && velocity != 0 && late > limit;
}
