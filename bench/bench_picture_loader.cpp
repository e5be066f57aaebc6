// Picture loader against djpeg on the same 24-megapixel JPEG, the loader's peak
// memory, and the settings sequences' time and file replacements.
//
//   bench_picture_loader [--benchmark_...]      (djpeg from libjpeg-turbo-progs)
#include "storage/profile_file.h"
#include "storage/settings.h"
#include "storage/bitmap.h"
#include "storage/picture_loader.h"
#include "engine/instrument.h"
#include "storage/design_settings.h"
#include "support/recording_output.h"

#include <benchmark/benchmark.h>

#include <QImage>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 6000, kHeight = 4000; // 24 megapixels

std::string TempDir()
{
    static const std::string dir = [] {
        char name[] = "/tmp/aurelo-bench-XXXXXX";
        return std::string(::mkdtemp(name));
    }();
    return dir;
}

// Photo-like content: smooth shading under fine noise, so the decoder has as
// much to do as with a camera's picture (about 1 bit in 8 of it survives).
const std::string& PhotoJpeg()
{
    static const std::string path = [] {
        QImage image(kWidth, kHeight, QImage::Format_RGB32);
        std::mt19937 random(7);
        for (int y = 0; y < kHeight; ++y) {
            auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < kWidth; ++x) {
                const int noise = static_cast<int>(random() % 24);
                row[x] = qRgb((x * 255 / kWidth + noise) % 256, (y * 255 / kHeight + noise) % 256,
                              ((x + y) / 40 % 256 + noise) % 256);
            }
        }
        const std::string file = TempDir() + "/photo.jpg";
        if (!image.save(QString::fromStdString(file), "JPEG", 90))
            std::abort();
        return file;
    }();
    return path;
}

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct Timing {
    double wall = -1; // seconds
    double cpu = -1; // user + system seconds
};

