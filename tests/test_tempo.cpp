// Tempo, key and tap tempo: the instrument played on the recording device, so
// every message is seen with the time of the tick it was sent in.
#include "engine/instrument.h"
#include "engine/midi_messages.h"
#include "engine/tempo.h"
#include "support/recording_output.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace {

constexpr std::int64_t kMs = 1'000'000;

// The instrument on the recording device; each message is kept with the tick
// it went out in and that tick's time.
struct Played {
    std::uint32_t word;
    std::uint32_t tick;
    std::int64_t ns;
};

class TimedOutput final : public MidiOutput {
public:
    explicit TimedOutput(RecordingMidiOutput& rec)
        : rec_(rec)
    {
    }
    const Instrument* instrument = nullptr;
    std::vector<Played> played;
    int GetNumDevs() override { return rec_.GetNumDevs(); }
    unsigned GetDevName(int i, std::string& n) override { return rec_.GetDevName(i, n); }
    unsigned Open(MidiOutHandle& h, int id) override { return rec_.Open(h, id); }
    unsigned ShortMsg(MidiOutHandle h, std::uint32_t w) override
    {
        if (instrument != nullptr)
            played.push_back({w, instrument->Field.field_prm.TickCount, instrument->Clock.NowNs()});
        return rec_.ShortMsg(h, w);
    }
    unsigned Close(MidiOutHandle h) override { return rec_.Close(h); }

private:
    RecordingMidiOutput& rec_;
};

class Playing {
public:
    Playing()
        : out(rec)
        , instr(out)
    {
        instr.OpenPort(0, {}, 90, 0);
        instr.Field.CreateBars();
        instr.Field.LayoutBars(630, 426);
        instr.SensorX.InitFilter(0, 4);
        instr.SensorY.InitFilter(0, 4);
        instr.SensorX.SetRange(0, 630);
        instr.SensorY.SetRange(0, 426);
        out.instrument = &instr;
    }
    // Ticks with the pointer at (x, y) in client pixels.
    void Ticks(int n, int x = 315, int y = 213)
    {
        for (int i = 0; i < n; ++i)
            instr.Tick(x, y, 630);
    }
    // Each note-on with the time its note-off came, by channel and key; a
    // note-on whose key sounds still, or a note-off of a silent key, fails.
    struct Note {
        std::uint32_t tick;
        std::int64_t on, off;
        int key;
    };
    std::vector<Note> Notes() const
    {
        std::vector<Note> notes;
        std::map<std::pair<int, int>, std::size_t> open;
        for (const Played& p : out.played) {
            const int status = p.word & 0xF0, ch = p.word & 0x0F;
            const int key = (p.word >> 8) & 0x7F, vel = (p.word >> 16) & 0x7F;
            if (status != kNoteOn)
                continue;
            const auto id = std::make_pair(ch, key);
            if (vel != 0) {
                EXPECT_EQ(open.count(id), 0u) << "key " << key << " started twice";
                open[id] = notes.size();
                notes.push_back({p.tick, p.ns, -1, key});
            } else {
                const auto it = open.find(id);
                EXPECT_NE(it, open.end()) << "note-off of key " << key << " that does not sound";
                if (it == open.end())
                    continue;
                notes[it->second].off = p.ns;
                open.erase(it);
            }
        }
        // A note outlives its longest length (46 ticks, in a corner) only when it hangs.
        const std::uint32_t now = instr.Field.field_prm.TickCount;
        for (const auto& [id, i] : open)
            EXPECT_GT(notes[i].tick + 46, now) << "key " << id.second << " hangs";
        return notes;
    }

    RecordingMidiOutput rec;
    TimedOutput out;
    Instrument instr;
};

} // namespace

TEST(Tempo, TicksNotesAndTriesFollowTheTempo)
{
    // One tick is a thirty-second note. A note at the centre is 4 ticks long:
    // its note-off goes out in its last tick, 3 ticks after its note-on.
    // Towards the edge notes are longer, and still whole ticks of the tempo.
    struct Case {
        int bpm;
        std::int64_t tickNs;
        double centreMs;
    } const cases[] = {
        {150, 50 * kMs, 150.0},   {120, 62'500'000, 187.5}, {90, 83'333'333, 250.0},
        {40, 187'500'000, 562.5}, {300, 25 * kMs, 75.0},    {41, 182'926'829, 548.780},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bpm);
        EXPECT_EQ(tempo::TickNs(c.bpm), c.tickNs);
        for (const int x : {315, 0, 600}) {
            SCOPED_TRACE(x);
            Playing p;
            p.instr.Clock.SetTempo(c.bpm);
            EXPECT_EQ(*p.instr.Clock.TickLength(), c.tickNs);
            p.Ticks(400, x);
            // Every tick lasts the tempo's tick, with no error adding up.
            EXPECT_EQ(p.instr.Clock.NowNs(), tempo::TicksNs(400, c.bpm));
            const auto notes = p.Notes();
            ASSERT_GT(notes.size(), 10u);
            for (const auto& n : notes) {
                EXPECT_EQ(n.tick % 2, 0u) << "a note started on an odd tick";
                if (n.off < 0)
                    continue;
                const std::int64_t ticks = std::llround(double(n.off - n.on) / double(c.tickNs));
                EXPECT_NEAR(double(n.off - n.on), double(tempo::TicksNs(ticks, c.bpm)), 1.0);
                if (x == 315) {
                    EXPECT_NEAR((n.off - n.on) / 1e6, c.centreMs, 0.001);
                } else {
                    EXPECT_GT(ticks, 3);
                }
            }
        }
    }
}

