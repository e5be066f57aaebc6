// The built-in synthesizer on its sample clock, rendered without an audio
// server: scripted ticks against a plain FluidSynth fed the same messages at
// the frames they must land on; switching SoundFonts while playing.
#include "devices/builtin_synth.h"
#include "devices/output_limiter.h"
#include "devices/synth_sound.h"

#include <fluidsynth.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string kTimGM = "/usr/share/sounds/sf2/TimGM6mb.sf2";
const std::string kFluidR3 = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
constexpr int kRate = 48000;
constexpr int kPeriod = 256;
constexpr int kDelay = 512;
constexpr std::int64_t kMs = 1'000'000;

struct Msg {
    std::uint8_t status, data1, data2;
};

struct Tick {
    std::int64_t timeNs;
    std::vector<Msg> messages;
    // The frame at which these messages must take effect.
    std::int64_t expectFrame;
};

std::int64_t RoundUp(std::int64_t frame) { return (frame + 63) / 64 * 64; }
std::int64_t FrameOf(std::int64_t ns) { return ns * kRate / 1'000'000'000; }
std::int64_t CallbackNs(std::int64_t frame) { return frame * 1'000'000'000 / kRate; }

void ApplyTo(fluid_synth_t* s, const Msg& m)
{
    const int ch = m.status & 0x0F;
    switch (m.status & 0xF0) {
    case 0x80:
        fluid_synth_noteoff(s, ch, m.data1);
        break;
    case 0x90:
        if (m.data2)
            fluid_synth_noteon(s, ch, m.data1, m.data2);
        else
            fluid_synth_noteoff(s, ch, m.data1);
        break;
    case 0xB0:
        fluid_synth_cc(s, ch, m.data1, m.data2);
        break;
    case 0xC0:
        fluid_synth_program_change(s, ch, m.data1);
        break;
    }
}

// A plain FluidSynth with the program's sound, each message applied before the
// 64-frame block that starts at its frame, and its output limited a period at
// a time as the synth's is.
std::vector<float> Reference(const std::vector<Msg>& setup, const std::vector<Tick>& ticks, std::int64_t frames)
{
    fluid_settings_t* settings = new_fluid_settings();
    ApplySynthSound(settings, SynthSound{});
    fluid_synth_t* synth = new_fluid_synth(settings);
    EXPECT_NE(fluid_synth_sfload(synth, kTimGM.c_str(), 1), FLUID_FAILED);
    for (const Msg& m : setup)
        ApplyTo(synth, m);
    std::vector<float> out(std::size_t(frames) * 2, 0.0f);
    std::vector<float> l(64), r(64);
    OutputLimiter limiter;
    std::size_t next = 0;
    for (std::int64_t f = 0; f < frames; f += 64) {
        for (; next < ticks.size() && RoundUp(ticks[next].expectFrame) <= f; ++next)
            for (const Msg& m : ticks[next].messages)
                ApplyTo(synth, m);
        std::fill(l.begin(), l.end(), 0.0f);
        std::fill(r.begin(), r.end(), 0.0f);
        float* bufs[2] = {l.data(), r.data()};
        fluid_synth_process(synth, 64, 2, bufs, 2, bufs);
        for (int i = 0; i < 64; ++i) {
            out[std::size_t(f + i) * 2] = l[std::size_t(i)];
            out[std::size_t(f + i) * 2 + 1] = r[std::size_t(i)];
        }
        if ((f + 64) % kPeriod == 0)
            limiter.ProcessInterleaved(out.data() + std::size_t(f + 64 - kPeriod) * 2, kPeriod);
    }
    delete_fluid_synth(synth);
    delete_fluid_settings(settings);
    return out;
}

// A stream that stops taking frames for a while (a server busy elsewhere):
// from this frame on, every callback comes this much later.
struct Stall {
    std::int64_t fromFrame = -1;
    std::int64_t ns = 0;
};

// The synth as the audio driver runs it: a callback every period, exactly on
// time, and the ticks' messages sent in between, on a clock the test sets.
std::vector<float> Scheduled(const std::vector<Msg>& setup, const std::vector<Tick>& ticks, std::int64_t frames,
                             Stall stall = {}, std::int64_t tickNs = 50 * kMs)
{
    std::int64_t now = 0;
    BuiltinSynthOptions o;
    o.tickNs = std::make_shared<const std::atomic<std::int64_t>>(tickNs);
    o.soundFonts = {kTimGM};
    o.audio = false;
    o.periodSize = kPeriod;
    o.delayFrames = kDelay;
    o.clock = [&now] { return now; };
    BuiltinSynth synth(kTimGM, o);
    EXPECT_TRUE(synth.WaitLoaded(20000));
    EXPECT_TRUE(synth.Ready());
    for (const Msg& m : setup)
        synth.Send(m.status, m.data1, m.data2);

    std::vector<float> out(std::size_t(frames) * 2, 0.0f);
    std::vector<float> l(kPeriod), r(kPeriod);
    std::size_t next = 0;
    for (std::int64_t f = 0; f < frames; f += kPeriod) {
        const std::int64_t at = CallbackNs(f) + (stall.fromFrame >= 0 && f >= stall.fromFrame ? stall.ns : 0);
        for (; next < ticks.size() && ticks[next].timeNs < at; ++next) {
            now = ticks[next].timeNs;
            for (const Msg& m : ticks[next].messages)
                synth.Send(m.status, m.data1, m.data2);
        }
        now = at;
        EXPECT_TRUE(synth.Render(l.data(), r.data(), kPeriod));
        for (int i = 0; i < kPeriod; ++i) {
            out[std::size_t(f + i) * 2] = l[std::size_t(i)];
            out[std::size_t(f + i) * 2 + 1] = r[std::size_t(i)];
        }
    }
    return out;
}

// FluidSynth's reverb keeps a tiny offset against denormals: silence is not zero.
std::int64_t FirstSound(const std::vector<float>& out)
{
    for (std::size_t i = 0; i < out.size(); ++i)
        if (std::fabs(out[i]) > 1e-4f)
            return std::int64_t(i / 2);
    return -1;
}

float Peak(const std::vector<float>& out, std::int64_t from, std::int64_t to)
{
    float peak = 0;
    for (std::int64_t i = from * 2; i < to * 2 && i < std::int64_t(out.size()); ++i)
        peak = std::max(peak, std::fabs(out[std::size_t(i)]));
    return peak;
}

// Woodblocks (a sharp attack) in both columns, as the program plays them.
const std::vector<Msg> kWoodblocks = {{0xC0, 115, 0}, {0xC1, 115, 0}, {0xB0, 7, 90}, {0xB1, 7, 90}};

// A note on every even tick, its note-off on the next; the timer off by the
// given amounts. The grid is anchored by the first tick, the delay on; a
// tick too late for its grid point plays at once and the next ones keep
// the grid.
std::vector<Tick> Pattern(const std::vector<std::int64_t>& jitterNs, int lateTick = -1, std::int64_t lateNs = 0,
                          std::int64_t tickNs = 50 * kMs)
{
    const std::int64_t tickFrames = tickNs * kRate / 1'000'000'000;
    const std::int64_t start = 200 * kMs;
    const std::int64_t anchorFrame = RoundUp(FrameOf(start + jitterNs[0]) + kDelay);
    std::vector<Tick> ticks;
    int previousKey = 0;
    for (int n = 0; n < 24; ++n) {
        Tick t;
        t.timeNs = start + n * tickNs + jitterNs[std::size_t(n) % jitterNs.size()];
        if (n == lateTick) {
            t.timeNs += lateNs;
            // At once: the first callback after it came.
            t.expectFrame = (FrameOf(t.timeNs) / kPeriod + 1) * kPeriod;
        } else {
            t.expectFrame = anchorFrame + n * tickFrames;
        }
        const std::uint8_t channel = std::uint8_t(n / 2 % 2);
        if (n % 2 == 0) {
            previousKey = 48 + (n * 7) % 30;
            t.messages.push_back({std::uint8_t(0x90 | channel), std::uint8_t(previousKey), 100});
        } else {
            t.messages.push_back({std::uint8_t(0x80 | channel), std::uint8_t(previousKey), 0});
        }
        ticks.push_back(t);
    }
    return ticks;
}

// The pattern above, steady, on a stream that stalls for less than two ticks
// at frame 16384: what was placed for frames the stall has passed, and every
// tick during it, plays when the stream moves again, in order; the ticks
// after it are placed by the clock as it now runs.
std::vector<Tick> StalledPattern(const Stall& stall)
{
    std::vector<Tick> ticks = Pattern({0});
    const std::int64_t stallStartNs = CallbackNs(stall.fromFrame);
    std::int64_t anchorTick = -1, anchorFrame = 0;
    for (std::size_t n = 0; n < ticks.size(); ++n) {
        Tick& t = ticks[n];
        if (t.timeNs < stallStartNs) {
            t.expectFrame = std::min(t.expectFrame, stall.fromFrame);
        } else if (t.timeNs < stallStartNs + stall.ns) {
            t.expectFrame = stall.fromFrame;
        } else {
            if (anchorTick < 0) {
                anchorTick = std::int64_t(n);
                anchorFrame = RoundUp(FrameOf(t.timeNs - stall.ns) + kDelay);
            }
            t.expectFrame = anchorFrame + (std::int64_t(n) - anchorTick) * 2400;
        }
    }
    return ticks;
}

TEST(BuiltinSynthClock, ScriptedTicksSoundAtTheirFramesExactly)
{
    struct Case {
        const char* name;
        std::vector<Msg> setup;
        std::vector<Tick> ticks;
        Stall stall;
        std::int64_t tickNs = 50 * kMs;
    };
    const std::int64_t frames = 282 * kPeriod; // 1.5 s
    const Stall kStall{64 * kPeriod, 90 * kMs};

    // Note-on of key 60, then in a later tick a new note-on of 60 followed by
    // the note-off of the older one: the note-off cuts the new note, as both
    // sent at once would. An organ holds its note while the key is down.
    std::vector<Tick> order;
    const std::int64_t start = 200 * kMs;
    const std::int64_t anchor = RoundUp(FrameOf(start) + kDelay);
    order.push_back({start, {{0x90, 60, 100}}, anchor});
    order.push_back({start + 100 * kMs + 700'000, {{0x90, 60, 100}, {0x80, 60, 0}}, anchor + 4800});

    const std::vector<Case> cases = {
        {"steady timer", kWoodblocks, Pattern({0}), {}},
        {"jittery timer", kWoodblocks, Pattern({0, 1'700'000, -800'000, 2'900'000, 300'000, 2'500'000, 1'100'000}), {}},
        {"a tick 9 ms late", kWoodblocks, Pattern({0, 600'000, -400'000}, 9, 9 * kMs), {}},
        {"same-tick note-on and note-off of one key", {{0xC0, 19, 0}}, order, {}},
        {"a stream that stalls", kWoodblocks, StalledPattern(kStall), kStall},
        // 120 BPM: the grid follows the instrument's tick length, 3000 frames.
        {"a 62.5 ms tick, jittery timer",
         kWoodblocks,
         Pattern({0, 1'700'000, -800'000, 2'900'000, 300'000}, -1, 0, 62'500'000),
         {},
         62'500'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> got = Scheduled(c.setup, c.ticks, frames, c.stall, c.tickNs);
        const std::vector<float> want = Reference(c.setup, c.ticks, frames);
        const std::int64_t first = FirstSound(got);
        ASSERT_GE(first, c.ticks[0].expectFrame);
        ASSERT_LT(first, c.ticks[0].expectFrame + 64);
        std::size_t differ = 0;
        for (std::size_t i = 0; i < got.size(); ++i)
            differ += got[i] != want[i];
        EXPECT_EQ(differ, 0u) << "first difference at frame "
                              << (std::mismatch(got.begin(), got.end(), want.begin()).first - got.begin()) / 2;
    }

    // The order case is not silent by chance: the other order keeps the organ.
    std::vector<Tick> swapped = order;
    std::swap(swapped[1].messages[0], swapped[1].messages[1]);
    const std::vector<float> cut = Reference({{0xC0, 19, 0}}, order, frames);
    const std::vector<float> held = Reference({{0xC0, 19, 0}}, swapped, frames);
    EXPECT_LT(Peak(cut, frames - kRate / 10, frames), 1e-3);
    EXPECT_GT(Peak(held, frames - kRate / 10, frames), 0.05);
}

// A stream that stalls for a second while the ticks go on: the notes it held
// up are not played all at once when it moves again, and the ticks after it
// play on their grid as before.
TEST(BuiltinSynthClock, ALongStallDropsTheNotesItHeldUp)
{
    std::vector<Tick> ticks;
    for (int n = 0; n < 80; ++n)
        ticks.push_back(
            {200 * kMs + n * 50 * kMs, {{std::uint8_t(n % 2 ? 0x80 : 0x90), std::uint8_t(60 + (n / 2) % 12), 127}}, 0});
    const Stall stall{256 * kPeriod, 1000 * kMs};
    const std::int64_t frames = 600 * kPeriod;
    const std::vector<float> got = Scheduled(kWoodblocks, ticks, frames, stall);
    const float steady = Peak(got, kRate / 4, stall.fromFrame);
    ASSERT_GT(steady, 0.05f);
    EXPECT_LE(Peak(got, stall.fromFrame, stall.fromFrame + kRate / 5), steady * 1.05f);
    EXPECT_GT(Peak(got, stall.fromFrame + kRate / 5, frames), steady * 0.8f);
}

// Waits for the outcome of a font switch.
struct SwitchResult {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    Error error;
    std::thread::id thread;

    std::function<void(const Error&)> Callback()
    {
        return [this](const Error& e) {
            std::lock_guard<std::mutex> lock(mutex);
            done = true;
            error = e;
            thread = std::this_thread::get_id();
            cv.notify_all();
        };
    }
    bool WaitDone(int timeoutMs)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return done; });
    }
    bool Done()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return done;
    }
};

TEST(BuiltinSynthFont, SwitchKeepsChannelsAndHeldNotesAndABadFileKeepsTheOldFont)
{
    const fs::path dir = fs::temp_directory_path() / ("aurelo-fonts-" + std::to_string(getpid()));
    fs::create_directories(dir);
    {
        // The head of a real SoundFont: it looks like one, but the load fails.
        std::ifstream in(kTimGM, std::ios::binary);
        std::string head(4096, '\0');
        in.read(head.data(), std::streamsize(head.size()));
        std::ofstream(dir / "broken.sf2", std::ios::binary) << head;
        std::ofstream(dir / "notes.sf2") << "not a SoundFont at all";
    }

    struct Case {
        std::string path;
        ErrorCode error;
    };
    for (const Case& c :
         {Case{kFluidR3, ErrorCode::None}, Case{(dir / "broken.sf2").string(), ErrorCode::SoundFontLoadFailed},
          Case{(dir / "notes.sf2").string(), ErrorCode::NotASoundFont},
          Case{(dir / "missing.sf2").string(), ErrorCode::FileNotFound},
          Case{dir.string(), ErrorCode::NotASoundFont}}) {
        SCOPED_TRACE(c.path);
        BuiltinSynthOptions o;
        o.soundFonts = {kTimGM};
        o.audio = false;
        BuiltinSynth synth(kTimGM, o);
        ASSERT_TRUE(synth.WaitLoaded(20000));
        // An organ, hard left at volume 80, its key held down.
        for (const Msg m : {Msg{0xC0, 19, 0}, Msg{0xB0, 7, 80}, Msg{0xB0, 10, 0}, Msg{0x90, 60, 100}})
            synth.Send(m.status, m.data1, m.data2);
        std::vector<float> l(1024), r(1024);
        ASSERT_TRUE(synth.Render(l.data(), r.data(), 1024));

        SwitchResult result;
        synth.SwitchSoundFont(c.path, result.Callback());
        // The old font plays on while the new one loads.
        float meanwhile = 0;
        for (int i = 0; i < 20000 && !result.Done(); ++i) {
            ASSERT_TRUE(synth.Render(l.data(), r.data(), 1024));
            meanwhile = std::max(meanwhile, *std::max_element(l.begin(), l.end()));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(result.Done());
        EXPECT_EQ(result.error.code, c.error);
        if (c.error == ErrorCode::None) {
            EXPECT_GT(meanwhile, 0.01) << "silent while the new font loaded";
            EXPECT_EQ(synth.SoundFont(), c.path);
        } else {
            EXPECT_EQ(result.error.path, c.path);
            EXPECT_EQ(synth.SoundFont(), kTimGM);
        }
        int program = -1, volume = -1, pan = -1;
        ASSERT_TRUE(synth.ChannelState(0, program, volume, pan));
        EXPECT_EQ(program, 19);
        EXPECT_EQ(volume, 80);
        EXPECT_EQ(pan, 0);
        // The held organ note sounds on, on the left only.
        double left = 0, right = 0;
        for (int i = 0; i < 20; ++i) {
            ASSERT_TRUE(synth.Render(l.data(), r.data(), 1024));
            for (int k = 0; k < 1024; ++k) {
                left += double(l[std::size_t(k)]) * l[std::size_t(k)];
                right += double(r[std::size_t(k)]) * r[std::size_t(k)];
            }
        }
        EXPECT_GT(std::sqrt(left / (20 * 1024)), 0.01);
        EXPECT_LT(std::sqrt(right / left), 0.3);
    }
    fs::remove_all(dir);
}

// Switches asked for faster than the loader takes them: each is answered
// once, on the loader's thread (never inside the caller's SwitchSoundFont),
// one overtaken by a later one as replaced, and the last one asked plays.
TEST(BuiltinSynthFont, AnOvertakenSwitchIsAnsweredAsReplacedOnTheLoadersThread)
{
    BuiltinSynthOptions o;
    o.audio = false;
    BuiltinSynth synth(kTimGM, o);
    ASSERT_TRUE(synth.WaitLoaded(20000));
    SwitchResult first, second, third;
    // The first keeps the loader busy (the larger font) while the others
    // come; should the loader not have taken it yet, the second overtakes it.
    synth.SwitchSoundFont(kFluidR3, first.Callback());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    synth.SwitchSoundFont(kTimGM, second.Callback());
    synth.SwitchSoundFont(kFluidR3, third.Callback());
    for (SwitchResult* r : {&first, &second, &third})
        ASSERT_TRUE(r->WaitDone(60000));
    int replaced = 0;
    for (auto [r, path] : {std::pair{&first, kFluidR3}, std::pair{&second, kTimGM}}) {
        if (r->error.code == ErrorCode::SoundFontReplaced) {
            ++replaced;
            EXPECT_EQ(r->error.path, path);
        } else {
            EXPECT_EQ(r->error.code, ErrorCode::None);
        }
    }
    EXPECT_GE(replaced, 1);
    EXPECT_EQ(third.error.code, ErrorCode::None);
    for (SwitchResult* r : {&first, &second, &third})
        EXPECT_NE(r->thread, std::this_thread::get_id());
    EXPECT_EQ(synth.SoundFont(), kFluidR3);
}

} // namespace
