// Takes: what a take costs in memory, how fast it renders to audio, and how
// long it takes from the stop to the file on disk.
//
// The densest playing: each column tries a note on every second 50 ms tick and
// tries again on the same tick when the bars are full of excess, so at most
// four note-ons per 100 ms, 40 a second, each with its note-off: 80 messages a
// second, 288,000 an hour.
//
// Figures: bench_capture --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
//          (run with the build folder's free disk; the save and export write there)
#include "capture/audio_export.h"
#include "capture/journal.h"
#include "capture/midi_file.h"
#include "capture/take.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <filesystem>
#include <string>

using namespace capture;
namespace fs = std::filesystem;

namespace {

constexpr TakeTime kTick = 50000;

// `seconds` of the densest playing: two notes per column per even tick, each
// held six ticks, walking over two octaves.
void PlayDensely(TakeRecorder& recorder, int seconds)
{
    const int ticks = seconds * 20;
    for (int tick = 0; tick < ticks; ++tick) {
        const TakeTime now = tick * kTick;
        if (tick >= 6 && tick % 2 == 0)
            for (int ch = 0; ch < 2; ++ch)
                for (int k = 0; k < 2; ++k)
                    recorder.Add(now, Pack(0x90 | ch, 48 + (tick / 2 - 3 + 7 * k + 5 * ch) % 24 + 12 * k, 0));
        if (tick % 2 == 0)
            for (int ch = 0; ch < 2; ++ch)
                for (int k = 0; k < 2; ++k)
                    recorder.Add(now, Pack(0x90 | ch, 48 + (tick / 2 + 7 * k + 5 * ch) % 24 + 12 * k, 96));
    }
}

Take DenseTake(int seconds, int program)
{
    TakeRecorder r;
    r.Start(0, 1700000000, {ChannelSetup{program, 100, 32}, ChannelSetup{program, 100, 96}});
    PlayDensely(r, seconds);
    r.Stop(seconds * 20 * kTick);
    return r.Current();
}

std::string Folder()
{
    const fs::path p = fs::current_path() / "bench_capture_out";
    fs::create_directories(p);
    return p.string();
}

// Memory of an hour of the densest playing, as the heap sees it.
void BM_TakeMemoryPerHour(benchmark::State& state)
{
    for (auto _ : state) {
        // Large blocks come from mmap and are counted apart.
        const auto heap = [] {
            const struct mallinfo2 m = mallinfo2();
            return m.uordblks + m.hblkhd;
        };
        const std::size_t before = heap();
        TakeRecorder r;
        r.Start(0, 1700000000, {ChannelSetup{}, ChannelSetup{}});
        PlayDensely(r, 3600);
        r.Stop(3600 * 20 * kTick);
        const std::size_t after = heap();
        state.counters["messages"] = static_cast<double>(r.Current().events.size());
        state.counters["heap_MB"] = static_cast<double>(after - before) / 1e6;
        state.counters["bytes_per_message"] = static_cast<double>(after - before) / r.Current().events.size();
        state.counters["payload_MB"] = static_cast<double>(r.Current().events.size() * sizeof(TakeEvent)) / 1e6;
    }
}
BENCHMARK(BM_TakeMemoryPerHour)->Iterations(1)->Unit(benchmark::kMillisecond);

// From the stop to the file on disk: the stop's note-offs, encoding, writing,
// fsync and the final name, for a take of state.range(0) seconds of the
// densest playing.
void BM_StopToFileOnDisk(benchmark::State& state)
{
    const std::string folder = Folder();
    for (auto _ : state) {
        state.PauseTiming();
        TakeRecorder r;
        r.Start(0, 1700000000, {ChannelSetup{}, ChannelSetup{}});
        const int seconds = static_cast<int>(state.range(0));
        PlayDensely(r, seconds);
        state.ResumeTiming();
        r.Stop(seconds * 20 * kTick);
        const std::string path = SaveTake(r.Current(), folder);
        state.PauseTiming();
        fs::remove(path);
        state.ResumeTiming();
    }
    fs::remove_all(folder);
}
BENCHMARK(BM_StopToFileOnDisk)->Arg(60)->Arg(3600)->Unit(benchmark::kMillisecond);

// One message into the take with the journal behind it (a write() each, an
// fdatasync once a second of take time).
void BM_AddWithJournal(benchmark::State& state)
{
    const std::string folder = Folder();
    TakeRecorder r;
    TakeJournal journal(folder, 1700000000);
    r.Start(0, 1700000000, {ChannelSetup{}, ChannelSetup{}}, [&](const TakeEvent& e) { journal.Append(e); });
    TakeTime now = 0;
    int key = 0;
    for (auto _ : state) {
        // 80 messages a second of take time, the densest playing.
        now += kMicrosPerSecond / 80;
        key = (key + 1) % 24;
        r.Add(now, Pack(0x90, 48 + key, (key & 1) ? 0 : 100));
    }
    journal.Remove();
    fs::remove_all(folder);
}
BENCHMARK(BM_AddWithJournal)->Unit(benchmark::kMicrosecond);

// A 60 s take of the densest playing exported to audio, as a multiple of real
// time, SoundFont loading included. Arguments: SoundFont (0 TimGM6mb,
// 1 FluidR3_GM), format (0 WAV, 1 FLAC, 2 Ogg).
void BM_Export60s(benchmark::State& state)
{
    const char* fonts[] = {"/usr/share/sounds/sf2/TimGM6mb.sf2", "/usr/share/sounds/sf2/FluidR3_GM.sf2"};
    const ExportFormat formats[] = {ExportFormat::Wav, ExportFormat::Flac, ExportFormat::Ogg};
    const ExportFormat format = formats[state.range(1)];
    ExportOptions options;
    options.soundFont = fonts[state.range(0)];
    const Take take = DenseTake(60, 0); // piano: long releases, many voices
    const std::string path = Folder() + "/bench" + ExtensionOf(format);
    for (auto _ : state) {
        if (ExportTake(take, path, format, options) != ExportResult::Done)
            state.SkipWithError("export failed");
    }
    state.counters["x_realtime"] = benchmark::Counter(60.0 * state.iterations(), benchmark::Counter::kIsRate);
    state.SetLabel(std::string(fs::path(options.soundFont).stem()) + ExtensionOf(format));
    fs::remove_all(Folder());
}
BENCHMARK(BM_Export60s)->ArgsProduct({{0, 1}, {0, 1, 2}})->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The render alone: SoundFont loading is in BM_Export60s and not here.
void BM_SoundFontLoad(benchmark::State& state)
{
    const char* fonts[] = {"/usr/share/sounds/sf2/TimGM6mb.sf2", "/usr/share/sounds/sf2/FluidR3_GM.sf2"};
    ExportOptions options;
    options.soundFont = fonts[state.range(0)];
    Take empty;
    empty.events = {{0, Pack(0xC0, 0, 0)}};
    const std::string path = Folder() + "/empty.wav";
    for (auto _ : state)
        ExportTake(empty, path, ExportFormat::Wav, options);
    state.SetLabel(fs::path(options.soundFont).stem());
    fs::remove_all(Folder());
}
BENCHMARK(BM_SoundFontLoad)->Arg(0)->Arg(1)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
