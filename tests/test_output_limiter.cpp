// The synthesizer's output limiter: on synthetic signals where the answer is
// known, and on real FluidSynth renders of the loudest General MIDI programs
// and of a quiet piano, with both SoundFonts the program finds.
#include "devices/builtin_synth.h"
#include "devices/channel_memory.h"
#include "devices/output_limiter.h"
#include "devices/synth_renderer.h"
#include "devices/synth_sound.h"

#include <fluidsynth.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 48000;
constexpr float kCeiling = 0.8913f; // the default ceiling, -1 dBFS
constexpr float kNearFull = 0.98855f; // -0.1 dBFS

struct Stereo {
    std::vector<float> left, right;
};

float Peak(const Stereo& s)
{
    float p = 0;
    for (std::size_t i = 0; i < s.left.size(); ++i)
        p = std::max({p, std::fabs(s.left[i]), std::fabs(s.right[i])});
    return p;
}

double Rms(const Stereo& s)
{
    double sum = 0;
    for (std::size_t i = 0; i < s.left.size(); ++i)
        sum += double(s.left[i]) * s.left[i] + double(s.right[i]) * s.right[i];
    return std::sqrt(sum / double(2 * std::max<std::size_t>(1, s.left.size())));
}

std::size_t CountAbove(const Stereo& s, float level)
{
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.left.size(); ++i)
        n += (std::fabs(s.left[i]) >= level) + (std::fabs(s.right[i]) >= level);
    return n;
}

// Through the limiter in buffers of 'period' frames, as a stream hands them over.
Stereo Limited(Stereo s, int period, OutputLimiter& limiter)
{
    for (std::size_t at = 0; at < s.left.size(); at += std::size_t(period)) {
        const int n = int(std::min<std::size_t>(std::size_t(period), s.left.size() - at));
        limiter.Process(s.left.data() + at, s.right.data() + at, n);
    }
    return s;
}

TEST(OutputLimiter, LoudSignalsStayUnderTheCeilingAtEveryBufferSize)
{
    // A square wave at twice full scale, a burst from silence, and a sine
    // that swells past full scale; each in buffers of several sizes.
    const std::size_t frames = kRate;
    Stereo square, burst, swell;
    for (std::size_t i = 0; i < frames; ++i) {
        const float sq = (i / 55) % 2 ? 2.0f : -2.0f;
        square.left.push_back(sq);
        square.right.push_back(-sq * 0.5f);
        const float b = i < frames / 2 ? 0.0f : 3.0f * std::sin(float(i) * 0.05f);
        burst.left.push_back(b);
        burst.right.push_back(b);
        const float w = 1.6f * float(i) / float(frames) * std::sin(float(i) * 0.013f);
        swell.left.push_back(w);
        swell.right.push_back(0.2f * w);
    }
    for (const int period : {1, 64, 128, 256, 333, 1024, 4096}) {
        for (const Stereo* s : {&square, &burst, &swell}) {
            SCOPED_TRACE("period " + std::to_string(period));
            OutputLimiter limiter;
            const Stereo out = Limited(*s, period, limiter);
            EXPECT_LE(Peak(out), kCeiling * 1.0001f);
            // Limited, not muted: the loud part still comes close to the ceiling.
            EXPECT_GT(Peak(out), kCeiling * 0.9f);
        }
    }
    // Both channels get the same gain: the square's right stays half the left.
    OutputLimiter limiter;
    const Stereo out = Limited(square, 256, limiter);
    for (std::size_t i = 100; i < frames; i += 997)
        EXPECT_NEAR(out.right[i], -0.5f * out.left[i], 1e-6f);
}

