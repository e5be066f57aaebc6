// The settings sequences on a settings file of 50 MB (a normal file with junk a
// user appended) and on a normal one: the loads of a start, and the save at
// close. Figures are taken by hand; run a build of the old and the new code in
// turn on the same machine and compare.
//
//   bench_settings_file [--benchmark_...]
#include "storage/profile_file.h"
#include "storage/settings.h"
#include "storage/bitmap.h"
#include "engine/bars.h"
#include "engine/midi_port.h"
#include "support/recording_output.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

class PlainWindows : public SettingsWindows {
public:
    int state = 0, left = 0, top = 0, width = 0, height = 0, sl = 0, st = 0, dl = 0, dt = 0;
    int WindowState() override { return state; }
    void SetWindowState(int v) override { state = v; }
    int Left() override { return left; }
    int Top() override { return top; }
    int Width() override { return width; }
    int Height() override { return height; }
    void SetLeft(int v) override { left = v; }
    void SetTop(int v) override { top = v; }
    void SetWidth(int v) override { width = v; }
    void SetHeight(int v) override { height = v; }
    void SetColor(TColor) override {}
    int SoundDlgLeft() override { return sl; }
    int SoundDlgTop() override { return st; }
    void SetSoundDlgLeft(int v) override { sl = v; }
    void SetSoundDlgTop(int v) override { st = v; }
    int DesignDlgLeft() override { return dl; }
    int DesignDlgTop() override { return dt; }
    void SetDesignDlgLeft(int v) override { dl = v; }
    void SetDesignDlgTop(int v) override { dt = v; }
    int ScreenWidth() override { return 1920; }
    int ScreenHeight() override { return 1080; }
};

struct Run {
    RecordingMidiOutput midi;
    PlainWindows windows;
    std::string dir;
    std::string path;

    // A file the program saved, with junk_mb of text lines appended to it.
    explicit Run(int junkMb)
    {
        char name[] = "/tmp/aurelo-bench-ini-XXXXXX";
        dir = ::mkdtemp(name);
        path = dir + "/AURELO.INI";
        InstallMidiOutput(&midi);
        {
            ProfileFile ini(path);
            Load(ini);
            SaveSettings(ini, windows);
        }
        std::ofstream out(path, std::ios::binary | std::ios::app);
        const std::string line = "pasted from somewhere else, a line of junk text 0123456789\n";
        for (std::size_t written = 0; written < static_cast<std::size_t>(junkMb) << 20; written += line.size())
            out << line;
    }
    ~Run()
    {
        delete MidiPort;
        MidiPort = nullptr;
        delete field_prm.BgBitmap;
        field_prm.BgBitmap = nullptr;
        InstallMidiOutput(nullptr);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    void Load(ProfileFile& ini)
    {
        LoadDesignSettings(ini, windows);
        LoadSoundSettings(ini);
        LoadWindowSettings(ini, windows);
        midi.Clear();
    }
    // Every key the save writes takes another value than last time.
    void Change(int step)
    {
        windows.state = step % 2;
        windows.left = 100 + step % 2;
        windows.top = 50 + step % 2;
        windows.width = 640 + step % 2;
        windows.height = 480 + step % 2;
        windows.sl = windows.st = windows.dl = windows.dt = step % 2;
        field_prm.BackgroundColor = step % 2;
        field_prm.LeftUpperColor = field_prm.LeftLowerColor = step % 2;
        field_prm.RightUpperColor = field_prm.RightLowerColor = field_prm.ActiveColor = step % 2;
        field_prm.BgImage = step % 2 ? "/tmp/a.png" : "";
        field_prm.EnableBgImage = field_prm.StretchBgImage = field_prm.HideTitlebar = step % 2;
        field_prm.Volume = 90 - step % 2;
        field_prm.Stereo = step % 2;
        MidiPort->DeviceId = 0;
        for (int c = 0; c < 16; ++c)
            MidiPort->ChanProgram[c] = step % 2;
    }
};

// The start: the loads at creation and at show, from a new settings object.
void BM_LoadSequences(benchmark::State& state)
{
    Run run(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        ProfileFile ini(run.path);
        run.Load(ini);
    }
}
BENCHMARK(BM_LoadSequences)->Arg(0)->Arg(50)->Iterations(2)->Unit(benchmark::kMillisecond);

// The close: the save sequence, every key changed, by the object the start loaded with.
void BM_SaveSequence(benchmark::State& state)
{
    Run run(static_cast<int>(state.range(0)));
    ProfileFile ini(run.path);
    run.Load(ini);
    const std::uint64_t before = ini.Replacements();
    int step = 1;
    for (auto _ : state) {
        run.Change(step++);
        SaveSettings(ini, run.windows);
    }
    state.counters["replacements_per_save"] =
        static_cast<double>(ini.Replacements() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SaveSequence)->Arg(0)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveSequence)->Arg(50)->Iterations(2)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
