// Clipping of the built-in synthesizer's output, run by hand: the loudest
// General MIDI programs (Lead 1 and Lead 2) and ordinary ones (piano, strings,
// the default organ) on both columns, at volume 90 and 127, stereo on and off,
// with each SoundFont found, played as the window plays them: long notes
// overlapping where the pointer makes small moves in a corner, and a mix of
// short and long ones as it wanders over the window.
//
//   bench_clipping [seconds]
//
// For each case, three renders of the same notes side by side:
//   - before: plain FluidSynth with the program's sound, nothing after it
//     (what the live stream and the export played before the limiter);
//   - live: the built-in synth's own render path (BuiltinSynth::Render, in
//     256-frame periods, messages placed on its clock);
//   - export: capture::ExportTake to a 16-bit WAV, read back.
// Each gives the share of samples at full scale, the share above -0.1 dBFS,
// the peak and the RMS (dBFS); the RMS of live against before shows what the
// headroom and the limiter take from the loudness.
#include "capture/audio_export.h"
#include "capture/take.h"
#include "devices/builtin_synth.h"
#include "devices/synth_sound.h"

#include <fluidsynth.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kRate = 48000;
constexpr int kPeriod = 256;

struct Note {
    double at, length;
    int channel, key, velocity;
};

// The window's two columns: a note per column every tick or two, held for
// 'shortest' to 'longest' seconds, keys in the program's usual range.
std::vector<Note> Pattern(double seconds, double shortest, double longest, unsigned seed)
{
    std::vector<Note> notes;
    unsigned s = seed;
    auto next = [&s] {
        s = s * 1103515245u + 12345u;
        return (s >> 8) & 0xFFFF;
    };
    // About one note in four ticks on each column, as the fullest bar changes.
    for (double t = 0.2; t < seconds - 0.5; t += 0.05)
        for (int c = 0; c < 2; ++c) {
            if (next() % 4 != 0)
                continue;
            const double length = shortest + (longest - shortest) * double(next()) / 65535.0;
            notes.push_back({t, length, c, 48 + int(next() % 36), 100 + int(next() % 28)});
        }
    return notes;
}

struct Stats {
    double full = 0, near = 0, peak = 0, rms = 0;
};

Stats Measure(const std::vector<float>& interleaved)
{
    Stats st;
    double sum = 0;
    std::size_t full = 0, near = 0;
    for (float v : interleaved) {
        const float a = std::fabs(v);
        full += a >= 1.0f;
        near += a > 0.98855f;
        st.peak = std::max(st.peak, double(a));
        sum += double(v) * v;
    }
    const double n = double(std::max<std::size_t>(1, interleaved.size()));
    st.full = 100.0 * double(full) / n;
    st.near = 100.0 * double(near) / n;
    st.rms = 10 * std::log10(std::max(1e-20, sum / n));
    return st;
}

struct Event {
    double at;
    std::uint8_t status, data1, data2;
};

std::vector<Event> Events(int program, int volume, bool stereo, const std::vector<Note>& notes)
{
    std::vector<Event> ev;
    for (int c = 0; c < 2; ++c) {
        ev.push_back({0, std::uint8_t(0xC0 | c), std::uint8_t(program), 0});
        ev.push_back({0, std::uint8_t(0xB0 | c), 7, std::uint8_t(volume)});
        ev.push_back({0, std::uint8_t(0xB0 | c), 10, std::uint8_t(stereo ? (c == 0 ? 0 : 127) : 64)});
    }
    for (const Note& n : notes) {
        ev.push_back({n.at, std::uint8_t(0x90 | n.channel), std::uint8_t(n.key), std::uint8_t(n.velocity)});
        ev.push_back({n.at + n.length, std::uint8_t(0x80 | n.channel), std::uint8_t(n.key), 0});
    }
    std::stable_sort(ev.begin(), ev.end(), [](const Event& a, const Event& b) { return a.at < b.at; });
    return ev;
}

std::vector<float> Before(const std::string& font, const std::vector<Event>& ev, double seconds)
{
    fluid_settings_t* settings = new_fluid_settings();
    ApplySynthSound(settings, SynthSound{});
    fluid_synth_t* synth = new_fluid_synth(settings);
    fluid_synth_sfload(synth, font.c_str(), 1);
    const std::size_t frames = std::size_t(seconds * kRate) / 64 * 64;
    std::vector<float> out(frames * 2);
    std::size_t next = 0;
    for (std::size_t f = 0; f < frames; f += 64) {
        for (; next < ev.size() && ev[next].at * kRate < double(f + 64); ++next) {
            const Event& e = ev[next];
            const int c = e.status & 0x0F;
            switch (e.status & 0xF0) {
            case 0x90:
                fluid_synth_noteon(synth, c, e.data1, e.data2);
                break;
            case 0x80:
                fluid_synth_noteoff(synth, c, e.data1);
                break;
            case 0xB0:
                fluid_synth_cc(synth, c, e.data1, e.data2);
                break;
            case 0xC0:
                fluid_synth_program_change(synth, c, e.data1);
                break;
            }
        }
        fluid_synth_write_float(synth, 64, out.data() + f * 2, 0, 2, out.data() + f * 2, 1, 2);
    }
    delete_fluid_synth(synth);
    delete_fluid_settings(settings);
    return out;
}