TEST(OutputLimiter, QuietSignalPassesWithOnlyTheHeadroomAndGainRecovers)
{
    OutputLimiter::Config config;
    OutputLimiter limiter(config);
    Stereo quiet;
    for (int i = 0; i < kRate; ++i) {
        quiet.left.push_back(0.5f * std::sin(float(i) * 0.03f));
        quiet.right.push_back(0.3f * std::sin(float(i) * 0.07f));
    }
    const Stereo out = Limited(quiet, 256, limiter);
    for (std::size_t i = 0; i < quiet.left.size(); ++i) {
        ASSERT_EQ(out.left[i], quiet.left[i] * config.headroom) << i;
        ASSERT_EQ(out.right[i], quiet.right[i] * config.headroom) << i;
    }
    // After a loud moment the gain comes back within a second.
    Stereo loud{std::vector<float>(4800, 4.0f), std::vector<float>(4800, 4.0f)};
    Limited(loud, 256, limiter);
    EXPECT_LT(limiter.Gain(), 0.3f);
    Limited(quiet, 256, limiter);
    EXPECT_GT(limiter.Gain(), 0.99f);
}

TEST(OutputLimiter, FadeInRisesFromSilence)
{
    const OutputLimiter::Config config;
    OutputLimiter limiter(config);
    // The configured fade, and a longer one asked for; a second fade after a
    // long one takes its own time.
    for (const double seconds : {-1.0, 0.1, -1.0}) {
        Stereo steady{std::vector<float>(kRate / 4, 0.5f), std::vector<float>(kRate / 4, 0.5f)};
        if (seconds < 0)
            limiter.FadeIn();
        else
            limiter.FadeIn(seconds);
        const Stereo out = Limited(steady, 128, limiter);
        const std::size_t fade = std::size_t((seconds < 0 ? config.fadeInSeconds : seconds) * kRate);
        EXPECT_EQ(out.left[0], 0.0f) << seconds;
        EXPECT_NEAR(out.left[fade / 2], 0.25f * config.headroom, 0.01f) << seconds;
        EXPECT_LT(out.left[fade - fade / 10], 0.5f * config.headroom) << seconds;
        for (std::size_t i = 1; i < out.left.size(); ++i)
            ASSERT_GE(out.left[i], out.left[i - 1]) << i;
        EXPECT_FLOAT_EQ(out.left.back(), 0.5f * config.headroom) << seconds;
    }
}

TEST(OutputLimiter, StaleNoteOnsAreOnlyLateNoteOns)
{
    struct Case {
        std::uint8_t status, velocity;
        std::int64_t ageNs;
        bool stale;
    };
    const Case cases[] = {
        {0x90, 100, 300'000'000, true}, {0x93, 1, 201'000'000, true},  {0x90, 100, 150'000'000, false},
        {0x90, 0, 900'000'000, false},  {0x80, 0, 900'000'000, false}, {0xB0, 7, 900'000'000, false},
        {0xC0, 80, 900'000'000, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StaleNoteOn(c.status, c.velocity, c.ageNs, 200'000'000), c.stale) << int(c.status) << " " << c.ageNs;
}

// ---------------------------------------------------------------- real renders

struct Note {
    double at, length;
    int channel, key, velocity;
};

// A plain FluidSynth with the program's sound, the setup messages first, the
// notes applied at their 64-frame blocks.
Stereo Render(const std::string& font, int program, int volume, bool stereo, const std::vector<Note>& notes,
              double seconds)
{
    fluid_settings_t* settings = new_fluid_settings();
    ApplySynthSound(settings, SynthSound{});
    fluid_synth_t* synth = new_fluid_synth(settings);
    EXPECT_NE(fluid_synth_sfload(synth, font.c_str(), 1), FLUID_FAILED);
    for (int c = 0; c < 2; ++c) {
        fluid_synth_program_change(synth, c, program);
        fluid_synth_cc(synth, c, 7, volume);
        fluid_synth_cc(synth, c, 10, stereo ? (c == 0 ? 0 : 127) : 64);
    }
    struct Event {
        std::int64_t frame;
        bool on;
        Note note;
    };
    std::vector<Event> events;
    for (const Note& n : notes) {
        events.push_back({std::int64_t(n.at * kRate), true, n});
        events.push_back({std::int64_t((n.at + n.length) * kRate), false, n});
    }
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.frame < b.frame; });
    const std::size_t frames = std::size_t(seconds * kRate) / 64 * 64;
    Stereo out{std::vector<float>(frames, 0.0f), std::vector<float>(frames, 0.0f)};
    std::size_t next = 0;
    for (std::size_t f = 0; f < frames; f += 64) {
        for (; next < events.size() && events[next].frame < std::int64_t(f + 64); ++next) {
            const Note& n = events[next].note;
            if (events[next].on)
                fluid_synth_noteon(synth, n.channel, n.key, n.velocity);
            else
                fluid_synth_noteoff(synth, n.channel, n.key);
        }
        float* bufs[2] = {out.left.data() + f, out.right.data() + f};
        fluid_synth_process(synth, 64, 2, bufs, 2, bufs);
    }
    delete_fluid_synth(synth);
    delete_fluid_settings(settings);
    return out;
}

