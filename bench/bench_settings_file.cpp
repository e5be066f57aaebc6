// The settings sequences on a settings file of 50 MB (a normal file with junk a
// user appended) and on a normal one: the loads of a start, and the save at
// close. Figures are taken by hand; run a build of the old and the new code in
// turn on the same machine and compare.
//
//   bench_settings_file [--benchmark_...]
#include "storage/profile_file.h"
#include "storage/settings.h"
#include "storage/design_settings.h"
#include "engine/instrument.h"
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

struct Run {
    RecordingMidiOutput midi;
    WindowPlaces places;
    Instrument inst{midi};
    DesignSettings design;
    std::string dir;
    std::string path;

    // A file the program saved, with junk_mb of text lines appended to it.
    explicit Run(int junkMb)
    {
        char name[] = "/tmp/aurelo-bench-ini-XXXXXX";
        dir = ::mkdtemp(name);
        path = dir + "/AURELO.INI";
        {
            ProfileFile ini(path);
            Load(ini);
            Save(ini);
        }
        std::ofstream out(path, std::ios::binary | std::ios::app);
        const std::string line = "pasted from somewhere else, a line of junk text 0123456789\n";
        for (std::size_t written = 0; written < static_cast<std::size_t>(junkMb) << 20; written += line.size())
            out << line;
    }
    ~Run()
    {
        inst.MidiPort.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    void Load(ProfileFile& ini)
    {
        LoadDesignSettings(ini, design, inst.Field.field_prm);
        const StoredSound sound = LoadSoundSettings(ini);
        inst.Sound.SoundFont = sound.soundFont;
        inst.OpenPort(sound.deviceId, sound.programs, sound.volume, sound.stereo);
        places = LoadWindowSettings(ini, 1920, 1080);
        midi.Clear();
    }
    void Save(ProfileFile& ini) { SaveSettings(ini, places, design, inst.Field.field_prm, inst); }
    // Every key the save writes takes another value than last time.
    void Change(int step)
    {
        const int v = step % 2;
        places.state = v;
        places.left = 100 + v;
        places.top = 50 + v;
        places.width = 640 + v;
        places.height = 480 + v;
        places.soundDlgLeft = places.soundDlgTop = places.designDlgLeft = places.designDlgTop = v;
        TFieldPrm& p = inst.Field.field_prm;
        design.BackgroundColor = v;
        p.LeftUpperColor = p.LeftLowerColor = v;
        p.RightUpperColor = p.RightLowerColor = p.ActiveColor = v;
        design.BgImage = v ? "/tmp/a.png" : "";
        design.EnableBgImage = design.StretchBgImage = design.HideTitlebar = v;
        inst.Sound.Volume = 90 - v;
        inst.Sound.Stereo = v;
        inst.MidiPort->DeviceId = 0;
        for (int c = 0; c < 16; ++c)
            inst.MidiPort->ChanProgram[c] = v;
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
        run.Save(ini);
    }
    state.counters["replacements_per_save"] =
        static_cast<double>(ini.Replacements() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SaveSequence)->Arg(0)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveSequence)->Arg(50)->Iterations(2)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