std::vector<float> Live(const std::string& font, const std::vector<Event>& ev, double seconds)
{
    std::int64_t now = 0;
    BuiltinSynthOptions o;
    o.soundFonts = {font};
    o.audio = false;
    o.periodSize = kPeriod;
    o.delayFrames = 2 * kPeriod;
    o.clock = [&now] { return now; };
    BuiltinSynth synth(font, o);
    synth.WaitLoaded(60000);
    const std::size_t frames = std::size_t(seconds * kRate) / kPeriod * kPeriod;
    std::vector<float> out(frames * 2), l(kPeriod), r(kPeriod);
    std::size_t next = 0;
    for (std::size_t f = 0; f < frames; f += kPeriod) {
        const std::int64_t at = std::int64_t(f) * 1'000'000'000 / kRate;
        for (; next < ev.size() && std::int64_t(ev[next].at * 1e9) < at; ++next) {
            now = std::int64_t(ev[next].at * 1e9);
            synth.Send(ev[next].status, ev[next].data1, ev[next].data2);
        }
        now = at;
        synth.Render(l.data(), r.data(), kPeriod);
        for (int i = 0; i < kPeriod; ++i) {
            out[(f + std::size_t(i)) * 2] = l[std::size_t(i)];
            out[(f + std::size_t(i)) * 2 + 1] = r[std::size_t(i)];
        }
    }
    return out;
}

std::vector<float> Exported(const std::string& font, const std::vector<Event>& ev, double seconds)
{
    capture::Take take;
    take.length = capture::TakeTime(seconds * capture::kMicrosPerSecond);
    for (const Event& e : ev)
        take.events.push_back(
            {capture::TakeTime(e.at * capture::kMicrosPerSecond), capture::Pack(e.status, e.data1, e.data2)});
    const std::string path = "/tmp/aurelo-clipping-" + std::to_string(getpid()) + ".wav";
    capture::ExportOptions options;
    options.soundFont = font;
    capture::ExportTake(take, path, capture::ExportFormat::Wav, options);
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    std::vector<float> out(std::size_t(info.frames) * std::size_t(info.channels));
    // Read as the 16-bit values they are, scaled so that 32767 is full scale.
    std::vector<short> raw(out.size());
    sf_readf_short(f, raw.data(), info.frames);
    sf_close(f);
    std::filesystem::remove(path);
    for (std::size_t i = 0; i < raw.size(); ++i)
        out[i] = raw[i] >= 32767 || raw[i] <= -32767 ? 1.0f : float(raw[i]) / 32767.0f;
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    std::vector<std::string> fonts;
    for (const char* f : {"/usr/share/sounds/sf2/FluidR3_GM.sf2", "/usr/share/sounds/sf2/TimGM6mb.sf2"})
        if (std::filesystem::exists(f))
            fonts.emplace_back(f);
    struct Shape {
        const char* name;
        std::vector<Note> notes;
    };
    const Shape shapes[] = {{"corner", Pattern(seconds, 0.5, 1.2, 7)}, {"wander", Pattern(seconds, 0.05, 0.8, 11)}};
    std::printf("%-9s %-7s %-4s %-3s %-6s | %-30s | %-30s | %-30s | live-before\n", "font", "shape", "prg", "vol",
                "stereo", "before: full%  >-0.1dB%  peak  rms", "live", "export");
    double worstFull = 0, worstNear = 0;
    for (const std::string& font : fonts)
        for (const Shape& shape : shapes)
            for (const int program : {80, 81, 0, 48, 19})
                for (const int volume : {90, 127})
                    for (const bool stereo : {false, true}) {
                        const std::vector<Event> ev = Events(program, volume, stereo, shape.notes);
                        const Stats b = Measure(Before(font, ev, seconds));
                        const Stats l = Measure(Live(font, ev, seconds));
                        const Stats x = Measure(Exported(font, ev, seconds));
                        if (program == 80 || program == 81) {
                            worstFull = std::max({worstFull, l.full, x.full});
                            worstNear = std::max({worstNear, l.near, x.near});
                        }
                        std::printf("%-9s %-7s %-4d %-3d %-6s | %6.3f %7.3f %5.2f %6.1f | %6.3f %7.3f %5.2f %6.1f | "
                                    "%6.3f %7.3f %5.2f %6.1f | %+5.1f dB\n",
                                    std::filesystem::path(font).stem().c_str(), shape.name, program, volume,
                                    stereo ? "on" : "off", b.full, b.near, b.peak, b.rms, l.full, l.near, l.peak, l.rms,
                                    x.full, x.near, x.peak, x.rms, l.rms - b.rms);
                        std::fflush(stdout);
                    }
    std::printf("leads, live and exported, worst case: %.4f %% at full scale, %.4f %% above -0.1 dBFS\n", worstFull,
                worstNear);
    return 0;
}
