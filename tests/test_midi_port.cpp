// The port's logic against the recording device: exact message streams,
// remembered channel state and the life of the 32 note slots.
#include "engine/instrument_names.h"
#include "engine/midi_port.h"
#include "support/recording_output.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Drives a TMidiPort against a recorder in place of a MIDI device, then compares what reached the
// recorder, in order, with what the port keeps in its public fields. A typical test opens the
// port, clears the recorder so that the open event drops out, calls the port and reads back words,
// formatted messages or raw events. Two kinds of state are followed separately: the channel and
// slot memory, which changes with or without a device, and the handle, which decides whether
// anything is sent. The last test leaves the port aside and checks the layout of the instrument
// name table.
class MidiPortTest : public ::testing::Test {
protected:
    // An open port on recorder device 0, with the open itself already recorded.
    void OpenPort(TMidiPort& port, int device = 0)
    {
        port.DeviceId = device;
        port.Open();
        // A fatal assertion in a helper leaves only the helper, so after a failed open the calling
        // test still runs on with a closed port.
        ASSERT_NE(port.Handle, 0u);
    }

    // As a fixture member it outlives the ports that tests create as locals, whose destructors may
    // still send to it. Each test gets a fresh fixture and so starts with an empty record.
    RecordingMidiOutput rec;
};

TEST_F(MidiPortTest, NewPortHasDefaultsAndDropsMessages)
{
    TMidiPort port(rec);
    EXPECT_EQ(port.Handle, 0u);
    EXPECT_EQ(port.DeviceId, 0);
    for (int c = 0; c < 16; ++c) {
        EXPECT_EQ(port.ChanProgram[c], 0);
        EXPECT_EQ(port.ChanVolume[c], 90);
        EXPECT_EQ(port.ChanPan[c], 64);
    }
    for (const NoteSlot& s : port.Slots)
        EXPECT_EQ(s.Busy, 0);
    EXPECT_EQ(port.Send(0x90, 60, 100), MMSYSERR_INVALHANDLE);
    EXPECT_THAT(rec.events, IsEmpty()); // constructing opens nothing, sending reaches nothing
}

TEST_F(MidiPortTest, GetNumDevsAsksTheDeviceLayer)
{
    TMidiPort port(rec);
    // Set after the port is constructed, so a count cached in the constructor would not pass.
    rec.names = {"a", "b", "c"};
    EXPECT_EQ(port.GetNumDevs(), 3);
}

TEST_F(MidiPortTest, SendPacksStatusData1Data2)
{
    TMidiPort port(rec);
    OpenPort(port);
    EXPECT_EQ(port.Send(0xC1, 0x05, 0x00), MMSYSERR_NOERROR);
    EXPECT_EQ(port.Send(0x91, 0x3C, 0x64), MMSYSERR_NOERROR);
    // The status is the lowest byte, then data 1, then data 2: 0x91, 0x3C and 0x64 give 0x91 |
    // 0x3C << 8 | 0x64 << 16 = 0x643C91. Words() leaves out the open event, so just the two sends
    // are listed.
    EXPECT_THAT(rec.Words(), ElementsAre(0x05C1u, 0x643C91u));
}

TEST_F(MidiPortTest, ChannelMessagesAndRememberedState)
{
    TMidiPort port(rec);
    OpenPort(port);
    port.SetProgram(1, 5);
    port.SetVolume(0, 100);
    port.SetVolume(0, 128); // masked on the wire, kept whole in memory
    port.SetPan(1, 96);
    port.SetPan(2, 200);
    port.SetProgram(3, 200); // not masked: its low 8 bits go out as they are
    EXPECT_EQ(port.AllNotesOff(4), MMSYSERR_NOERROR);
    // Volume and pan keep only their low 7 bits on the wire: 128 becomes 0 and 200 becomes 72 (48
    // hex). Program 200 goes out whole as C8.
    EXPECT_THAT(rec.Messages(),
                ElementsAre("C1 05 00", "B0 07 64", "B0 07 00", "B1 0A 60", "B2 0A 48", "C3 C8 00", "B4 7B 00"));
    EXPECT_EQ(port.ChanProgram[1], 5);
    EXPECT_EQ(port.ChanVolume[0], 128);
    EXPECT_EQ(port.ChanPan[1], 96);
    EXPECT_EQ(port.ChanPan[2], 200);
    EXPECT_EQ(port.ChanProgram[3], 200);
}