const std::vector<std::string>& Fonts()
{
    static const std::vector<std::string> fonts = [] {
        std::vector<std::string> found;
        for (const char* f : {"/usr/share/sounds/sf2/FluidR3_GM.sf2", "/usr/share/sounds/sf2/TimGM6mb.sf2"})
            if (std::filesystem::exists(f))
                found.emplace_back(f);
        return found;
    }();
    return fonts;
}

// Both columns at once, each a new note every 100 ms held for 700 ms (the
// long notes of the window's edges), loud.
std::vector<Note> BothColumnsLong()
{
    std::vector<Note> notes;
    for (int i = 0; i < 25; ++i)
        for (int c = 0; c < 2; ++c)
            notes.push_back({0.1 * i, 0.7, c, 48 + (i * 5 + c * 7) % 36, 127});
    return notes;
}

TEST(OutputLimiterRender, LoudLeadsOnBothColumnsNeverReachFullScale)
{
    if (Fonts().empty())
        GTEST_SKIP() << "no SoundFont installed";
    const std::vector<Note> notes = BothColumnsLong();
    for (const std::string& font : Fonts())
        for (const int program : {80, 81})
            for (const int volume : {90, 127})
                for (const bool stereo : {false, true}) {
                    SCOPED_TRACE(font + " program " + std::to_string(program) + " volume " + std::to_string(volume) +
                                 (stereo ? " stereo" : " mono"));
                    const Stereo raw = Render(font, program, volume, stereo, notes, 3.5);
                    OutputLimiter limiter;
                    const Stereo out = Limited(raw, 256, limiter);
                    EXPECT_EQ(CountAbove(out, 1.0f), 0u);
                    EXPECT_EQ(CountAbove(out, kNearFull), 0u);
                    // Still loud: the limiter holds it near the ceiling.
                    EXPECT_GT(Peak(out), 0.8f * kCeiling);
                    if (program == 80 && volume == 127) {
                        EXPECT_GT(CountAbove(raw, 1.0f), 0u) << "the raw render does not clip: no test of the limiter";
                    }
                }
}

TEST(OutputLimiterRender, QuietPianoStringsAndTheDefaultPassWithinTheHeadroom)
{
    if (Fonts().empty())
        GTEST_SKIP() << "no SoundFont installed";
    // One column at the default volume, a note at a time.
    std::vector<Note> notes;
    for (int i = 0; i < 12; ++i)
        notes.push_back({0.2 * i, 0.3, 0, 55 + (i * 3) % 20, 100});
    for (const std::string& font : Fonts())
        for (const int program : {0, 48, 19}) {
            SCOPED_TRACE(font + " program " + std::to_string(program));
            const Stereo raw = Render(font, program, 90, false, notes, 3.0);
            OutputLimiter limiter;
            float lowest = 1.0f;
            Stereo out = raw;
            for (std::size_t at = 0; at < out.left.size(); at += 256) {
                limiter.Process(out.left.data() + at, out.right.data() + at,
                                int(std::min<std::size_t>(256, out.left.size() - at)));
                lowest = std::min(lowest, limiter.Gain());
            }
            EXPECT_EQ(lowest, 1.0f) << "the limiter acted on a quiet piano";
            const double db = 20 * std::log10(Rms(out) / Rms(raw));
            EXPECT_GT(db, -3.0);
            EXPECT_LE(db, 0.0);
        }
}

