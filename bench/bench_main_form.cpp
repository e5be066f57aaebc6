// The main window's whole tick: sensors, dynamics, the port's count-down, the
// bar widgets taking their records, and the repaint that follows, with a
// background picture (3840 x 2160 stretched unless told otherwise).
//
// Run it on the display it should measure (an X server, or QT_QPA_PLATFORM=offscreen):
//   bench_main_form [--client=WxH] [--picture=WxH] [--tile] [--benchmark_repetitions=5 ...]
// --tile tiles the picture instead of stretching it; --picture=1x1 --tile is
// the worst case for tiling. --no-picture: the plain colour, as most play.
// --recording: a take records meanwhile (its indicator in the corner).
#include "ui/main_form.h"
#include "bench_picture.h"
#include "ui/take_controller.h"

#include "storage/bitmap.h"
#include "engine/midi_port.h"
#include "support/recording_output.h"
#include "support/fake_synth.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

// Heap allocations, counted to report how many a tick and its repaint make.
namespace {
std::atomic<std::uint64_t> g_allocations{0};
}
void* operator new(std::size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

QSize g_client(1280, 720);
QSize g_picture(3840, 2160);
bool g_tile = false;
bool g_picture_on = true;
bool g_recording = false;
TAureloMainForm* g_form = nullptr;

// Moves the recorded pointer round a circle, as a player would.
void MovePointer(TAureloMainForm& f, int step)
{
    const double a = step * 0.05;
    f.MouseX = static_cast<int>(f.ClientWidth() * (0.5 + 0.4 * std::cos(a)));
    f.MouseY = static_cast<int>(f.ClientHeight() * (0.5 + 0.4 * std::sin(a)));
}

// Tick, then let Qt paint what changed (bars moved, their background beneath).
void BM_TickWithRepaint(benchmark::State& state)
{
    TAureloMainForm& f = *g_form;
    int step = 0;
    const std::uint64_t before = g_allocations.load();
    for (auto _ : state) {
        MovePointer(f, step++);
        f.Timer1Timer();
        QApplication::processEvents();
    }
    state.counters["allocs_per_tick"] =
        static_cast<double>(g_allocations.load() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_TickWithRepaint)->Unit(benchmark::kMicrosecond);

// The worst case: the whole client area painted again after every tick.
void BM_TickWithFullRepaint(benchmark::State& state)
{
    TAureloMainForm& f = *g_form;
    int step = 0;
    for (auto _ : state) {
        MovePointer(f, step++);
        f.Timer1Timer();
        f.Client->repaint();
    }
}

// The tick alone: sensors, dynamics, port, and the widgets taking their records.
void BM_TickWithoutPaint(benchmark::State& state)
{
    TAureloMainForm& f = *g_form;
    int step = 0;
    const std::uint64_t before = g_allocations.load();
    for (auto _ : state) {
        MovePointer(f, step++);
        f.Timer1Timer();
    }
    state.counters["allocs_per_tick"] =
        static_cast<double>(g_allocations.load() - before) / static_cast<double>(state.iterations());
    QApplication::processEvents();
}
BENCHMARK(BM_TickWithoutPaint)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TickWithFullRepaint)->Unit(benchmark::kMicrosecond);

// The paint alone: the whole client area, picture and bars, without a tick.
void BM_FullRepaint(benchmark::State& state)
{
    TAureloMainForm& f = *g_form;
    for (auto _ : state)
        f.Client->repaint();
}
BENCHMARK(BM_FullRepaint)->Unit(benchmark::kMicrosecond);

// For comparison: scaling the picture at every paint, as a naive paint would.
void BM_ScaleBigPictureOnce(benchmark::State& state)
{
    QImage image(3840, 2160, QImage::Format_RGB888);
    image.fill(Qt::darkCyan);
    const QPixmap picture = QPixmap::fromImage(image);
    for (auto _ : state) {
        QPixmap scaled = picture.scaled(g_client, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        benchmark::DoNotOptimize(scaled);
    }
}
BENCHMARK(BM_ScaleBigPictureOnce)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        int w = 0, h = 0;
        bool ours = true;
        if (std::sscanf(argv[i], "--client=%dx%d", &w, &h) == 2 && w > 0 && h > 0)
            g_client = QSize(w, h);
        else if (std::sscanf(argv[i], "--picture=%dx%d", &w, &h) == 2 && w > 0 && h > 0)
            g_picture = QSize(w, h);
        else if (std::strcmp(argv[i], "--tile") == 0)
            g_tile = true;
        else if (std::strcmp(argv[i], "--no-picture") == 0)
            g_picture_on = false;
        else if (std::strcmp(argv[i], "--recording") == 0)
            g_recording = true;
        else
            ours = false;
        if (ours) {
            std::memmove(&argv[i], &argv[i + 1], sizeof(char*) * (argc - i));
            --argc;
            --i;
        }
    }
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);

    QTemporaryDir dir;
    const QString picture = WritePicture(dir.path(), g_picture);
    const QString ini = dir.path() + "/AURELO.INI";
    {
        QFile f(ini);
        f.open(QIODevice::WriteOnly);
        f.write(("[Design]\nEnableBgImage=" + std::string(g_picture_on ? "1" : "0") +
                 "\nStretchBgImage=" + std::string(g_tile ? "0" : "1") + "\nBgImage=" + picture.toStdString() + "\n")
                    .c_str());
    }

    RecordingMidiOutput rec;
    rec.events.reserve(1 << 20);
    FakeSynth synth;
    {
        TAureloMainForm form(
            rec, synth, [](const QString& text) { std::fprintf(stderr, "%s\n", qPrintable(text)); }, nullptr,
            ini.toStdString());
        g_form = &form;
        form.show();
        if (!QTest::qWaitForWindowExposed(&form)) {
            std::fprintf(stderr, "the window was not shown\n");
            return 1;
        }
        QTest::qWait(300); // framed by the window manager: the stored outer size is applied
        form.Timer1->stop();
        form.resize(g_client.width(), g_client.height() + (form.height() - form.ClientHeight()));
        QTest::qWait(200);
        form.Timer1->stop();
        if (g_picture_on &&
            (form.Design.BgBitmap == nullptr || form.Design.BgBitmap->Empty() || !form.Design.EnableBgImage)) {
            std::fprintf(stderr, "the background picture did not load\n");
            return 1;
        }
        if (g_recording)
            form.FileRecordClick();
        if (g_picture_on)
            std::fprintf(stderr, "client %dx%d, picture %dx%d %s, platform %s\n", form.ClientWidth(),
                         form.ClientHeight(), form.Design.BgBitmap->Width(), form.Design.BgBitmap->Height(),
                         form.Design.StretchBgImage ? "stretched" : "tiled",
                         qPrintable(QGuiApplication::platformName()));
        else
            std::fprintf(stderr, "client %dx%d, no picture, platform %s\n", form.ClientWidth(), form.ClientHeight(),
                         qPrintable(QGuiApplication::platformName()));
        if (g_recording)
            std::fprintf(stderr, "recording a take: %s\n", form.Takes->Recording() ? "yes" : "no");
        benchmark::RunSpecifiedBenchmarks();
        if (g_recording)
            form.FileRecordClick(); // stopped and saved: nothing asks at the close
        rec.events.clear();
        form.close();
        g_form = nullptr;
    }
    benchmark::Shutdown();
    return 0;
}