TEST_F(MidiPortTest, ClosedPortStillRemembersState)
{
    TMidiPort port(rec); // never opened
    port.SetProgram(2, 33);
    port.SetVolume(1, 20);
    port.SetPan(0, 32);
    // The setters go through without a device too; here the refusal is visible in the result,
    // while the remembered values below change all the same.
    EXPECT_EQ(port.AllNotesOff(0), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(port.ChanProgram[2], 33);
    EXPECT_EQ(port.ChanVolume[1], 20);
    EXPECT_EQ(port.ChanPan[0], 32);
    EXPECT_THAT(rec.events, IsEmpty());
}

TEST_F(MidiPortTest, CloseSendsAllNotesOffOnEveryChannelOnce)
{
    TMidiPort port(rec);
    OpenPort(port, 1);
    rec.Clear();
    port.Close();
    std::vector<std::string> expected;
    // Adding the channel touches only the status byte: channel 15 gives 0x7BBF, read as BF 7B 00,
    // which is controller 123 with value 0.
    for (int c = 0; c < 16; ++c)
        expected.push_back(RecordingMidiOutput::Format(0x7BB0u + static_cast<unsigned>(c)));
    EXPECT_EQ(rec.Messages(1), expected);
    // Sixteen messages and one close event. The close must come last, because the messages need a
    // handle that is still open.
    ASSERT_EQ(rec.events.size(), 17u);
    EXPECT_EQ(rec.events.back().kind, RecordingMidiOutput::Kind::Close);
    EXPECT_EQ(port.Handle, 0u);

    // A second close finds no handle and must not repeat the messages or the device close.
    rec.Clear();
    port.Close();
    EXPECT_THAT(rec.events, IsEmpty());
}

TEST_F(MidiPortTest, DestructorClosesAnOpenPort)
{
    {
        // The inner scope ends the port's life while the recorder is still there to be inspected.
        TMidiPort port(rec);
        OpenPort(port);
        rec.Clear();
    }
    EXPECT_EQ(rec.Words().size(), 16u);
    ASSERT_FALSE(rec.events.empty());
    EXPECT_EQ(rec.events.back().kind, RecordingMidiOutput::Kind::Close);
}

TEST_F(MidiPortTest, FailedOpenLeavesThePortClosed)
{
    // The recorder refuses to open device 1. Neither this refusal nor the unknown device below
    // leaves an event behind.
    rec.failing = {1};
    TMidiPort port(rec);
    port.DeviceId = 1;
    port.Open();
    EXPECT_EQ(port.Handle, 0u);
    port.DeviceId = 7; // no such device
    port.Open();
    EXPECT_EQ(port.Handle, 0u);
    port.SetProgram(0, 1);
    EXPECT_EQ(port.ChanProgram[0], 1);
    EXPECT_THAT(rec.events, IsEmpty());
}

// The error goes on to the caller; the port must not keep the handle the
// device gave out before it failed, or its close would reach a device never opened.
TEST_F(MidiPortTest, AnOpenThatThrowsLeavesThePortClosed)
{
    rec.throwing = {1};
    {
        TMidiPort port(rec);
        port.DeviceId = 1;
        EXPECT_THROW(port.Open(), std::runtime_error);
        EXPECT_EQ(port.Handle, 0u);
        EXPECT_EQ(port.Send(0xC0, 1, 0), MMSYSERR_INVALHANDLE);
        // Both this close and the destructor at the end of the scope must stay silent, so the
        // record is checked only after the scope has ended.
        port.Close();
    }
    EXPECT_THAT(rec.events, IsEmpty());
}

TEST_F(MidiPortTest, DeviceIdMinusOneIsPassedOnUnchanged)
{
    TMidiPort port(rec);
    port.DeviceId = -1;
    port.Open();
    ASSERT_NE(port.Handle, 0u);
    // The open is the single event, and it carries the id as given; a range check that turned away
    // or clamped negative ids would break this.
    ASSERT_EQ(rec.events.size(), 1u);
    EXPECT_EQ(rec.events[0].device, -1);
}

TEST_F(MidiPortTest, NoteLivesForExactlyItsTicks)
{
    TMidiPort port(rec);
    OpenPort(port);
    rec.Clear();
    // The arguments are channel, note, velocity, length in ticks and bar index; the result is the
    // slot taken.
    EXPECT_EQ(port.NoteOn(1, 60, 100, 5, 13), 0);
    const NoteSlot& s = port.Slots[0];
    EXPECT_EQ(s.Busy, 1);
    EXPECT_EQ(s.Channel, 1);
    EXPECT_EQ(s.Note, 60);
    EXPECT_EQ(s.Velocity, 100);
    EXPECT_EQ(s.TicksLeft, 5);
    EXPECT_EQ(s.BarIndex, 13);
    EXPECT_THAT(rec.Messages(), ElementsAre("91 3C 64"));
    // Ticks 1 to 4 only count down, leaving 4, 3, 2 and 1. The fifth reaches zero, sends the note
    // again with velocity 0 as its note-off and frees the slot.
    for (int i = 1; i <= 4; ++i) {
        port.Tick();
        EXPECT_EQ(rec.Words().size(), 1u) << "tick " << i;
        EXPECT_EQ(port.Slots[0].Busy, 1);
        EXPECT_EQ(port.Slots[0].TicksLeft, 5 - i);
    }
    port.Tick();
    EXPECT_THAT(rec.Messages(), ElementsAre("91 3C 64", "91 3C 00"));
    EXPECT_EQ(port.Slots[0].Busy, 0);
    port.Tick(); // a free slot stays silent
    EXPECT_EQ(rec.Words().size(), 2u);
}

TEST_F(MidiPortTest, NoteOnTakesTheLowestFreeSlot)
{
    TMidiPort port(rec);
    OpenPort(port);
    EXPECT_EQ(port.NoteOn(0, 40, 50, 1, 0), 0);
    EXPECT_EQ(port.NoteOn(0, 41, 50, 10, 1), 1);
    EXPECT_EQ(port.NoteOn(0, 42, 50, 10, 2), 2);
    port.Tick(); // ends slot 0 only
    EXPECT_EQ(port.Slots[0].Busy, 0);
    EXPECT_EQ(port.NoteOn(1, 43, 50, 10, 3), 0);

    // Slots are filled by hand to leave slot 1 free between two taken ones, so the search must
    // find the gap and not simply go on after the last busy slot.
    TMidiPort other(rec);
    other.Slots[0] = {1, 0, 40, 50, 3, 0};
    other.Slots[2] = {1, 0, 42, 50, 3, 2};
    EXPECT_EQ(other.NoteOn(0, 41, 50, 3, 1), 1);
}

TEST_F(MidiPortTest, NoteOnWithAllSlotsBusyReturnsMinusOneAndSendsNothing)
{
    TMidiPort port(rec);
    OpenPort(port);
    // Channels alternate between 0 and 1 and the notes run from 40 to 71, so each slot's note-off
    // can be told from the others.
    for (int i = 0; i < 32; ++i)
        ASSERT_EQ(port.NoteOn(i % 2, 40 + i, 64, 3, i % 24), i);
    rec.Clear();
    // A copy is needed because Slots is the port's live array; comparing it with itself would
    // prove nothing.
    NoteSlot before[32];
    std::copy(std::begin(port.Slots), std::end(port.Slots), before);
    EXPECT_EQ(port.NoteOn(0, 90, 90, 3, 5), -1);
    EXPECT_THAT(rec.events, IsEmpty());
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(port.Slots[i].Note, before[i].Note);
        EXPECT_EQ(port.Slots[i].TicksLeft, before[i].TicksLeft);
    }
    // All end together, in slot order.
    port.Tick();
    port.Tick();
    port.Tick();
    const auto words = rec.Words();
    ASSERT_EQ(words.size(), 32u);
    // Velocity 0 leaves the third byte empty: slot 1 gives 0x91 | 41 << 8 = 0x2991.
    for (unsigned i = 0; i < 32; ++i)
        EXPECT_EQ(words[i], (0x90u + i % 2) | (40u + i) << 8) << "slot " << i;
}