// The renderer as a stream drives it, on a piano: a note posted at
// notePeriod, and a new stream starting at freshPeriod (-1: none). Periods of
// 256 frames at a clock that follows them; the synth rests after 10 ms of
// silence, as it would after its idle time.
Stereo RenderStream(const std::string& font, int periods, int notePeriod, int freshPeriod)
{
    constexpr int kFrames = 256;
    std::int64_t now = 0;
    BuiltinSynthOptions options;
    options.audio = false;
    options.delayFrames = kFrames;
    options.idleAfterSeconds = 0.01;
    options.clock = [&now] { return now; };
    fluid_settings_t* settings = new_fluid_settings();
    ApplySynthSound(settings, options.sound);
    fluid_synth_t* synth = new_fluid_synth(settings);
    EXPECT_NE(fluid_synth_sfload(synth, font.c_str(), 1), FLUID_FAILED);
    Stereo out;
    out.left.assign(std::size_t(periods * kFrames), 0.0f);
    out.right.assign(out.left.size(), 0.0f);
    {
        SynthRenderer renderer(options);
        renderer.Install(synth, ChannelMemory{});
        for (int p = 0; p < periods; ++p) {
            if (p == notePeriod)
                renderer.Post(now, 0x90, 60, 110);
            if (p == freshPeriod)
                renderer.StreamOpening();
            renderer.Process(out.left.data() + p * kFrames, out.right.data() + p * kFrames, kFrames);
            now += std::int64_t(kFrames) * 1'000'000'000 / 48000;
        }
    }
    delete_fluid_settings(settings);
    return out;
}

float PeakOf(const Stereo& s, std::size_t from, std::size_t to)
{
    float peak = 0;
    for (std::size_t i = from; i < to; ++i)
        peak = std::max({peak, std::fabs(s.left[i]), std::fabs(s.right[i])});
    return peak;
}

// A new stream fades in the voices that sound as it starts, so that what the
// synth held while no stream played comes in softly; one that starts on
// silence (a latency change or a server back while nothing played) leaves
// the next note's attack as it is.
TEST(OutputLimiterRender, ANewStreamFadesInOnlyWhatAlreadySounds)
{
    if (Fonts().empty())
        GTEST_SKIP() << "no SoundFont installed";
    const std::string& font = Fonts().back(); // the smaller one where both are
    constexpr std::size_t kPeriod = 256;

    // Silent and resting when the stream starts, the note two periods later.
    const Stereo plain = RenderStream(font, 24, 6, -1);
    const Stereo fresh = RenderStream(font, 24, 6, 4);
    ASSERT_GT(PeakOf(plain, 6 * kPeriod, 10 * kPeriod), 0.05f);
    EXPECT_EQ(fresh.left, plain.left);
    EXPECT_EQ(fresh.right, plain.right);

    // A note sounding when the stream starts: its first frames rise from
    // silence, and once the fade (20 ms) is over it plays as before.
    const Stereo held = RenderStream(font, 24, 0, 8);
    const Stereo on = RenderStream(font, 24, 0, -1);
    const std::size_t start = 8 * kPeriod;
    ASSERT_GT(PeakOf(on, start, start + 32), 0.01f);
    EXPECT_LT(PeakOf(held, start, start + 32), 0.1f * PeakOf(on, start, start + 32));
    EXPECT_GT(PeakOf(held, start + 900, start + 1000), 0.8f * PeakOf(on, start + 900, start + 1000));
    EXPECT_EQ(std::vector<float>(held.left.begin() + long(start + 1024), held.left.end()),
              std::vector<float>(on.left.begin() + long(start + 1024), on.left.end()));
}

} // namespace
