// The built-in synth's render callback is real-time code: over a rendered take
// with real events, program changes and SoundFont switches through real
// FluidSynth, it allocates nothing, frees nothing and takes no lock.
//
// The counts come from this program's own malloc family (handing on to
// glibc's) and its own lock calls (handing on to the next definition), which
// count only on a thread that has switched counting on: the thread that
// renders, for the length of each Render(). They see FluidSynth's C
// allocations as well as operator new, and the locks of glibc, GLib (which
// FluidSynth locks with) and OpenMP.
//
// Debian's FluidSynth runs its reverb and chorus in an OpenMP parallel
// section, once per fluid_synth_process() call. With one thread libgomp
// would allocate and free a team for it each time; the synth runs such a
// section inline instead, so it is counted like the rest. The section's one
// barrier is counted apart: outside a team it returns at once, inside one it
// could wait, and none may be inside one.
//
// FluidSynth built on its C++11 threading layer (Debian's 2.6, without GLib)
// makes each of its atomic operations a lock of one mutex of its own, also
// inside its render call; no setting and no other render call avoids it. The
// locks that FluidSynth's own code takes directly are counted apart: on such
// a build they may be on that one mutex only, and the test says how many;
// where FluidSynth threads with GLib there may be none at all.
#include "devices/builtin_synth.h"
#include "devices/openmp_inline.h"
#include "engine/midi_messages.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <link.h>
#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
void* __libc_malloc(std::size_t size);
void __libc_free(void* p);
void* __libc_calloc(std::size_t n, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void* __libc_memalign(std::size_t align, std::size_t size);
char* fluid_version_str(void);
}

namespace {

struct Tally {
    std::atomic<long> allocs{0}, frees{0}, locks{0};
};
thread_local bool tCounting = false;
Tally gOurs;
std::atomic<long> gBarriers{0}, gTeamBarriers{0};

Tally* Counting() { return tCounting ? &gOurs : nullptr; }

void CountAlloc()
{
    if (Tally* t = Counting())
        t->allocs.fetch_add(1, std::memory_order_relaxed);
}

void CountFree()
{
    if (Tally* t = Counting())
        t->frees.fetch_add(1, std::memory_order_relaxed);
}

void CountLock()
{
    if (Tally* t = Counting())
        t->locks.fetch_add(1, std::memory_order_relaxed);
}

// FluidSynth's own code (its executable segment), found before anything is
// counted; and the mutexes it locked there while counting.
std::uintptr_t gFluidFrom = 0, gFluidTo = 0;
std::atomic<long> gFluidLocks{0};
std::atomic<void*> gFluidMutex{nullptr};
std::atomic<bool> gFluidMutexes{false}; // more than one

int FindFluidSynth(dl_phdr_info* info, std::size_t, void*)
{
    if (info->dlpi_name == nullptr || std::strstr(info->dlpi_name, "libfluidsynth") == nullptr)
        return 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type == PT_LOAD && (ph.p_flags & PF_X)) {
            gFluidFrom = info->dlpi_addr + ph.p_vaddr;
            gFluidTo = gFluidFrom + ph.p_memsz;
        }
    }
    return 1;
}

// A lock taken by pthread_mutex_lock's caller at `from`.
void CountMutexLock(const void* from, pthread_mutex_t* m)
{
    if (!tCounting)
        return;
    const auto at = reinterpret_cast<std::uintptr_t>(from);
    if (at < gFluidFrom || at >= gFluidTo) {
        CountLock();
        return;
    }
    gFluidLocks.fetch_add(1, std::memory_order_relaxed);
    void* first = nullptr;
    if (!gFluidMutex.compare_exchange_strong(first, m) && first != m)
        gFluidMutexes.store(true, std::memory_order_relaxed);
}

// The next definition of a function this program replaces, found once.
template <typename F> F Next(std::atomic<void*>& slot, const char* name)
{
    void* f = slot.load(std::memory_order_acquire);
    if (!f) {
        f = dlsym(RTLD_NEXT, name);
        slot.store(f, std::memory_order_release);
    }
    return reinterpret_cast<F>(f);
}

} // namespace

