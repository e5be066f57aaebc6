#pragma once
// What the built-in synthesizer's mix goes through on its way out, live and
// into an exported file alike: a fixed headroom, then a peak limiter that
// keeps every sample below a ceiling under full scale.
//
// FluidSynth sums its voices with no limit: the overlapping notes of two
// columns of a square-wave lead reach 3 to 10 times full scale with FluidR3
// (bench/bench_clipping.cpp), which a sound card or a 16-bit file clips into
// distortion. A fixed headroom that stopped that would make a piano thin;
// here it is small, and the limiter only acts on what still goes over the
// ceiling.
//
// The limiter looks ahead within the buffer it is given (the whole period is
// rendered before any of it is heard, so this costs no delay): the gain falls
// in a straight line over a few milliseconds to meet a peak, and rises back
// over a few hundred once it has passed. Gain is the same on both channels,
// so the stereo image stays. Only at a buffer's first frames can a peak come
// sooner than the fall takes; the gain then steps down there, and no sample
// goes over all the same.
//
// After a stream (re)starts, FadeIn() makes its first frames rise from
// silence, so that whatever the synth holds at that moment comes in softly.
//
// Real-time code: no lock, no allocation, no system call. Not thread-safe:
// one thread at a time (the render thread, or an export's).
#include <cstddef>
#include <cstdint>

class OutputLimiter {
public:
    struct Config {
        double rate = 48000;
        // Gain before the limiter: -1.5 dB. Piano, strings and the default
        // organ at volume 90 that did not clip come out 1.3 to 1.9 dB below
        // the plain render (bench/bench_clipping.cpp), and the limiter leaves
        // them alone.
        float headroom = 0.8414f;
        // No sample's magnitude exceeds this after the limiter (-1 dBFS):
        // encoders and resamplers after it can overshoot a little.
        float ceiling = 0.8913f;
        // The gain falls to meet a peak over this long, and recovers with this
        // time constant.
        double attackSeconds = 0.002;
        double releaseSeconds = 0.15;
        // How long a fade-in after a (re)start takes.
        double fadeInSeconds = 0.02;
    };

    OutputLimiter();
    explicit OutputLimiter(const Config& config);

    // In place, on two channel buffers of 'frames' frames. Any length.
    void Process(float* left, float* right, int frames);
    // The same on interleaved stereo.
    void ProcessInterleaved(float* frames, int count);

    // The next frames rise from silence to full over the fade-in time, or
    // over 'seconds'.
    void FadeIn();
    void FadeIn(double seconds);
    // Forgets the gain: the next frames start at full gain.
    void Reset();

    // The gain in force after the last frame processed (headroom not counted).
    float Gain() const { return gain_; }

private:
    // The limiter's gain for the next frame, given the peak still to come
    // within the look-ahead; shared by both layouts.
    template <class Peak, class Apply> void Run(int frames, Peak peak, Apply apply);

    Config config_;
    float attackStep_ = 0; // the most the gain falls per frame before a peak
    float releaseCoef_ = 0; // per frame, toward full gain
    float fadeStep_ = 0;
    float gain_ = 1.0f;
    float fade_ = 1.0f;
};

// Whether a message is a note-on held up past its time ('late', in any unit)
// by more than 'limit': a note that waited for a stalled stream, or for one
// that was opening, would sound together with all the others of that wait.
// Only note-ons: what sets a channel up, and every note-off, applies however
// late. Any thread.
bool StaleNoteOn(std::uint8_t status, std::uint8_t velocity, std::int64_t late, std::int64_t limit);

// Whether the note-on at(i) is ended by one of the messages after it, up to
// at(count - 1): its note-off (or a note-on of velocity 0), or all notes or
// all sound off on its channel. at(k) gives a message with status, data1
// and data2. Looks at most 512 messages on: a note not seen ending there is
// taken as held. A late note that is still held is played, late; one that
// has already ended is not.
template <class At> bool EndedLater(At at, std::size_t i, std::size_t count)
{
    const auto& on = at(i);
    const std::uint8_t channel = on.status & 0x0F;
    const std::size_t end = count - i > 513 ? i + 513 : count;
    for (std::size_t k = i + 1; k < end; ++k) {
        const auto& m = at(k);
        if ((m.status & 0x0F) != channel)
            continue;
        const int kind = m.status & 0xF0;
        if ((kind == 0x80 || (kind == 0x90 && m.data2 == 0)) && m.data1 == on.data1)
            return true;
        if (kind == 0xB0 && (m.data1 == 120 || m.data1 == 123))
            return true;
    }
    return false;
}