TEST_F(MidiPortTest, NoteDataBytesAreLowEightBitsUnmasked)
{
    TMidiPort port(rec);
    OpenPort(port);
    rec.Clear();
    port.NoteOn(2, 0x1FF, 0x180, 1, 0);
    port.Tick();
    // 0x1FF is cut to FF and 0x180 to 80. Unlike volume and pan, bit 7 survives here.
    EXPECT_THAT(rec.Messages(), ElementsAre("92 FF 80", "92 FF 00"));
}

TEST_F(MidiPortTest, SlotsWorkWithoutADevice)
{
    TMidiPort port(rec); // closed
    // The countdown does not depend on the handle: a note takes its slot and frees it on time even
    // though nothing can be sent.
    EXPECT_EQ(port.NoteOn(0, 60, 70, 2, 4), 0);
    EXPECT_EQ(port.Slots[0].Busy, 1);
    port.Tick();
    EXPECT_EQ(port.Slots[0].Busy, 1);
    port.Tick();
    EXPECT_EQ(port.Slots[0].Busy, 0);
    EXPECT_THAT(rec.events, IsEmpty());
}

TEST_F(MidiPortTest, NoteOffsFollowTheDeviceOpenedAfterASwitch)
{
    TMidiPort port(rec);
    OpenPort(port, 0);
    port.NoteOn(1, 64, 80, 2, 20);
    port.Close();
    EXPECT_EQ(port.Slots[0].Busy, 1); // closing frees no slot
    port.DeviceId = 1;
    port.Open();
    port.Tick();
    port.Tick();
    // The slot holds no device, so the note-off goes to whichever one is open when the ticks run
    // out, here device 1, although device 0 got the note-on.
    EXPECT_THAT(rec.Messages(1), ElementsAre("91 40 00"));
    EXPECT_EQ(rec.Messages(0).size(), 17u); // the note-on and 16 all-notes-off
}

