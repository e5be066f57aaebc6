// The chosen device, remembered by its name, while devices come and go: the
// main window and the sound dialog on Qt's offscreen platform, playing into a
// recording device whose list the test changes.
#include "ui/main_form.h"

#include "engine/midi_clock.h"
#include "support/fake_synth.h"
#include "support/recording_output.h"
#include "support/recording_watch.h"
#include "ui/notice.h"
#include "ui/port_follow.h"
#include "ui/sound_dlg.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>
#include <string>
#include <vector>

using ::testing::ElementsAreArray;

namespace {

// Chooses a row as a user would, through the popup's own view and the Return key. QComboBox emits
// activated only for user action, so setting the box's index in code would not raise it.
void PickRow(QComboBox* box, int row)
{
    box->showPopup();
    QAbstractItemView* view = box->view();
    // The index has to come from the popup view's model, in the column the box displays and under
    // the view's root, or Return would act on another item.
    view->setCurrentIndex(view->model()->index(row, box->modelColumn(), view->rootIndex()));
    QTest::keyClick(view, Qt::Key_Return);
}

// Gives the texts in list order, so a test can check the position of the marked row as well as its
// presence.
std::vector<std::string> Rows(const QComboBox* box)
{
    std::vector<std::string> rows;
    for (int i = 0; i < box->count(); ++i)
        rows.push_back(box->itemText(i).toStdString());
    return rows;
}

// What a device gets when it opens: the 16 programs, both volumes, both pans.
std::vector<std::string> ChannelSetup()
{
    std::vector<std::string> out;
    char buf[16];
    // %X gives one hexadecimal digit for a channel from 0 to 15: channel 10 becomes "CA 00 00".
    for (int c = 0; c < 16; ++c) {
        std::snprintf(buf, sizeof buf, "C%X 00 00", c);
        out.push_back(buf);
    }
    // Order matters here, because the tests compare with ElementsAreArray: volume 90 (5A) on two
    // channels first, then pan 64 (40) on the same two.
    for (const char* m : {"B0 07 5A", "B1 07 5A", "B0 0A 40", "B1 0A 40"})
        out.push_back(m);
    return out;
}

// Every switch of MIDI clock, as "on 50000000" / "off".
struct RecordingClock final : MidiClockControl {
    // Kept in call order, so a test sees a missing, repeated or swapped switch.
    std::vector<std::string> calls;
    void SetMidiClock(bool on, std::int64_t tickNs) override
    {
        calls.push_back(on ? "on " + std::to_string(tickNs) : "off");
    }
};

// Start builds a window on an INI file and a device list, and TearDown takes it apart. A test may
// run the pair several times; rec and clock live on between the runs, so such a test clears what
// they recorded.
class PortsTest : public ::testing::Test {
protected:
    // The ASSERT macros in here leave only Start, not the test that called it. The INI must be
    // complete before the form is made, since the form gets its path at construction.
    void Start(const char* ini, std::vector<std::string> there)
    {
        ASSERT_TRUE(dir.isValid());
        QFile f(dir.filePath("AURELO.INI"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(ini);
        f.close();
        // Assigning a new watch destroys the previous one, so a form that was given the old
        // pointer must be gone by then. TearDown sees to that between two runs.
        watch = std::make_unique<RecordingWatch>(rec, std::move(there));
        // Errors go into a list instead of a message box, so a test can require that there were
        // none.
        form = std::make_unique<TAureloMainForm>(
            rec, synth, [this](const QString& text) { errors.push_back(text.toStdString()); }, nullptr,
            dir.filePath("AURELO.INI").toStdString(), watch.get());
        dlg = std::make_unique<TSoundDlg>(form->Instr);
        form->SetDialogs(dlg.get(), nullptr, nullptr);
        form->SetClockControl(&clock);
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        // The tests run the event loop while they wait, and Timer1 must not fire meanwhile. A test
        // that needs ticks calls Port().Tick() itself.
        form->Timer1->stop();
    }
    void TearDown() override
    {
        // Runs again after a test has called it by hand, and also when Start stopped early, so
        // form may be null. The form lets go of its raw dialog pointers before the dialog dies,
        // and the dialog goes before the form whose Instr it was built on.
        if (form)
            form->SetDialogs(nullptr, nullptr, nullptr);
        dlg.reset();
        form.reset();
    }
    TMidiPort& Port() { return *form->Instr.MidiPort; }
    Notice* PortNotice() { return form->Ports->PortNotice(); }
    QString SavedIni()
    {
        // Closing the form makes it save, so the file is read only after that. A file that cannot
        // be opened gives an empty string, which fails the contains checks.
        form->close();
        QFile f(dir.filePath("AURELO.INI"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // Only the sends, as "B0 07 5A".
    std::vector<std::string> Sent(int device) const { return rec.Messages(device); }

    QTemporaryDir dir;
    RecordingMidiOutput rec;
    std::unique_ptr<RecordingWatch> watch;
    RecordingClock clock;
    FakeSynth synth;
    std::unique_ptr<TAureloMainForm> form;
    std::unique_ptr<TSoundDlg> dlg;
    std::vector<std::string> errors;
};

TEST_F(PortsTest, AtStartTheStoredNameWinsOverTheRowAndAMissingOneIsNamed)
{
    const std::vector<std::string> list{"内蔵シンセサイザー", "Port A", "Port B"};
    // deviceId is also the row expected in the dialog. For the missing port it is 3, one past the
    // last real row (0 to 2), where the marked entry is appended.
    struct Case {
        const char* ini;
        int opened; // the row opened, -1 for none
        int deviceId;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        // The ports moved since the save: the name finds its new row.
        {"[Sound]\ndriver=1\nDriverName=Port B\n", 2, 2, list},
        // A file from before names were kept: the row, as ever.
        {"[Sound]\ndriver=1\n", 1, 1, list},
        // Not there: listed by name, marked, and not opened; row 1 is another port now.
        {"[Sound]\ndriver=1\nDriverName=Synth Z:Synth Z input port with a long name\n",
         -1,
         3,
         {"内蔵シンセサイザー", "Port A", "Port B", "[見つかりません] Synth Z:Synth Z input port with a long name"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini);
        rec.Clear();
        Start(c.ini, list);
        // Copied before the dialog is shown and the form is closed, so that only what happened at
        // start is judged.
        const std::vector<RecordingMidiOutput::Event> events = rec.events;
        const int opens = rec.OpenCount();
        EXPECT_EQ(opens, c.opened >= 0 ? 1 : 0);
        if (c.opened >= 0) {
            EXPECT_EQ(events.front().device, c.opened);
            EXPECT_NE(Port().Handle, 0u);
        } else {
            EXPECT_EQ(Port().Handle, 0u);
        }
        EXPECT_EQ(Port().DeviceId, c.deviceId);
        dlg->show();
        EXPECT_EQ(Rows(dlg->MidiDevCmbBox), c.rows);
        EXPECT_EQ(dlg->MidiDevCmbBox->currentIndex(), c.deviceId);
        EXPECT_EQ(PortNotice()->isVisibleTo(form->Client), c.opened < 0);
        if (c.opened < 0) {
            EXPECT_TRUE(PortNotice()->FullText().contains("Synth Z:Synth Z input port with a long name"))
                << PortNotice()->FullText().toStdString();
        }
        // The name stays stored whatever happened; the row as the port has it.
        const QString saved = SavedIni();
        EXPECT_TRUE(saved.contains(QStringLiteral("driver=%1\n").arg(c.deviceId))) << saved.toStdString();
        // A name is written back only if the file had one: the case that gives just driver=1 opens
        // Port A and still saves no DriverName.
        EXPECT_EQ(saved.contains("DriverName="), std::string(c.ini).find("DriverName") != std::string::npos);
        // Releases the window so that the next case can start afresh; the framework's own call
        // after the loop then finds nothing to do.
        TearDown();
    }
    EXPECT_TRUE(errors.empty());
}

TEST_F(PortsTest, AMissingPortIsPlayedAsSoonAsItAppears)
{
    // Row 1 exists and is Port A, but the stored name is Port Z, so no port may be opened.
    Start("[Sound]\ndriver=1\nDriverName=Port Z\n", {"内蔵シンセサイザー", "Port A"});
    ASSERT_EQ(Port().Handle, 0u);
    dlg->show();
    // Played while missing: the slot counts as ever, nothing reaches a device.
    Port().NoteOn(0, 60, 100, 3, 0);
    // Drops what start-up recorded, so the first event seen below is the opening of Port Z.
    rec.Clear();

    watch->Set({"内蔵シンセサイザー", "Port Z", "Port A"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return Port().Handle != 0; }, 2000));
    EXPECT_EQ(Port().DeviceId, 1);
    ASSERT_GE(rec.events.size(), 1u);
    EXPECT_EQ(rec.events.front().kind, RecordingMidiOutput::Kind::Open);
    EXPECT_EQ(rec.events.front().device, 1);
    // An exact match: the note played while the port was missing is not sent late.
    EXPECT_THAT(Sent(1), ElementsAreArray(ChannelSetup()));
    EXPECT_TRUE(PortNotice()->FullText().contains("Port Z"));
    EXPECT_FALSE(PortNotice()->FullText().contains("見つかりません"));
    // The dialog's list followed, without a restart.
    EXPECT_EQ(Rows(dlg->MidiDevCmbBox), (std::vector<std::string>{"内蔵シンセサイザー", "Port Z", "Port A"}));
    EXPECT_EQ(dlg->MidiDevCmbBox->currentIndex(), 1);
    // The note started while it was missing ends on it.
    rec.Clear();
    // The note was given a length of 3, so three ticks end it. 3C is key 60, and a note-on with
    // velocity 0 is how MIDI ends a note.
    for (int i = 0; i < 3; ++i)
        Port().Tick();
    EXPECT_THAT(Sent(1), ElementsAreArray({"90 3C 00"}));
}

TEST_F(PortsTest, APortThatGoesWhilePlayingIsWaitedForAndTakenBackWhereverItComes)
{
    Start("[Sound]\ndriver=2\nDriverName=Port B\n", {"内蔵シンセサイザー", "Port A", "Port B"});
    ASSERT_NE(Port().Handle, 0u);
    rec.Clear();

    watch->Set({"内蔵シンセサイザー", "Port A"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return Port().Handle == 0; }, 2000));
    EXPECT_EQ(rec.events.back().kind, RecordingMidiOutput::Kind::Close);
    // Still counted under device 2, the row the port was opened at, although the list no longer
    // has such a row.
    EXPECT_EQ(Sent(2).size(), 16u); // its all-notes-off, as at any close
    EXPECT_TRUE(PortNotice()->isVisibleTo(form->Client));
    EXPECT_TRUE(PortNotice()->FullText().contains("Port B"));
    EXPECT_EQ(Rows(dlg->MidiDevCmbBox),
              (std::vector<std::string>{"内蔵シンセサイザー", "Port A", "[見つかりません] Port B"}));

    // A list change that does not bring it back changes nothing for the port.
    rec.Clear();
    watch->Set({"内蔵シンセサイザー", "Port A", "Port C"});
    // The port itself does not change here, so the wait is for the dialog: three devices plus the
    // marked row make 4.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Rows(dlg->MidiDevCmbBox).size() == 4; }, 2000));
    EXPECT_EQ(rec.OpenCount(), 0);
    // The missing port stands for the marked row, which moved from 2 to 3 when Port C joined the
    // list.
    EXPECT_EQ(Port().DeviceId, 3);

    watch->Set({"内蔵シンセサイザー", "Port B"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return Port().Handle != 0; }, 2000));
    EXPECT_EQ(Port().DeviceId, 1);
    EXPECT_THAT(Sent(1), ElementsAreArray(ChannelSetup()));
    const QString saved = SavedIni();
    // The row saved is the new one, 1, not the 2 the file began with.
    EXPECT_TRUE(saved.contains("driver=1\nDriverName=Port B\n")) << saved.toStdString();
}

TEST_F(PortsTest, ADeviceKnownOnlyByItsRowIsHeldByItsNameOnceTheRowsMove)
{
    Start("[Sound]\ndriver=2\n", {"内蔵シンセサイザー", "Port A", "Port B"});
    ASSERT_NE(Port().Handle, 0u);
    rec.Clear();
    watch->Set({"内蔵シンセサイザー", "Port New", "Port A", "Port B"});
    // Port B moves from row 2 to row 3. Its handle was open throughout, so the number is what to
    // wait for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Port().DeviceId == 3; }, 2000));
    EXPECT_EQ(rec.OpenCount(), 0) << "the open port stays as it is";
    const QString saved = SavedIni();
    // The file had no name; the move of the rows is what brings one into it.
    EXPECT_TRUE(saved.contains("driver=3\nDriverName=Port B\n")) << saved.toStdString();
}

TEST_F(PortsTest, PickingADeviceStoresItsNameAndLetsTheMissingOneGo)
{
    Start("[Sound]\ndriver=0\nDriverName=Port Z\n", {"内蔵シンセサイザー", "Port A"});
    dlg->show();
    // Two devices and the marked row of Port Z.
    ASSERT_EQ(dlg->MidiDevCmbBox->count(), 3);
    PickRow(dlg->MidiDevCmbBox, 1);
    EXPECT_NE(Port().Handle, 0u);
    EXPECT_EQ(form->Instr.Sound.DriverName, "Port A");
    EXPECT_EQ(Rows(dlg->MidiDevCmbBox), (std::vector<std::string>{"内蔵シンセサイザー", "Port A"}));
    EXPECT_FALSE(PortNotice()->isVisibleTo(form->Client));
    // Port Z coming now is nobody's business.
    rec.Clear();
    watch->Set({"内蔵シンセサイザー", "Port Z", "Port A"});
    // The list had shrunk to two rows, so a count of 3 shows that the new list has arrived.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dlg->MidiDevCmbBox->count() == 3; }, 2000));
    EXPECT_EQ(rec.OpenCount(), 0);
    // Port A went from row 1 to row 2 and stays open; only its number follows.
    EXPECT_EQ(Port().DeviceId, 2);
    EXPECT_EQ(dlg->MidiDevCmbBox->currentIndex(), 2);
    const QString saved = SavedIni();
    EXPECT_TRUE(saved.contains("driver=2\nDriverName=Port A\n")) << saved.toStdString();
}

TEST_F(PortsTest, MidiClockRunsFromTheShowToTheCloseOnlyWhenTheSettingsSayItDoes)
{
    Start("[Sound]\nMidiClock=1\n", {"内蔵シンセサイザー"});
    EXPECT_EQ(clock.calls, (std::vector<std::string>{"on 50000000"}));
    QString saved = SavedIni();
    // The close that saves the file also switches the clock off, once.
    EXPECT_EQ(clock.calls, (std::vector<std::string>{"on 50000000", "off"}));
    EXPECT_TRUE(saved.contains("MidiClock=1\n")) << saved.toStdString();
    TearDown();

    clock.calls.clear();
    Start("[Sound]\ndriver=0\n", {"内蔵シンセサイザー"});
    saved = SavedIni();
    EXPECT_TRUE(clock.calls.empty());
    EXPECT_FALSE(saved.contains("MidiClock")) << "off is the default, and files stay as they were";
}

} // namespace
