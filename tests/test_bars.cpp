// The bar field (colours, geometry), the per-tick dynamics and the column tries,
// run against a real port on the recording device so the note stream is exact.
#include "engine/midi_port.h"
#include "support/recording_output.h"
#include "engine/bars.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

// Levels are compared with the decimals they are quoted with; these are exact
// decimals, so only the last-bit error of the double arithmetic remains.
constexpr double kLevelTol = 1e-9;

class BarsTest : public ::testing::Test {
public:
    static constexpr int kW = 630;
    static constexpr int kH = 426;

    void SetUp() override { Reset(); }

    // A fresh field as the main window creates it; table tests call it per case.
    void Reset()
    {
        port = std::make_unique<TMidiPort>(rec);
        port->Open();
        MidiPort = port.get();
        field = BarField{};
        CreateBars();
        LayoutBars(kW, kH);
        rec.Clear();
    }

    // The tick as the main window runs it, with the smoothed pointer given directly.
    void Tick(double x, double y)
    {
        ++field_prm.TickCount;
        StepBars(x, y, kW);
        MidiPort->Tick();
    }

    // The field under test, and its port, by the names the tests use.
    void CreateBars() { field.CreateBars(); }
    void RecolorBars() { field.RecolorBars(); }
    void LayoutBars(int w, int h) { field.LayoutBars(w, h); }
    void PlaceBar(int index, int w) { field.PlaceBar(index, w); }
    void StepBars(double x, double y, int w) { field.StepBars(x, y, w, MidiPort); }
    void TryColumn(int first, int last) { field.TryColumn(first, last, MidiPort); }

    // Per-tick values of a pointer resting at the centre.
    void AtCentre()
    {
        field_prm.QuantX = 0;
        field_prm.QuantY = 0;
        field_prm.Zone = 12;
        field_prm.Gate = 10.0;
        field_prm.Damping = 1.0;
        field_prm.AvgVelocity = 0.0;
    }

    // A note on `bar` held by the port, as a try would have left it.
    void Sound(int bar, int velocity = 40, int ticks = 10)
    {
        MidiPort->NoteOn(Bars[bar].Channel, 60, velocity, ticks, bar);
        Bars[bar].Sounding = 1;
    }

    RecordingMidiOutput rec;
    std::unique_ptr<TMidiPort> port;
    TMidiPort* MidiPort = nullptr;
    BarField field;
    Bar (&Bars)[24] = field.Bars;
    TFieldPrm& field_prm = field.field_prm;
    std::int32_t (&NoteTable)[4][12] = field.NoteTable;
};

// ---- The field ------------------------------------------------------------

TEST_F(BarsTest, CreationGivesTheInitialState)
{
    field_prm.TickCount = 77;
    CreateBars();
    EXPECT_EQ(field_prm.TickCount, 0u);
    for (int i = 0; i < 24; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Bars[i].Shape.Tag, i);
        EXPECT_EQ(Bars[i].Level, 8.0 * (i % 12));
        EXPECT_EQ(Bars[i].Threshold, 127.0);
        EXPECT_EQ(Bars[i].Excess, 0.0);
        EXPECT_EQ(Bars[i].Sounding, 0);
        EXPECT_EQ(Bars[i].Channel, i < 12 ? 0 : 1);
    }
}

TEST_F(BarsTest, NoteTableAndScaleGrid)
{
    const std::int32_t expected[4][12] = {
        {40, 44, 47, 52, 56, 59, 64, 68, 71, 76, 80, 83},
        {40, 44, 49, 52, 56, 61, 64, 68, 73, 76, 80, 85},
        {40, 44, 48, 52, 56, 60, 64, 68, 72, 76, 80, 84},
        {32, 37, 42, 47, 52, 57, 62, 67, 72, 77, 82, 87},
    };
    for (int r = 0; r < 4; ++r)
        EXPECT_THAT(NoteTable[r], ElementsAreArray(expected[r])) << "row " << r;
    EXPECT_THAT(ScaleGrid, ElementsAre(3, 2, 0, 2, 3, 2, 1, 0, 1, 2, 0, 0, 0, 0, 0, 2, 1, 0, 1, 2, 3, 2, 0, 2, 3));
}

