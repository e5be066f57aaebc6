// The ring between the window's thread and the render thread, driven from two
// threads at once: random bursts on both sides, every value checked in order.
// Under ThreadSanitizer (the tsan label) this is also the ring's race check.
#include "devices/spsc_ring.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <thread>

namespace {

// Wider than a word, with a check half: a slot read while it is being written
// shows as a torn pair.
struct Stamped {
    std::uint64_t seq = 0;
    std::uint64_t check = ~std::uint64_t{0};
};

struct RunResult {
    std::uint64_t pushed = 0;
    std::uint64_t popped = 0;
    std::uint64_t refusedFull = 0;
    std::uint64_t foundEmpty = 0;
    std::uint64_t firstWrong = 0; // 1 + the index of the first value out of order or torn; 0: none
};

// Both sides work in bursts of 1..burst values with short random pauses, until
// `count` values have passed or the time is up. Bounded either way.
RunResult RunBoth(std::size_t capacity, std::uint64_t count, int burst, std::uint32_t seed)
{
    SpscRing<Stamped> ring(capacity);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    RunResult r;
    std::thread producer([&] {
        std::mt19937 rng(seed);
        std::uniform_int_distribution<int> burstLen(1, burst);
        std::uniform_int_distribution<int> pause(0, 3);
        std::uint64_t next = 0;
        while (next < count && std::chrono::steady_clock::now() < deadline) {
            for (int n = burstLen(rng); n > 0 && next < count; --n) {
                if (ring.Push(Stamped{next, ~next}))
                    ++next;
                else
                    ++r.refusedFull;
            }
            if (pause(rng) == 0)
                std::this_thread::yield();
        }
        r.pushed = next;
    });
    std::thread consumer([&] {
        std::mt19937 rng(seed ^ 0x9e3779b9u);
        std::uniform_int_distribution<int> burstLen(1, burst);
        std::uniform_int_distribution<int> pause(0, 3);
        std::uint64_t expected = 0;
        while (expected < count && std::chrono::steady_clock::now() < deadline + std::chrono::seconds(1)) {
            for (int n = burstLen(rng); n > 0; --n) {
                Stamped v;
                if (!ring.Pop(v)) {
                    ++r.foundEmpty;
                    break;
                }
                if (r.firstWrong == 0 && (v.seq != expected || v.check != ~expected))
                    r.firstWrong = expected + 1;
                ++expected;
            }
            if (pause(rng) == 0)
                std::this_thread::yield();
        }
        r.popped = expected;
    });
    producer.join();
    consumer.join();
    // What the producer left when its time ran out is still there, in order.
    Stamped v;
    while (ring.Pop(v)) {
        if (r.firstWrong == 0 && (v.seq != r.popped || v.check != ~r.popped))
            r.firstWrong = r.popped + 1;
        ++r.popped;
    }
    EXPECT_TRUE(ring.Empty());
    return r;
}

TEST(SpscRingTwoThreads, RandomBurstsArriveWholeAndInOrder)
{
    struct Case {
        std::size_t capacity;
        int burst;
    };
    // A ring smaller than a burst (full and empty all the time), one about a
    // burst, and a capacity that is rounded up to a power of two.
    for (const Case c : {Case{2, 16}, Case{8, 8}, Case{100, 64}}) {
        SCOPED_TRACE(testing::Message() << "capacity " << c.capacity << ", bursts up to " << c.burst);
        const std::uint64_t count = 200000;
        const RunResult r = RunBoth(c.capacity, count, c.burst, 1234u + static_cast<std::uint32_t>(c.capacity));
        EXPECT_EQ(r.firstWrong, 0u) << "value " << r.firstWrong - 1 << " arrived out of order or torn";
        EXPECT_EQ(r.popped, r.pushed) << "values lost or made up";
        EXPECT_GT(r.pushed, count / 10) << "too few values passed to mean anything";
        // Both edges were met: the producer refused by a full ring, the
        // consumer finding it empty.
        EXPECT_GT(r.refusedFull, 0u);
        EXPECT_GT(r.foundEmpty, 0u);
    }
}

} // namespace