TEST(Tempo, TheDefaultKeepsTheFiftyMillisecondTick)
{
    tempo::TickClock clock;
    EXPECT_EQ(clock.Tempo(), 150);
    for (int i = 1; i <= 1000; ++i) {
        clock.Advance();
        ASSERT_EQ(clock.NowNs(), i * 50 * kMs);
    }
    // Out of range is clamped, never taken as it is.
    clock.SetTempo(10);
    EXPECT_EQ(clock.Tempo(), 40);
    clock.SetTempo(1000);
    EXPECT_EQ(clock.Tempo(), 300);
}

TEST(Tempo, AChangeAppliesFromTheNextTickAndEndsNoNoteEarlyOrNever)
{
    Playing p;
    bool told = false;
    p.instr.TempoChanged = [&](std::int64_t ns, int bpm) {
        told = true;
        // Tick 40 lasts its 50 ms; tick 41 is the first at the new tempo.
        EXPECT_EQ(ns, 41 * 50 * kMs);
        EXPECT_EQ(bpm, 120);
        EXPECT_EQ(p.instr.Field.field_prm.TickCount, 41u);
    };
    p.Ticks(40, 630);
    p.instr.Clock.SetTempo(120);
    // The tick now running keeps its tempo; the next one begins the new one.
    EXPECT_EQ(p.instr.Clock.TempoNow(), 150);
    p.Ticks(1, 630);
    EXPECT_TRUE(told);
    p.Ticks(1, 630);
    EXPECT_EQ(p.instr.Clock.NowNs(), 41 * 50 * kMs + 62'500'000);
    p.Ticks(200, 630);
    // Notes sounding across the change end after their ticks; every one ends.
    const auto notes = p.Notes();
    int across = 0;
    for (const auto& n : notes) {
        if (n.off < 0)
            continue;
        if (n.on < 40 * 50 * kMs && n.off > 41 * 50 * kMs)
            ++across;
    }
    EXPECT_GT(across, 0);
}

TEST(Tempo, TransposeMovesStartedNotesAndClampsAtTheEdges)
{
    struct Case {
        int rule; // the note the rule gives
        int transpose;
        int sent;
    } const cases[] = {
        {71, 0, 71}, {71, 5, 76}, {71, -12, 59},  {16, -12, 4},  {103, 12, 115},
        {5, -12, 0}, {0, -1, 0},  {125, 12, 127}, {127, 1, 127}, {120, -12, 108},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rule << " by " << c.transpose);
        RecordingMidiOutput rec;
        TMidiPort port(rec);
        port.Open();
        BarField f;
        f.CreateBars();
        f.field_prm.Zone = 12;
        f.field_prm.Gate = 10.0;
        f.field_prm.Damping = 1.0;
        f.NoteTable[0][8] = c.rule;
        f.Transpose = c.transpose;
        f.Bars[8].Level = 130.0;
        rec.Clear();
        f.TryColumn(0, 11, &port);
        ASSERT_EQ(rec.Words().size(), 1u);
        EXPECT_EQ((rec.Words()[0] >> 8) & 0xFF, static_cast<unsigned>(c.sent));
        EXPECT_EQ(port.Slots[0].Note, c.sent);
    }
}

TEST(Tempo, AKeyChangeWhileNotesSoundLeavesNoneHanging)
{
    Playing p;
    for (int t : {5, -12, 12, 0, -3}) {
        p.instr.Field.Transpose = t;
        p.Ticks(7, 600, 40);
    }
    p.Ticks(100, 600, 40);
    // Notes() fails on a note-off that matches no started note, and on a note
    // left sounding beyond its length.
    EXPECT_GT(p.Notes().size(), 5u);
}

TEST(TapTempo, TheAverageOfTheLastTaps)
{
    struct Case {
        const char* what;
        std::vector<std::int64_t> tapsMs;
        std::vector<int> bpm; // after each tap
    } const cases[] = {
        {"steady half seconds", {0, 500, 1000, 1500}, {0, 0, 120, 120}},
        {"uneven taps average", {0, 480, 1000, 1510, 1990}, {0, 0, 120, 119, 121}},
        {"a pause starts anew", {0, 400, 800, 3000, 3600, 4200}, {0, 0, 150, 0, 0, 100}},
        {"just within the pause", {0, 2000, 4000}, {0, 0, 40}},
        {"too fast is clamped", {0, 100, 200}, {0, 0, 300}},
        {"the last eight taps count",
         {0, 1000, 2000, 2500, 3000, 3500, 4000, 4500, 5000, 5500, 6000},
         {0, 0, 60, 72, 80, 86, 90, 93, 105, 120, 120}},
        {"a clock that went back starts anew", {1000, 1500, 900, 1400, 1900}, {0, 0, 0, 0, 120}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tempo::TapTempo taps;
        std::vector<int> got;
        for (std::int64_t t : c.tapsMs)
            got.push_back(taps.Tap(t * kMs));
        EXPECT_EQ(got, c.bpm);
    }
    tempo::TapTempo taps;
    taps.Tap(0);
    taps.Tap(500 * kMs);
    EXPECT_EQ(taps.Taps(600 * kMs), 2);
    EXPECT_EQ(taps.Taps(2600 * kMs), 0);
}