TEST_F(BarsTest, GradientsTruncateTowardZero)
{
    struct Case {
        const char* what;
        TColor lower, upper;
        int row;
        TColor expected;
    };
    const Case cases[] = {
        {"red rises", 0x800000, 0x800080, 1, 0x80000A},
        {"red rises", 0x800000, 0x800080, 5, 0x800035},
        {"red rises", 0x800000, 0x800080, 11, 0x800075},
        {"bottom is the lower colour", 0x123456, 0xFFFFFF, 0, 0x123456},
        {"blue falls by 10 (-10.67)", 0x800000, 0x00FF00, 1, 0x761500},
        {"top stops at 11/12", 0x800000, 0x00FF00, 11, 0x0BE900},
        // A negative colour: shifts are arithmetic and the remainder keeps the sign.
        {"negative lower", static_cast<TColor>(0xFF00000F), 0x0000FF, 0, -241},
        {"negative lower", static_cast<TColor>(0xFF00000F), 0x0000FF, 6, 7},
        {"negative lower", static_cast<TColor>(0xFF00000F), 0x0000FF, 11, 213},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.what << ", row " << c.row);
        for (int column = 0; column < 2; ++column) {
            field_prm.LeftLowerColor = column == 0 ? c.lower : 0;
            field_prm.LeftUpperColor = column == 0 ? c.upper : 0;
            field_prm.RightLowerColor = column == 1 ? c.lower : 0;
            field_prm.RightUpperColor = column == 1 ? c.upper : 0;
            RecolorBars();
            const Bar& bar = Bars[column * 12 + c.row];
            EXPECT_EQ(bar.GradientColor, c.expected) << "column " << column;
            EXPECT_EQ(bar.Shape.FillColor, c.expected);
            EXPECT_EQ(bar.Shape.OutlineColor, c.expected);
        }
    }
    // Every row of the first example keeps green 0 and blue 128.
    field_prm.LeftLowerColor = 0x800000;
    field_prm.LeftUpperColor = 0x800080;
    RecolorBars();
    const int reds[12] = {0, 10, 21, 32, 42, 53, 64, 74, 85, 96, 106, 117};
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(Bars[i].GradientColor, 0x800000 + reds[i]) << "row " << i;
}

TEST_F(BarsTest, LayoutOf630By426)
{
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Bars[i].Shape.Height, 23);
        EXPECT_EQ(Bars[i + 12].Shape.Height, 23);
        EXPECT_EQ(Bars[i].CentreX, 157);
        EXPECT_EQ(Bars[i + 12].CentreX, 471);
        EXPECT_EQ(Bars[i].RowY, (14 - i) * 23);
        EXPECT_EQ(Bars[i + 12].RowY, (14 - i) * 23);
    }
    EXPECT_EQ(Bars[0].RowY, 322);
    EXPECT_EQ(Bars[11].RowY, 69);
    LayoutBars(633, 17); // the quarter is truncated before it is tripled
    EXPECT_EQ(Bars[12].CentreX, 474);
    EXPECT_EQ(Bars[0].Shape.Height, 0);
}

TEST_F(BarsTest, PlaceBarWidthLeftAndTop)
{
    struct Case {
        int index;
        double level, threshold;
        int split;
        int width, left, topOffset;
    };
    const Case cases[] = {
        {0, 0.0, 127.0, 0, 0, 157, 0},      {3, 127.0, 127.0, 0, 105, 105, 0}, // at threshold: a sixth of the width
        {4, 381.0, 127.0, 0, 315, 0, 0}, // 3 x threshold: from the edge to the middle
        {16, 381.0, 127.0, 0, 315, 314, 0}, {2, 15.3, 127.0, 0, 12, 151, 0}, // 12.65 truncated
        {7, 50.0, 0.0, 0, 0, 157, 0}, // no threshold: no width
        {5, 10.0, 127.0, 1, 8, 153, 11}, // lower half moves down
        {6, 10.0, 127.0, 1, 8, 153, -11}, // upper half moves up
        {17, 10.0, 127.0, 1, 8, 467, 11},   {18, 10.0, 127.0, 1, 8, 467, -11},
        {23, 10.0, 127.0, 1, 8, 467, -11},  {5, 10.0, 127.0, 2, 8, 153, 0}, // only 1 splits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "bar " << c.index << " level " << c.level << " split " << c.split);
        field_prm.SplitView = c.split;
        Bars[c.index].Level = c.level;
        Bars[c.index].Threshold = c.threshold;
        PlaceBar(c.index, kW);
        EXPECT_EQ(Bars[c.index].Shape.Width, c.width);
        EXPECT_EQ(Bars[c.index].Shape.Left, c.left);
        EXPECT_EQ(Bars[c.index].Shape.Top, Bars[c.index].RowY + c.topOffset);
    }
}

