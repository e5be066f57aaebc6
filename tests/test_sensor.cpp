// The pointer sensor: clamping, the running-sum filters over their 256-entry
// ring, and the mapping of an average to about -1..+1.
#include "engine/sensor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <random>

namespace {

// A sensor on the heap: it is a few kilobytes and tests compare whole copies.
std::unique_ptr<Sensor> MakeSensor() { return std::make_unique<Sensor>(); }

// Pins the state a new sensor has before any SetRange or InitFilter call. The range 0..100 covers
// 101 whole values, which is why Span is 101 and not 100, and a filter already has a Window of 2
// while it is still unarmed.
TEST(SensorTest, ConstructorDefaults)
{
    auto s = MakeSensor();
    EXPECT_EQ(s->Count, 0);
    EXPECT_EQ(s->Min, 0);
    EXPECT_EQ(s->Max, 100);
    EXPECT_EQ(s->Span, 101u);
    EXPECT_EQ(s->Centre, 50);
    for (const SensorFilter& f : s->Filters) {
        EXPECT_EQ(f.Armed, 0);
        EXPECT_EQ(f.Window, 2u);
    }
}

// Span is the absolute 32-bit difference plus one, and Centre is Min plus half of Span, rounded
// down. For 0..630 that gives 631 and 315. Reversed bounds are not swapped: 10..0 has Span 11, and
// its centre is 10 + 5 = 15, outside the range.
TEST(SensorTest, SetRangeSpanAndCentre)
{
    struct Case {
        int min, max;
        std::uint32_t span;
        std::int32_t centre;
    };
    constexpr int kMin = std::numeric_limits<std::int32_t>::min();
    constexpr int kMax = std::numeric_limits<std::int32_t>::max();
    for (const Case& c :
         {Case{0, 630, 631, 315}, Case{0, 426, 427, 213}, Case{0, 0, 1, 0}, Case{10, 0, 11, 15}, Case{-5, 5, 11, 0},
          // 32-bit differences: the widest range wraps to -1, and abs() of
          // the most negative difference is 2^31 without overflow.
          Case{kMin, kMax, 2, kMin + 1}, Case{0, kMin, 2147483649u, 1073741824}}) {
        SCOPED_TRACE(testing::Message() << c.min << ".." << c.max);
        auto s = MakeSensor();
        s->SetRange(c.min, c.max);
        EXPECT_EQ(s->Min, c.min);
        EXPECT_EQ(s->Max, c.max);
        EXPECT_EQ(s->Span, c.span);
        EXPECT_EQ(s->Centre, c.centre);
    }
}

// A newly armed filter acts as if its window were already full of zeros, and the divisor is the
// full window from the first sample. A constant 100 therefore climbs by 100 / 4 = 25 per sample
// and stays level from the fourth on.
TEST(SensorTest, WindowOfFourClimbsFromZero)
{
    auto s = MakeSensor();
    std::int32_t v = 100;
    s->SetRange(0, 200);
    s->InitFilter(0, 4);
    const double expected[] = {25, 50, 75, 100, 100, 100};
    for (double e : expected) {
        s->Sample(v);
        EXPECT_EQ(s->Filters[0].Average, e);
    }
    EXPECT_EQ(s->Count, 6);
    EXPECT_DOUBLE_EQ(s->Raw, 0.0); // 100 is the centre of 0..200
}

// The two bounds are applied one after the other, the lower first. With reversed bounds 20..10 a
// reading of 5 is first raised to 20 and then cut to 10, so whatever the reading, Max is what
// enters the ring.
TEST(SensorTest, ReadingsAreClampedLowerBoundFirst)
{
    struct Case {
        int min, max, reading, enters;
    };
    for (const Case& c : {Case{0, 630, -7, 0}, Case{0, 630, 900, 630}, Case{0, 630, 300, 300}, Case{10, 20, 5, 10},
                          Case{20, 10, 5, 10}, Case{20, 10, 15, 10}, Case{20, 10, 25, 10}}) {
        SCOPED_TRACE(testing::Message() << c.min << ".." << c.max << " reading " << c.reading);
        auto s = MakeSensor();
        std::int32_t v = c.reading;
        s->SetRange(c.min, c.max);
        // A window of one makes the average equal to the reading that entered, so ring and average
        // can be checked against the same number.
        s->InitFilter(0, 1);
        s->Sample(v);
        EXPECT_EQ(s->Filters[0].Ring[s->Filters[0].Tail], c.enters);
        EXPECT_EQ(s->Filters[0].Average, c.enters);
    }
}

// The value is (average - Centre) * 2 / Span. For a reading of 100 that is (100 - 315) * 2 / 631 =
// -430 / 631. Since Span is one more than the width, the ends of the range stop just short of -1
// and +1.
TEST(SensorTest, ValueMapsAverageAroundCentre)
{
    struct Case {
        int reading;
        double value;
    };
    for (const Case& c :
         {Case{0, -630.0 / 631.0}, Case{630, 630.0 / 631.0}, Case{315, 0.0}, Case{100, -430.0 / 631.0}}) {
        SCOPED_TRACE(c.reading);
        auto s = MakeSensor();
        std::int32_t v = c.reading;
        s->SetRange(0, 630);
        s->InitFilter(0, 1);
        s->Sample(v);
        EXPECT_DOUBLE_EQ(s->Value(0), c.value);
        EXPECT_DOUBLE_EQ(s->Raw, c.value);
    }
}

// Sums are unsigned 32-bit and averaged as unsigned: a negative reading shows up
// as a huge average, and leaves again without a trace once the window passes it.
TEST(SensorTest, NegativeReadingsWrapAsUnsigned)
{
    auto s = MakeSensor();
    std::int32_t v = -4;
    s->SetRange(-10, 10);
    s->InitFilter(0, 2);
    s->Sample(v);
    // The window holds 0 and -4, and -4 as an unsigned 32-bit number is 0xFFFFFFFC.
    EXPECT_EQ(s->Filters[0].Sum, 0xFFFFFFFCu);
    EXPECT_EQ(s->Filters[0].Average, 4294967292.0 / 2);
    v = 6;
    s->Sample(v);
    // Adding 6 wraps the sum round to 2, the true total of -4 and 6.
    EXPECT_EQ(s->Filters[0].Sum, 2u);
    EXPECT_EQ(s->Filters[0].Average, 1.0);
    s->Sample(v);
    // The third sample pushes out the -4. Subtracting it with the same wrapping leaves exactly 6 +
    // 6.
    EXPECT_EQ(s->Filters[0].Sum, 12u);
    EXPECT_EQ(s->Filters[0].Average, 6.0);
}

// With Min equal to Max, Span is still 1, so the mapping has no division by zero. Readings of 50
// are clamped to 0, which is also the centre.
TEST(SensorTest, ZeroWideRangeSettlesToZero)
{
    auto s = MakeSensor();
    std::int32_t v = 50;
    s->SetRange(0, 0);
    s->InitFilter(0, 4);
    for (int i = 0; i < 4; ++i)
        s->Sample(v);
    EXPECT_EQ(s->Value(0), 0.0);
    EXPECT_EQ(s->Raw, 0.0);
}

TEST(SensorTest, SetRangeRecentresTheGatheredAverage)
{
    auto s = MakeSensor();
    std::int32_t v = 300;
    s->SetRange(0, 600);
    s->InitFilter(0, 1);
    s->Sample(v);
    EXPECT_DOUBLE_EQ(s->Value(0), 0.0);
    s->SetRange(0, 1200); // no new reading: the old average, new centre
    // Value works from the stored average and the current range each time it is called, so a range
    // change shows at once: (300 - 600) * 2 / 1201.
    EXPECT_DOUBLE_EQ(s->Value(0), (300.0 - 600.0) * 2 / 1201.0);
    EXPECT_EQ(s->Count, 1);
}

TEST(SensorTest, BadFilterIndexChangesNothing)
{
    auto s = MakeSensor();
    std::int32_t v = 40;
    s->InitFilter(0, 4);
    s->Sample(v);
    auto before = MakeSensor();
    // Copying raw bytes brings any padding along too, so the memcmp below can differ only if
    // InitFilter wrote something.
    std::memcpy(static_cast<void*>(before.get()), s.get(), sizeof(Sensor));

    // Filters 0 to 3 exist, so 4 and -1 are the nearest indices outside on either side.
    s->InitFilter(4, 8);
    s->InitFilter(-1, 8);
    EXPECT_EQ(std::memcmp(before.get(), s.get(), sizeof(Sensor)), 0);
}

TEST(SensorTest, OnlyArmedFiltersAreFed)
{
    auto s = MakeSensor();
    std::int32_t v = 80;
    s->InitFilter(2, 2);
    s->Sample(v);
    // One reading of 80 in a window of two, the other entry still zero.
    EXPECT_EQ(s->Filters[2].Average, 40.0);
    EXPECT_EQ(s->Filters[0].Sum, 0u);
    EXPECT_EQ(s->Filters[0].Average, 0.0);
    EXPECT_EQ(s->Filters[3].Sum, 0u);
}

// Arming a filter again drops its old readings as well as its sum. The first sample afterwards
// averages 100 with a zero, giving 50; a leftover 100 in the ring would give another result.
TEST(SensorTest, InitFilterRestartsAnArmedFilter)
{
    auto s = MakeSensor();
    std::int32_t v = 100;
    s->SetRange(0, 200);
    s->InitFilter(0, 4);
    for (int i = 0; i < 6; ++i)
        s->Sample(v);
    s->InitFilter(0, 2);
    const SensorFilter& f = s->Filters[0];
    EXPECT_EQ(f.Armed, 1);
    EXPECT_EQ(f.Head, 0);
    // Tail starts at Window - 1, so Head and Tail enclose the new window of two.
    EXPECT_EQ(f.Tail, 1);
    EXPECT_EQ(f.Sum, 0u);
    EXPECT_EQ(f.Average, 0.0);
    s->Sample(v);
    EXPECT_EQ(f.Average, 50.0);
}

// Long random runs over every window size that matters: the running sum must
// match a plain average of the newest N readings however often the ring wraps.
TEST(SensorTest, RunningSumMatchesPlainAverageAcrossRingWrap)
{
    std::mt19937 rng(7);
    // The readings go beyond both ends of 0..1000, so clamping is exercised along with the sum.
    std::uniform_int_distribution<std::int32_t> dist(-50, 1100);
    // 1 and 256 are the extremes: a window of a single entry, and one that fills the whole ring,
    // where Tail sits just behind Head. 1000 samples go round the ring more than three times.
    for (unsigned window : {1u, 2u, 4u, 255u, 256u}) {
        SCOPED_TRACE(window);
        auto s = MakeSensor();
        std::int32_t v = 0;
        s->SetRange(0, 1000);
        s->InitFilter(1, window);
        // The model starts with a full window of zeros, as the filter does, so both agree from the
        // first sample.
        std::deque<std::int64_t> recent(window, 0);
        std::int64_t sum = 0;
        for (int i = 0; i < 1000; ++i) {
            v = dist(rng);
            const std::int64_t clamped = v < 0 ? 0 : v > 1000 ? 1000 : v;
            sum += clamped - recent.front();
            recent.pop_front();
            recent.push_back(clamped);
            s->Sample(v);
            const SensorFilter& f = s->Filters[1];
            ASSERT_EQ(f.Sum, static_cast<std::uint32_t>(sum)) << "sample " << i;
            ASSERT_EQ(f.Average, static_cast<double>(sum) / window) << "sample " << i;
            // Head and Tail stay Window - 1 apart modulo 256. With a window of 4 and Head at 254,
            // Tail is (254 + 3) % 256 = 1.
            ASSERT_EQ(f.Tail, static_cast<std::int32_t>((f.Head + window - 1) % 256)) << "sample " << i;
        }
        EXPECT_EQ(s->Count, 1000);
    }
}

} // namespace