extern "C" {

void* malloc(std::size_t size)
{
    CountAlloc();
    return __libc_malloc(size);
}

void free(void* p)
{
    if (p)
        CountFree();
    __libc_free(p);
}

void* calloc(std::size_t n, std::size_t size)
{
    CountAlloc();
    return __libc_calloc(n, size);
}

void* realloc(void* p, std::size_t size)
{
    CountAlloc();
    return __libc_realloc(p, size);
}

void* memalign(std::size_t align, std::size_t size)
{
    CountAlloc();
    return __libc_memalign(align, size);
}

void* aligned_alloc(std::size_t align, std::size_t size)
{
    CountAlloc();
    return __libc_memalign(align, size);
}

int posix_memalign(void** out, std::size_t align, std::size_t size)
{
    CountAlloc();
    void* p = __libc_memalign(align, size);
    if (!p)
        return ENOMEM;
    *out = p;
    return 0;
}

#define AURELO_COUNTED_LOCK(ret, name, params, args)                                                                   \
    ret name params                                                                                                    \
    {                                                                                                                  \
        static std::atomic<void*> next{nullptr};                                                                       \
        CountLock();                                                                                                   \
        return Next<ret(*) params>(next, #name) args;                                                                  \
    }

int pthread_mutex_lock(pthread_mutex_t* m)
{
    static std::atomic<void*> next{nullptr};
    CountMutexLock(__builtin_return_address(0), m);
    return Next<int (*)(pthread_mutex_t*)>(next, "pthread_mutex_lock")(m);
}
AURELO_COUNTED_LOCK(int, pthread_mutex_trylock, (pthread_mutex_t * m), (m))
AURELO_COUNTED_LOCK(int, pthread_rwlock_rdlock, (pthread_rwlock_t * l), (l))
AURELO_COUNTED_LOCK(int, pthread_rwlock_wrlock, (pthread_rwlock_t * l), (l))
AURELO_COUNTED_LOCK(int, pthread_cond_wait, (pthread_cond_t * c, pthread_mutex_t* m), (c, m))
AURELO_COUNTED_LOCK(int, sem_wait, (sem_t * s), (s))
AURELO_COUNTED_LOCK(void, g_mutex_lock, (void* m), (m))
AURELO_COUNTED_LOCK(int, g_mutex_trylock, (void* m), (m))
AURELO_COUNTED_LOCK(void, g_rec_mutex_lock, (void* m), (m))
AURELO_COUNTED_LOCK(void, GOMP_critical_start, (), ())

// FluidSynth's effects section passes one barrier. libgomp's functions are
// looked up as the test starts: a lookup may allocate.
static const auto gNextBarrier = reinterpret_cast<void (*)()>(dlsym(RTLD_NEXT, "GOMP_barrier"));
static const auto gOpenMpLevel = reinterpret_cast<int (*)()>(dlsym(RTLD_NEXT, "omp_get_level"));

void GOMP_barrier()
{
    if (tCounting) {
        gBarriers.fetch_add(1, std::memory_order_relaxed);
        if (gOpenMpLevel() > 0)
            gTeamBarriers.fetch_add(1, std::memory_order_relaxed);
    }
    gNextBarrier();
}

} // extern "C"

namespace {

const std::string kTimGM = "/usr/share/sounds/sf2/TimGM6mb.sf2";
const std::string kFluidR3 = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
constexpr int kRate = 48000;
constexpr int kPeriod = 256;
constexpr std::int64_t kMs = 1'000'000;

struct Counts {
    long allocs = 0, frees = 0, locks = 0;
    Counts& operator+=(const Counts& o)
    {
        allocs += o.allocs;
        frees += o.frees;
        locks += o.locks;
        return *this;
    }
};

Counts Now(const Tally& t) { return {t.allocs.load(), t.frees.load(), t.locks.load()}; }

Counts Minus(const Counts& a, const Counts& b) { return {a.allocs - b.allocs, a.frees - b.frees, a.locks - b.locks}; }

// What f did on this thread, and the barriers it passed (outside a team, in one).
struct Count {
    Counts ours;
    long barriers = 0, teamBarriers = 0;
};

template <typename F> Count Counted(F&& f)
{
    const Counts ours = Now(gOurs);
    const long barriers = gBarriers.load(), teamBarriers = gTeamBarriers.load();
    tCounting = true;
    f();
    tCounting = false;
    return {Minus(Now(gOurs), ours), gBarriers.load() - barriers, gTeamBarriers.load() - teamBarriers};
}

TEST(SynthRealtime, TheCountersSeeAllocationsFreesAndLocks)
{
    std::mutex m;
    int* volatile p = nullptr;
    const Count c = Counted([&] {
        p = new int(1);
        delete p;
        std::lock_guard<std::mutex> lock(m);
    });
    EXPECT_EQ(c.ours.allocs, 1);
    EXPECT_EQ(c.ours.frees, 1);
    EXPECT_EQ(c.ours.locks, 1);
    EXPECT_EQ(c.barriers, 0);
}

// The program's GOMP_parallel is the one FluidSynth calls: a one-thread
// section runs inline on the calling thread and costs nothing, where
// libgomp's own allocates a team for it.
TEST(SynthRealtime, OneThreadOpenMpSectionsRunInlineForTheWholeProcess)
{
    using Parallel = void (*)(void (*)(void*), void*, unsigned, unsigned);
    ASSERT_TRUE(OpenMpInlineInEffect());
    const auto process = reinterpret_cast<Parallel>(dlsym(RTLD_DEFAULT, "GOMP_parallel"));
    const auto libgomp = reinterpret_cast<Parallel>(dlsym(RTLD_NEXT, "GOMP_parallel"));
    ASSERT_NE(process, nullptr);
    ASSERT_NE(libgomp, nullptr);
    ASSERT_NE(process, libgomp);
    struct Section {
        pthread_t ranOn{};
        int runs = 0;
    };
    auto body = [](void* data) {
        auto* s = static_cast<Section*>(data);
        s->ranOn = pthread_self();
        ++s->runs;
    };
    Section inlined;
    const Count ours = Counted([&] { process(body, &inlined, 1, 0); });
    EXPECT_EQ(inlined.runs, 1);
    EXPECT_TRUE(pthread_equal(inlined.ranOn, pthread_self()));
    EXPECT_EQ(ours.ours.allocs, 0);
    EXPECT_EQ(ours.ours.frees, 0);
    // libgomp's own, for the same section, is what the counters would see.
    Section team;
    const Count theirs = Counted([&] { libgomp(body, &team, 1, 0); });
    EXPECT_EQ(team.runs, 1);
    EXPECT_GT(theirs.ours.allocs + theirs.ours.frees, 0);
}

TEST(SynthRealtime, RenderingATakeWithSwitchesAllocatesFreesAndLocksNothing)
{
    std::int64_t now = 0;
    BuiltinSynthOptions o;
    o.audio = false;
    o.periodSize = kPeriod;
    o.clock = [&now] { return now; };
    BuiltinSynth synth(kTimGM, o);
    ASSERT_TRUE(synth.WaitLoaded(120000));
    ASSERT_TRUE(synth.Ready());
    dl_iterate_phdr(FindFluidSynth, nullptr);
    ASSERT_LT(gFluidFrom, gFluidTo) << "FluidSynth's code not found";
    // Its GLib threading is loaded with it; without GLib it threads on C++11.
    void* glib = dlopen("libglib-2.0.so.0", RTLD_LAZY | RTLD_NOLOAD);
    const bool threadsOnGlib = glib != nullptr;
    if (glib)
        dlclose(glib);
    const long fluidLocksBefore = gFluidLocks.load();

    std::vector<float> l(kPeriod), r(kPeriod);
    std::int64_t frame = 0;
    Counts ours;
    long barriers = 0, teamBarriers = 0, periods = 0;
    double energy = 0;
    // One period as the stream would ask for it, on time.
    auto period = [&] {
        now = frame * 1'000'000'000 / kRate;
        bool rendered = false;
        const Count c = Counted([&] { rendered = synth.Render(l.data(), r.data(), kPeriod); });
        ASSERT_TRUE(rendered);
        ours += c.ours;
        barriers += c.barriers;
        teamBarriers += c.teamBarriers;
        ++periods;
        for (int i = 0; i < kPeriod; ++i)
            energy += double(l[std::size_t(i)]) * l[std::size_t(i)] + double(r[std::size_t(i)]) * r[std::size_t(i)];
        frame += kPeriod;
    };
    // Periods up to a time on the take's clock.
    auto until = [&](std::int64_t ns) {
        while (frame * 1'000'000'000 / kRate < ns)
            period();
    };

    // The take: a tick every 50 ms, notes in both columns ended two ticks
    // later, a program change and a volume and pan every second, and two
    // SoundFont switches on the way, each taken over while notes are held.
    struct Switch {
        int tick;
        std::string font;
    };
    const std::vector<Switch> switches = {{40, kFluidR3}, {100, kTimGM}};
    std::size_t nextSwitch = 0;
    int keys[2] = {0, 0};
    std::vector<double> energies;
    for (int tick = 0; tick < 160; ++tick) {
        const std::int64_t at = 100 * kMs + tick * 50 * kMs;
        until(at);
        now = at;
        for (std::uint8_t ch = 0; ch < 2; ++ch) {
            if (tick % 20 == ch) {
                synth.Send(kProgramChange | ch, std::uint8_t((tick / 20 * 7 + ch * 40) % 128), 0);
                synth.Send(kControlChange | ch, kCtrlVolume, std::uint8_t(70 + tick % 50));
                synth.Send(kControlChange | ch, kCtrlPan, ch ? 96 : 32);
            }
            if (tick % 3 == ch) {
                if (keys[ch])
                    synth.Send(kNoteOn | ch, std::uint8_t(keys[ch]), 0);
                keys[ch] = 48 + (tick * 5 + ch * 7) % 36;
                synth.Send(kNoteOn | ch, std::uint8_t(keys[ch]), 100);
            }
        }
        if (nextSwitch < switches.size() && tick == switches[nextSwitch].tick) {
            // Loaded in the background while the take plays on; its answer
            // comes before it is taken over, at the next period.
            std::atomic<bool> done{false};
            std::atomic<int> code{-1};
            synth.SwitchSoundFont(switches[nextSwitch].font, [&](const Error& e) {
                code = int(e.code);
                done = true;
            });
            while (!done) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            ASSERT_EQ(code, int(ErrorCode::None)) << switches[nextSwitch].font;
            EXPECT_EQ(synth.SoundFont(), switches[nextSwitch].font);
            ++nextSwitch;
        }
    }
    until(100 * kMs + 170 * 50 * kMs);
    ASSERT_EQ(nextSwitch, switches.size());
    EXPECT_GT(std::sqrt(energy / double(frame)), 0.01) << "the take made no sound";
    EXPECT_EQ(ours.allocs, 0);
    EXPECT_EQ(ours.frees, 0);
    EXPECT_EQ(ours.locks, 0);
    const long fluidLocks = gFluidLocks.load() - fluidLocksBefore;
    if (threadsOnGlib)
        EXPECT_EQ(fluidLocks, 0) << "FluidSynth with GLib locked a mutex of its own";
    else
        EXPECT_FALSE(gFluidMutexes.load()) << "FluidSynth locked more than its atomics' one mutex";
    // FluidSynth's effects ran (a barrier each time), never in a team.
    EXPECT_GT(barriers, 0);
    EXPECT_EQ(teamBarriers, 0);
    std::printf("FluidSynth %s (threading on %s): %ld periods of %d frames: %ld allocations, %ld frees, %ld locks; "
                "FluidSynth's own mutex locked %ld times; its effects section %ld times, %ld of them in a team\n",
                fluid_version_str(), threadsOnGlib ? "GLib" : "C++11", periods, kPeriod, ours.allocs, ours.frees,
                ours.locks, fluidLocks, barriers, teamBarriers);
}

} // namespace