// ---- The dynamics -----------------------------------------------------------

TEST_F(BarsTest, OneTickFromTheInitialState)
{
    struct Case {
        double x, y;
        int quantX, zone;
        double gate, damping;
        std::vector<std::pair<int, double>> levels;
    };
    const Case cases[] = {
        // Centre: bar 11 flows from bar 0's new level, bar 23 from bar 12's.
        {0.0, 0.0, 0, 12, 10.0, 1.0, {{0, 15.3}, {1, 22.9}, {11, 82.76}, {12, 13.16}, {13, 20.84}, {23, 76.93}}},
        // Right edge: the left column only rises by Damping; bar 12 flows from bar 23's old level.
        {1.0, 0.0, 2, 14, 30.0, 0.5, {{0, 0.5}, {1, 8.5}, {11, 88.5}, {12, 16.58}, {13, 14.4925}}},
        // Left of the middle: left column from below (bar 0 from bar 11's old 88), right from above.
        {-0.5, 0.0, -1, 11, 20.0, 0.75, {{0, 23.475}, {1, 20.29625}, {12, 9.87}, {13, 17.63}, {22, 87.47}}},
        // Left edge: the right column only rises by Damping.
        {-1.0, 0.0, -2, 10, 30.0, 0.5, {{0, 15.65}, {1, 15.415}, {12, 0.5}, {13, 8.5}, {23, 88.5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "x " << c.x << " y " << c.y);
        Reset();
        Tick(c.x, c.y);
        EXPECT_EQ(field_prm.TickCount, 1u);
        EXPECT_EQ(field_prm.QuantX, c.quantX);
        EXPECT_EQ(field_prm.QuantY, 0);
        EXPECT_EQ(field_prm.Zone, c.zone);
        EXPECT_DOUBLE_EQ(field_prm.Gate, c.gate);
        EXPECT_DOUBLE_EQ(field_prm.Damping, c.damping);
        EXPECT_EQ(field_prm.AvgVelocity, 0.0);
        for (auto [bar, level] : c.levels)
            EXPECT_NEAR(Bars[bar].Level, level, kLevelTol) << "bar " << bar;
        EXPECT_THAT(rec.events, IsEmpty()); // odd tick: no tries
    }
}

TEST_F(BarsTest, ZoneGateAndDamping)
{
    struct Case {
        double x, y;
        int quantX, quantY, zone;
        double gate, damping;
    };
    const double r2 = std::sqrt(2.0);
    const Case cases[] = {
        {0.0, 0.0, 0, 0, 12, 10.0, 1.0},
        {-1.0, -1.0, -2, -2, 0, 10.0 + 20.0 * r2, 1.0 - r2 / 2},
        {1.0, 1.0, 2, 2, 24, 10.0 + 20.0 * r2, 1.0 - r2 / 2},
        {0.0, 1.0, 0, 2, 22, 30.0, 0.5},
        {0.36, -0.36, 1, -1, 8, 10.0 + 20.0 * 0.36 * r2, 1.0 - 0.18 * r2}, // just past 1/2.8
        {0.35, 0.0, 0, 0, 12, 17.0, 0.825}, // just short of it
        {-5.0, 0.0, -14, 0, 0, 110.0, -1.5}, // clamped low
        {0.0, 5.0, 0, 14, 24, 110.0, -1.5}, // clamped high
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "x " << c.x << " y " << c.y);
        field_prm.TickCount = 0; // odd after the increment: no tries
        Tick(c.x, c.y);
        EXPECT_EQ(field_prm.QuantX, c.quantX);
        EXPECT_EQ(field_prm.QuantY, c.quantY);
        EXPECT_EQ(field_prm.Zone, c.zone);
        EXPECT_NEAR(field_prm.Gate, c.gate, 1e-12);
        EXPECT_NEAR(field_prm.Damping, c.damping, 1e-12);
    }
}

TEST_F(BarsTest, SoundingBarsDecayAndHoldTheOtherColumnBack)
{
    Bars[0].Level = 10.0;
    Sound(11, 51);
    Sound(12, 52);
    Sound(5, 45);
    Sound(13, 53);
    Tick(0.0, 0.0);
    EXPECT_EQ(field_prm.LeftVelocitySum, 96.0);
    EXPECT_EQ(field_prm.RightVelocitySum, 105.0);
    EXPECT_EQ(field_prm.AvgVelocity, 201.0 / 24.0);
    const std::pair<int, double> expected[] = {
        {0, 18.8}, // held by bar 12 (3x) and bar 13, not by its own column's bar 11
        {1, 18.9}, // held by 12, 13 (3x)
        {2, 29.5}, // held by 13
        {3, 38.1}, // free
        {5, 22.6}, // sounding: decays
        {11, 31.16}, // sounding, flows from bar 0's new level
        {12, 3.0}, // sounding at level 0: low levels are not held back, only driven by 1 - L/2
        {13, 7.0},   {16, 42.88}, // held by 5
        {17, 48.56}, // held by 5 (3x)
        {18, 58.24}, // held by 5
        {22, 88.96}, // held by 11
        {23, 71.39}, // held by 11 (3x), not by its own column's bar 12
    };
    for (auto [bar, level] : expected)
        EXPECT_NEAR(Bars[bar].Level, level, kLevelTol) << "bar " << bar;
}

TEST_F(BarsTest, ExcessAndOutlines)
{
    field_prm.ActiveColor = 0x00FFFF;
    field_prm.LeftLowerColor = field_prm.LeftUpperColor = 0x000010;
    field_prm.RightLowerColor = field_prm.RightUpperColor = 0x000020;
    RecolorBars();
    Bars[3].Level = 600.0;
    Sound(3);
    Bars[15].Level = 300.0;
    Tick(0.0, 0.0); // odd: no tries
    ASSERT_GT(Bars[3].Level, 127.0);
    EXPECT_EQ(Bars[3].Excess, 0.0); // sounding: no excess, but outlined
    EXPECT_EQ(Bars[3].Shape.OutlineColor, 0x00FFFF);
    EXPECT_NEAR(Bars[15].Level, 229.16, kLevelTol);
    EXPECT_NEAR(Bars[15].Excess, 102.16, kLevelTol);
    EXPECT_EQ(Bars[15].Shape.OutlineColor, 0x00FFFF);
    EXPECT_EQ(Bars[4].Excess, 0.0);
    EXPECT_EQ(Bars[4].Shape.OutlineColor, 0x000010);
    EXPECT_EQ(Bars[16].Shape.OutlineColor, 0x000020);
    EXPECT_EQ(Bars[15].Shape.FillColor, 0x000020);
    // Every bar was placed from its new level.
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ(Bars[i].Shape.Width, static_cast<int>(kW * Bars[i].Level / 6 / 127.0)) << "bar " << i;
}

TEST_F(BarsTest, TriesOnlyOnEvenTicksAcrossTheWrap)
{
    struct Case {
        std::uint32_t before;
        bool plays;
    };
    for (const Case& c : {Case{0, false}, Case{1, true}, Case{0xFFFFFFFEu, false}, Case{0xFFFFFFFFu, true}}) {
        SCOPED_TRACE(c.before);
        Reset();
        Bars[8].Level = 200.0;
        field_prm.TickCount = c.before;
        Tick(0.0, 0.0);
        EXPECT_EQ(field_prm.TickCount, c.before + 1u);
        EXPECT_EQ(Bars[8].Sounding, c.plays ? 1 : 0);
        EXPECT_EQ(rec.Words().size(), c.plays ? 1u : 0u);
    }
}

// A note started at the centre lasts 4 ticks: sent in tick 2, ended at the end
// of tick 5, its bar silent again from the start of tick 6.
TEST_F(BarsTest, SoundingLifeCycle)
{
    Bars[8].Level = 200.0;
    field_prm.TickCount = 1;
    std::vector<int> sounding;
    std::vector<std::vector<std::string>> messages;
    for (int tick = 2; tick <= 6; ++tick) {
        rec.Clear();
        Tick(0.0, 0.0);
        sounding.push_back(Bars[8].Sounding);
        messages.push_back(rec.Messages());
    }
    EXPECT_THAT(sounding, ElementsAre(1, 1, 1, 1, 0));
    EXPECT_THAT(messages[0], ElementsAre("90 47 28"));
    EXPECT_THAT(messages[1], IsEmpty());
    EXPECT_THAT(messages[2], IsEmpty());
    EXPECT_THAT(messages[3], ElementsAre("90 47 00"));
    EXPECT_EQ(Bars[8].Slot, 0);
    // Tick 6 cleared the flag before the rows: bar 8 (31.88438) took the silent
    // drive, 12.105781, not the sounding one, and flowed from bar 9's old 112.8903775.
    EXPECT_NEAR(Bars[8].Level, 60.1913605, kLevelTol);
}

TEST_F(BarsTest, SecondTriesWhenExcessSumExceeds127)
{
    struct Case {
        double excess9;
        std::vector<std::string> messages;
    };
    // Left: bar 8 plays first (halved), then bar 9 is the fullest; the right
    // column's second try finds its halved bar 20 below threshold.
    const Case cases[] = {
        {27.5, {"90 47 7F", "91 47 28", "90 4C 43"}},
        {27.0, {"90 47 7F", "91 47 28"}}, // sum exactly 127: one round only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.excess9);
        Reset();
        Bars[8].Level = 300.0;
        Bars[8].Excess = 100.0;
        Bars[9].Level = 290.0;
        Bars[9].Excess = c.excess9;
        Bars[20].Level = 300.0;
        field_prm.TickCount = 1;
        Tick(0.0, 0.0);
        EXPECT_EQ(rec.Messages(), c.messages);
    }
}

// ---- The column tries -------------------------------------------------------

TEST_F(BarsTest, CentreTryPlaysNote71)
{
    AtCentre();
    Bars[8].Level = 130.0;
    Bars[8].Excess = 6.5;
    TryColumn(0, 11);
    EXPECT_THAT(rec.Messages(), ElementsAre("90 47 2E"));
    EXPECT_EQ(Bars[8].Slot, 0);
    const NoteSlot& s = MidiPort->Slots[0];
    EXPECT_EQ(s.Busy, 1);
    EXPECT_EQ(s.Channel, 0);
    EXPECT_EQ(s.Note, 71);
    EXPECT_EQ(s.Velocity, 46);
    EXPECT_EQ(s.TicksLeft, 4);
    EXPECT_EQ(s.BarIndex, 8);
    EXPECT_EQ(Bars[8].Level, 65.0);
    EXPECT_EQ(Bars[8].Sounding, 1);
    EXPECT_EQ(Bars[8].Excess, 0.0);
}

TEST_F(BarsTest, NoteVelocityAndLength)
{
    struct Case {
        int bar, zone, quantY;
        double avgVelocity, excess, damping;
        int channel, note, velocity, length;
    };
    const double corner = 1.0 - std::sqrt(2.0) / 2;
    const Case cases[] = {
        {8, 22, 2, 0.0, 6.5, 1.0, 0, 87, 46, 4}, // top strip, middle
        {8, 20, 2, 0.0, 6.5, 1.0, 0, 88, 46, 4}, // top-left corner: fourths
        {8, 0, -2, 0.0, 0.0, 1.0, 0, 56, 40, 4}, // bottom-left corner
        {8, 6, -1, 0.0, 0.0, 1.0, 0, 65, 40, 4}, // next to the centre: sixths
        {20, 16, 1, 0.0, 0.0, 1.0, 1, 81, 40, 4}, // right column uses row b - 12
        {2, 10, 0, 0.0, 0.0, 1.0, 0, 47, 40, 4},    {8, 12, 0, 1.5, 0.0, 1.0, 0, 71, 49, 4},
        {8, 12, 0, 0.0, 110.0, 1.0, 0, 71, 127, 4}, // 150 is sent as 127
        {8, 12, 0, 0.0, 86.99, 1.0, 0, 71, 126, 4}, // truncated
        {8, 12, 0, 0.0, 0.0, 0.5, 0, 71, 40, 16},   {8, 12, 0, 0.0, 0.0, corner, 0, 71, 40, 46},
        {8, 12, 0, 0.0, 0.0, 0.9, 0, 71, 40, 4}, // 4.94 truncated
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "bar " << c.bar << " zone " << c.zone << " damping " << c.damping);
        Reset();
        AtCentre();
        field_prm.Zone = c.zone;
        field_prm.QuantY = c.quantY;
        field_prm.AvgVelocity = c.avgVelocity;
        field_prm.Gate = 40.0;
        field_prm.Damping = c.damping;
        Bars[c.bar].Level = 130.0;
        Bars[c.bar].Excess = c.excess;
        if (c.bar < 12)
            TryColumn(0, 11);
        else
            TryColumn(12, 23);
        const NoteSlot& s = MidiPort->Slots[0];
        ASSERT_EQ(s.Busy, 1);
        EXPECT_EQ(s.Channel, c.channel);
        EXPECT_EQ(s.Note, c.note);
        EXPECT_EQ(s.Velocity, c.velocity);
        EXPECT_EQ(s.TicksLeft, c.length);
        EXPECT_EQ(s.BarIndex, c.bar);
    }
}