TEST_F(MidiPortTest, ApplyChannelSetupSendsTwentyMessagesInOrder)
{
    struct Case {
        int stereo;
        const char* pan0;
        const char* pan1;
    };
    // Only a stereo value of exactly 1 spreads the two channels, to pan 32 and 96. Both 0 and 2
    // leave them at the centre, 64, so the flag is not a plain zero or non-zero test.
    for (const Case& c :
         {Case{1, "B0 0A 20", "B1 0A 60"}, Case{0, "B0 0A 40", "B1 0A 40"}, Case{2, "B0 0A 40", "B1 0A 40"}}) {
        SCOPED_TRACE(c.stereo);
        rec.Clear();
        TMidiPort port(rec);
        OpenPort(port);
        // A different program on each channel makes a swapped or skipped channel show up.
        for (int ch = 0; ch < 16; ++ch)
            port.ChanProgram[ch] = ch * 3;
        rec.Clear();
        port.ApplyChannelSetup(90, c.stereo);
        std::vector<std::string> expected;
        // All sixteen programs come first, then both volumes, then both pans. Channel 5 with
        // program 15 gives 0x0FC5, read as C5 0F 00.
        for (unsigned ch = 0; ch < 16; ++ch)
            expected.push_back(RecordingMidiOutput::Format((0xC0u + ch) | (ch * 3) << 8));
        for (const char* m : {"B0 07 5A", "B1 07 5A", c.pan0, c.pan1})
            expected.push_back(m);
        EXPECT_EQ(rec.Messages(), expected);
        EXPECT_EQ(port.ChanVolume[0], 90);
        EXPECT_EQ(port.ChanVolume[1], 90);
        rec.Clear();
        port.Close();
    }
}