double CpuSeconds(const struct rusage& usage)
{
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
        static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double ProcessCpuSeconds()
{
    struct rusage usage { };
    ::getrusage(RUSAGE_SELF, &usage);
    return CpuSeconds(usage);
}

// djpeg writing its PPM to nowhere: the decoder's work and a process start.
Timing RunDjpeg(const std::string& file)
{
    const char* const argv[] = {"djpeg", "-outfile", "/dev/null", file.c_str(), nullptr};
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (::posix_spawnp(&pid, "djpeg", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
        return {};
    int status = 0;
    struct rusage usage { };
    ::wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    return {Seconds(std::chrono::steady_clock::now() - start), CpuSeconds(usage)};
}

// Both decoders in turn on the same file, so the ratio comes from one run
// under the same load (the machine is shared: the best of the runs is the
// steadiest figure). The reported time is the loader's.
void BM_LoadImageFileVsDjpeg(benchmark::State& state)
{
    const std::string& file = PhotoJpeg();
    Timing loadTotal{0, 0}, djpegTotal{0, 0}, loadBest{1e9, 1e9}, djpegBest{1e9, 1e9};
    for (auto _ : state) {
        const Timing djpeg = RunDjpeg(file);
        if (djpeg.wall < 0) {
            state.SkipWithError("djpeg failed (libjpeg-turbo-progs missing?)");
            return;
        }
        Bitmap bitmap;
        const double cpuStart = ProcessCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        const bool ok = LoadImageFile(file, &bitmap);
        const Timing load{Seconds(std::chrono::steady_clock::now() - start), ProcessCpuSeconds() - cpuStart};
        if (!ok) {
            state.SkipWithError("LoadImageFile failed");
            return;
        }
        benchmark::DoNotOptimize(bitmap.Bits());
        state.SetIterationTime(load.wall);
        loadTotal.wall += load.wall;
        loadTotal.cpu += load.cpu;
        djpegTotal.wall += djpeg.wall;
        djpegTotal.cpu += djpeg.cpu;
        loadBest.wall = std::min(loadBest.wall, load.wall);
        djpegBest.wall = std::min(djpegBest.wall, djpeg.wall);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["load_ms"] = loadTotal.wall * 1000 / n;
    state.counters["djpeg_ms"] = djpegTotal.wall * 1000 / n;
    state.counters["ratio"] = loadTotal.wall / djpegTotal.wall;
    state.counters["ratio_best"] = loadBest.wall / djpegBest.wall;
    state.counters["ratio_cpu"] = loadTotal.cpu / djpegTotal.cpu;
    state.counters["file_MB"] = static_cast<double>(fs::file_size(file)) / 1e6;
}
BENCHMARK(BM_LoadImageFileVsDjpeg)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);

long StatusKb(const char* field)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0)
            return std::strtol(line.c_str() + std::string(field).size(), nullptr, 10);
    return -1;
}

// One load in this process, for the peak measurement: the growth of resident
// memory from just before the load to its high-water mark, in bytes.
int MeasurePeak(const char* file)
{
    // Start the high-water mark from what is resident now.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = StatusKb("VmRSS:");
    Bitmap bitmap;
    if (!LoadImageFile(file, &bitmap))
        return 1;
    const long peak = StatusKb("VmHWM:");
    std::printf("%ld\n", (peak - before) * 1024);
    return 0;
}

// Peak resident memory of one load, in units of the finished 24-bit picture
// (width x 3 x height). Measured in a fresh run of this program, so the other
// benchmarks' memory and high-water mark stay out.
void BM_LoadImageFilePeakMemory(benchmark::State& state)
{
    const std::string& file = PhotoJpeg();
    const double image = static_cast<double>(kWidth) * 3 * kHeight;
    double grown = -1;
    for (auto _ : state) {
        const std::string command = fs::read_symlink("/proc/self/exe").string() + " --peak-memory " + file;
        std::FILE* child = ::popen(command.c_str(), "r");
        if (child == nullptr || std::fscanf(child, "%lf", &grown) != 1)
            grown = -1;
        if (child != nullptr && ::pclose(child) != 0)
            grown = -1;
        if (grown < 0) {
            state.SkipWithError("measurement failed");
            return;
        }
    }
    state.counters["peak_MB"] = grown / 1e6;
    state.counters["image_MB"] = image / 1e6;
    state.counters["peak_over_image"] = grown / image;
}
BENCHMARK(BM_LoadImageFilePeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

// The settings sequences, the sound applied as the main window applies it.

struct SettingsRun {
    RecordingMidiOutput midi;
    WindowPlaces places;
    std::string path = TempDir() + "/AURELO.INI";

    Instrument inst{midi};
    DesignSettings design;

    ~SettingsRun()
    {
        inst.MidiPort.reset();
        fs::remove(path);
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
};

// A close after a start without a file: every key is new.
void BM_SaveSettingsFirstTime(benchmark::State& state)
{
    SettingsRun run;
    std::uint64_t replacements = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(run.path);
        ProfileFile ini(run.path);
        run.Load(ini);
        state.ResumeTiming();
        run.Save(ini);
        replacements = ini.Replacements();
    }
    state.counters["replacements"] = static_cast<double>(replacements);
}
BENCHMARK(BM_SaveSettingsFirstTime)->Unit(benchmark::kMillisecond);

// A close where the window moved and one program changed, nothing else.
void BM_SaveSettingsAfterMove(benchmark::State& state)
{
    SettingsRun run;
    ProfileFile ini(run.path);
    run.Load(ini);
    run.Save(ini);
    const std::uint64_t before = ini.Replacements();
    int step = 0;
    for (auto _ : state) {
        run.places.left = 100 + (step % 2);
        run.inst.MidiPort->ChanProgram[0] = step % 2;
        ++step;
        run.Save(ini);
    }
    state.counters["replacements_per_save"] =
        static_cast<double>(ini.Replacements() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SaveSettingsAfterMove)->Unit(benchmark::kMillisecond);

// The two loads of a start (creation and show) from a full file.
void BM_LoadSettings(benchmark::State& state)
{
    SettingsRun run;
    {
        ProfileFile ini(run.path);
        run.Load(ini);
        run.Save(ini);
    }
    for (auto _ : state) {
        ProfileFile ini(run.path);
        run.Load(ini);
    }
}
BENCHMARK(BM_LoadSettings)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == "--peak-memory")
        return MeasurePeak(argv[2]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(TempDir(), ec);
    return 0;
}
