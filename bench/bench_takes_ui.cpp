// Takes through the main window: what recording adds to a tick (the tap, the
// recorder and the journal's write), the stop to the file on disk after a
// minute and an hour of playing, and what an hour of that playing holds.
//
// Run offscreen, side by side in one run:
//   QT_QPA_PLATFORM=offscreen bench_takes_ui --benchmark_repetitions=3
#include "ui/main_form.h"

#include "support/recording_output.h"
#include "support/fake_synth.h"
#include "ui/take_controller.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <memory>

namespace {

QTemporaryDir* g_home = nullptr;

struct Window {
    RecordingMidiOutput devices;
    FakeSynth synth;
    std::unique_ptr<TAureloMainForm> form;
    int i = 0;
    Window()
    {
        form = std::make_unique<TAureloMainForm>(
            devices, synth, [](const QString& text) { std::fprintf(stderr, "%s\n", qPrintable(text)); }, nullptr,
            (g_home->path() + "/AURELO.INI").toStdString());
        form->show();
        QApplication::processEvents();
        form->Timer1->stop();
    }
    // One tick with the pointer sweeping, so the bars play.
    void Tick()
    {
        form->MouseX = (i * 37) % 630;
        form->MouseY = (i * 53) % 426;
        ++i;
        form->Timer1Timer();
        devices.Clear();
    }
};

void BM_Tick(benchmark::State& state)
{
    Window w;
    if (state.range(0) != 0)
        w.form->Takes->Start();
    for (auto _ : state)
        w.Tick();
    if (state.range(0) != 0)
        w.form->Takes->Stop();
}
BENCHMARK(BM_Tick)->ArgName("recording")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// From the stop (the last note's tick) until the take is a file on disk and
// its journal gone.
void BM_StopToFileOnDisk(benchmark::State& state)
{
    const int ticks = static_cast<int>(state.range(0)) * 20;
    Window w;
    for (auto _ : state) {
        w.form->Takes->Start();
        for (int t = 0; t < ticks; ++t)
            w.Tick();
        const auto start = std::chrono::steady_clock::now();
        w.form->Takes->Stop();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    const capture::Take& take = w.form->Takes->LastTake();
    state.counters["events"] = static_cast<double>(take.events.size());
    state.counters["take_MiB"] = static_cast<double>(take.events.capacity() * sizeof(capture::TakeEvent)) / (1 << 20);
}
BENCHMARK(BM_StopToFileOnDisk)
    ->ArgName("seconds")
    ->Arg(60)
    ->Arg(3600)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    g_home = &home;
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