TEST_F(BarsTest, EqualLevelsLowerIndexWins)
{
    AtCentre();
    Bars[3].Level = 200.0;
    Bars[7].Level = 200.0;
    TryColumn(0, 11);
    EXPECT_THAT(rec.Messages(), ElementsAre("90 34 28"));
    EXPECT_EQ(Bars[3].Sounding, 1);
    EXPECT_EQ(Bars[7].Sounding, 0);
}

TEST_F(BarsTest, TriesThatPlayNothing)
{
    struct Case {
        const char* what;
        void (*arrange)(BarsTest&);
        int first, last;
    };
    const Case cases[] = {
        {"fullest exactly at threshold", [](BarsTest& t) { t.Bars[8].Level = 127.0; }, 0, 11},
        {"fullest sounding, another above threshold",
         [](BarsTest& t) {
             t.Bars[8].Level = 200.0;
             t.Bars[9].Level = 150.0;
             t.Sound(8);
         },
         0, 11},
        {"average velocity equal to the gate",
         [](BarsTest& t) {
             t.Bars[8].Level = 200.0;
             t.field_prm.AvgVelocity = 10.0;
         },
         0, 11},
        {"a busy slot still names the bar",
         [](BarsTest& t) {
             t.Bars[8].Level = 200.0;
             t.MidiPort->NoteOn(0, 60, 40, 3, 8);
         },
         0, 11},
        {"empty range", [](BarsTest& t) { t.Bars[8].Level = 200.0; }, 5, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        AtCentre();
        c.arrange(*this);
        rec.Clear();
        const double level = Bars[8].Level;
        const int busy = MidiPort->Slots[1].Busy;
        TryColumn(c.first, c.last);
        EXPECT_THAT(rec.events, IsEmpty());
        EXPECT_EQ(Bars[8].Level, level);
        EXPECT_EQ(MidiPort->Slots[1].Busy, busy);
    }
    // Just below the gate it plays.
    Reset();
    AtCentre();
    Bars[8].Level = 200.0;
    field_prm.AvgVelocity = std::nextafter(10.0, 0.0);
    TryColumn(0, 11);
    EXPECT_EQ(rec.Words().size(), 1u);
}

TEST_F(BarsTest, NoFreeSlotStillMarksTheBarUntilTheNextTick)
{
    for (int i = 0; i < 32; ++i)
        MidiPort->NoteOn(1, 60, 40, 100, 23);
    rec.Clear();
    AtCentre();
    Bars[8].Level = 200.0;
    Bars[8].Excess = 73.0;
    TryColumn(0, 11);
    EXPECT_THAT(rec.events, IsEmpty());
    EXPECT_EQ(Bars[8].Slot, -1);
    EXPECT_EQ(Bars[8].Sounding, 1);
    EXPECT_EQ(Bars[8].Level, 100.0);
    EXPECT_EQ(Bars[8].Excess, 0.0);
    field_prm.TickCount = 0; // odd next: no tries
    Tick(0.0, 0.0);
    EXPECT_EQ(Bars[8].Sounding, 0); // no slot names it
    EXPECT_EQ(Bars[23].Sounding, 0); // busy slots alone never mark a bar as sounding
}

} // namespace