// A device that fails on an open port: messages and the close answer with an
// error code. Send hands the code on; everything else keeps the port's state
// as if the device had taken the message, and a failed close still closes.
TEST_F(MidiPortTest, AFailingDeviceChangesNoStateOnlyTheResult)
{
    struct Step {
        const char* what;
        std::function<void(TMidiPort&)> run;
        std::function<void(const TMidiPort&)> check;
    };
    // The steps share one port and depend on their order: NoteOn fills slot 0 with two ticks, the
    // first Tick leaves one, the second frees the slot, and Close comes last.
    const std::vector<Step> steps{
        {"SetProgram", [](TMidiPort& p) { p.SetProgram(2, 70); },
         [](const TMidiPort& p) { EXPECT_EQ(p.ChanProgram[2], 70); }},
        {"SetVolume", [](TMidiPort& p) { p.SetVolume(0, 130); },
         [](const TMidiPort& p) { EXPECT_EQ(p.ChanVolume[0], 130); }},
        {"SetPan", [](TMidiPort& p) { p.SetPan(1, 20); }, [](const TMidiPort& p) { EXPECT_EQ(p.ChanPan[1], 20); }},
        {"NoteOn", [](TMidiPort& p) { EXPECT_EQ(p.NoteOn(1, 60, 100, 2, 13), 0); },
         [](const TMidiPort& p) {
             const NoteSlot& s = p.Slots[0];
             EXPECT_EQ(s.Busy, 1);
             EXPECT_EQ(s.Note, 60);
             EXPECT_EQ(s.TicksLeft, 2);
             EXPECT_EQ(s.BarIndex, 13);
         }},
        {"Tick", [](TMidiPort& p) { p.Tick(); }, [](const TMidiPort& p) { EXPECT_EQ(p.Slots[0].TicksLeft, 1); }},
        {"Tick ends the note", [](TMidiPort& p) { p.Tick(); },
         [](const TMidiPort& p) { EXPECT_EQ(p.Slots[0].Busy, 0); }},
        {"Close", [](TMidiPort& p) { p.Close(); }, [](const TMidiPort& p) { EXPECT_EQ(p.Handle, 0u); }},
    };
    struct Fault {
        unsigned shortMsg;
        unsigned close;
    };
    // A code of 0 means that call succeeds, so the cases cover failing messages alone, a failing
    // close alone, and both with different codes.
    for (const Fault f : {Fault{MMSYSERR_ERROR, 0}, Fault{11, 0}, Fault{0, MMSYSERR_ERROR}, Fault{11, 7}}) {
        SCOPED_TRACE(testing::Message() << "ShortMsg fails " << f.shortMsg << ", Close fails " << f.close);
        // Each fault gets its own recorder, declared before the port so that it is still alive
        // when the port's destructor runs.
        RecordingMidiOutput device;
        TMidiPort port(device);
        OpenPort(port, 1);
        device.shortMsgFails = f.shortMsg;
        device.closeFails = f.close;
        // Send must return the device's own code, 11 as well as MMSYSERR_ERROR, and 0 in the case
        // where only the close fails.
        EXPECT_EQ(port.Send(0xC0, 1, 0), f.shortMsg);
        for (const Step& step : steps) {
            SCOPED_TRACE(step.what);
            step.run(port);
            step.check(port);
        }
        // Closed for good: nothing more goes to the device that failed.
        device.Clear();
        port.Close();
        EXPECT_EQ(port.Send(0xC0, 1, 0), MMSYSERR_INVALHANDLE);
        EXPECT_THAT(device.events, IsEmpty());
    }
}

// The program names are fixed 32-byte ASCII fields: zero-ended and zero-filled,
// since the dialog reads each entry as a whole field.
TEST(InstrumentNamesTest, FixedZeroFilledAsciiFields)
{
    static_assert(sizeof InstrumentNames == 128 * 32);
    std::size_t longest = 0;
    for (int p = 0; p < 128; ++p) {
        SCOPED_TRACE(p);
        const char* entry = InstrumentNames[p];
        // The limit keeps the scan inside one field: an entry without a terminator gives 32 and
        // fails the check below instead of running into the next name.
        const std::size_t len = strnlen(entry, 32);
        ASSERT_GT(len, 0u);
        ASSERT_LT(len, 32u);
        for (std::size_t i = 0; i < len; ++i)
            EXPECT_TRUE(entry[i] >= 0x20 && entry[i] < 0x7F) << "byte " << i;
        // Starts at the terminator itself, so leftover bytes behind a short name are caught as
        // well.
        for (std::size_t i = len; i < 32; ++i)
            EXPECT_EQ(entry[i], '\0') << "byte " << i;
        longest = std::max(longest, len);
    }
    // "Tango Accordion" has this length, so a longer name added to the table needs this number
    // changed too.
    EXPECT_EQ(longest, 15u);
    // Anchors through the list, spelled as the program has always spelled them.
    const std::pair<int, const char*> anchors[] = {
        {0, "Grand Pf"},         {23, "Tango Accordion"}, {33, "E.Bass(Fingar)"}, {40, "Violin"},
        {77, "Shakuhach"},       {80, "Lead1 square"},    {87, "Lead8 Bass+Ld"},  {90, "Pad3 PolySyn."},
        {119, "Reverse Cymbal"}, {127, "Gunshot"},
    };
    // Programs count from 0, as they are sent on the wire, so Violin is 40 and not 41.
    for (auto [p, name] : anchors)
        EXPECT_STREQ(InstrumentNames[p], name) << "program " << p;
}

} // namespace
