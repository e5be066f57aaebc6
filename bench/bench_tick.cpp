// One whole tick as the main window runs it: both sensor readings, StepBars and
// the port's count-down, with the port open on the recording device.
//
// Every heap allocation in the process is counted by the replaced global
// operator new; the counts taken around the timed loops must stay at zero. The
// program exits with status 1 when a tick allocated, or when the counter itself
// does not see an allocation it should.
//
// Figures: bench_tick --benchmark_repetitions=10 --benchmark_report_aggregates_only=true
#include "engine/instrument.h"
#include "support/recording_output.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

// ---- Counting allocator ------------------------------------------------------

namespace {
std::atomic<std::uint64_t> g_allocations{0};

void* Allocate(std::size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* AllocateAligned(std::size_t size, std::align_val_t align)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    const std::size_t a = static_cast<std::size_t>(align);
    const std::size_t rounded = (size + a - 1) / a * a;
    if (void* p = std::aligned_alloc(a, rounded == 0 ? a : rounded))
        return p;
    throw std::bad_alloc();
}
} // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new(std::size_t size, std::align_val_t align) { return AllocateAligned(size, align); }
void* operator new[](std::size_t size, std::align_val_t align) { return AllocateAligned(size, align); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

// ---- The engine as the main window sets it up --------------------------------

namespace {

constexpr int kWidth = 632;
constexpr int kHeight = 446;

std::int32_t MouseX = 0;
std::int32_t MouseY = 0;

RecordingMidiOutput g_recorder;
Instrument* g_instrument = nullptr;

// Allocations seen inside timed loops, and the ticks they covered, over all runs.
std::uint64_t g_tickAllocations = 0;
std::uint64_t g_ticks = 0;

void SetUpEngine()
{
    // Room for every message of a long run, so recording never grows the vector.
    g_recorder.events.reserve(1u << 16);
    if (g_instrument == nullptr) {
        g_instrument = new Instrument(g_recorder);
        g_instrument->NewPort();
    }
    Instrument& inst = *g_instrument;
    TMidiPort& port = *inst.MidiPort;
    for (NoteSlot& s : port.Slots)
        s.Busy = 0;
    if (port.Handle == 0)
        port.Open();
    port.ApplyChannelSetup(90, 0);

    inst.SensorX.InitFilter(0, 4);
    inst.SensorY.InitFilter(0, 4);

    BarField& f = inst.Field;
    f.field_prm.ActiveColor = 0x0000FF;
    f.field_prm.LeftLowerColor = 0x800000;
    f.field_prm.LeftUpperColor = 0x800080;
    f.field_prm.RightLowerColor = 0x800000;
    f.field_prm.RightUpperColor = 0x00FF00;
    f.CreateBars();

    inst.SensorX.SetRange(0, kWidth);
    inst.SensorY.SetRange(0, kHeight);
    f.LayoutBars(kWidth, kHeight);
    for (int i = 0; i < 24; ++i)
        f.PlaceBar(i, kWidth);
    MouseX = kWidth / 2;
    MouseY = kHeight / 2;
    g_recorder.Clear();
}

// Timer1Timer.
inline void Tick() { g_instrument->Tick(MouseX, MouseY, kWidth); }

struct Point {
    std::int32_t x, y;
};

// A pointer that rests, circles through every zone, and dwells in corners and
// at edges, so the ticks include note starts, second tries and long notes.
std::vector<Point> MakePath()
{
    std::vector<Point> path;
    auto rest = [&](int x, int y, int n) {
        for (int i = 0; i < n; ++i)
            path.push_back({x, y});
    };
    rest(kWidth / 2, kHeight / 2, 200);
    for (int k = 0; k < 400; ++k) {
        const double a = 2 * 3.141592653589793 * k / 100;
        path.push_back({static_cast<std::int32_t>(kWidth / 2 + 0.48 * kWidth * std::cos(a)),
                        static_cast<std::int32_t>(kHeight / 2 - 0.48 * kHeight * std::sin(a))});
    }
    rest(0, 0, 150);
    rest(kWidth, kHeight / 2, 150);
    rest(kWidth, kHeight, 150);
    rest(kWidth / 2, 0, 150);
    return path;
}

void Run(benchmark::State& state, const std::vector<Point>& path)
{
    SetUpEngine();
    std::size_t i = 0;
    std::uint64_t sends = 0;
    const std::uint64_t before = g_allocations.load(std::memory_order_relaxed);
    for (auto _ : state) {
        MouseX = path[i].x;
        MouseY = path[i].y;
        if (++i == path.size())
            i = 0;
        Tick();
        if (g_recorder.events.size() > (1u << 15)) { // clear() keeps the capacity
            sends += g_recorder.events.size();
            g_recorder.events.clear();
        }
    }
    const std::uint64_t allocations = g_allocations.load(std::memory_order_relaxed) - before;
    sends += g_recorder.events.size();
    g_tickAllocations += allocations;
    g_ticks += static_cast<std::uint64_t>(state.iterations());
    const double ticks = static_cast<double>(state.iterations());
    state.counters["allocs_per_tick"] = static_cast<double>(allocations) / ticks;
    state.counters["msgs_per_tick"] = static_cast<double>(sends) / ticks;
    if (allocations != 0)
        state.SkipWithError("a tick allocated on the heap");
}

void BM_TickMovingPointer(benchmark::State& state)
{
    static const std::vector<Point> path = MakePath();
    Run(state, path);
}
BENCHMARK(BM_TickMovingPointer);

void BM_TickPointerAtCentre(benchmark::State& state)
{
    static const std::vector<Point> path{{kWidth / 2, kHeight / 2}};
    Run(state, path);
}
BENCHMARK(BM_TickPointerAtCentre);

} // namespace

int main(int argc, char** argv)
{
    // The counter must see an allocation, or a zero below would prove nothing.
    const std::uint64_t probe = g_allocations.load();
    int* volatile p = new int(1); // volatile: the pair may not be optimised away
    delete p;
    if (g_allocations.load() - probe != 1) {
        std::fprintf(stderr, "bench_tick: the allocation counter does not see operator new\n");
        return 1;
    }

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("ticks run: %llu, heap allocations during ticks: %llu\n", static_cast<unsigned long long>(g_ticks),
                static_cast<unsigned long long>(g_tickAllocations));
    if (g_tickAllocations != 0) {
        std::fprintf(stderr, "bench_tick: ticks allocated on the heap\n");
        return 1;
    }
    return g_ticks > 0 ? 0 : 1;
}
