// Takes through the real main window on Qt's offscreen platform: Ctrl+R into a
// private music folder, the file read back by an independent reader (mido),
// the close, the recovery at start, and the export.
#include "ui/main_form.h"
#include "ui/notice.h"

#include "capture/journal.h"
#include "capture/take.h"
#include "support/recording_output.h"
#include "support/fake_synth.h"
#include "ui/take_controller.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <dirent.h>
#include <sys/stat.h>

#include <QApplication>
#include <QDir>
#include <QStandardPaths>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QImage>
#include <QMenuBar>
#include <QMessageBox>
#include <QPaintEvent>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sndfile.h>

#include <functional>

#include <algorithm>
#include <filesystem>
#include <cmath>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace {

// One channel message as the reader saw it: track, file tick, bytes.
struct FileEvent {
    int track;
    long tick;
    std::string hex;
    bool operator==(const FileEvent&) const = default;
};

std::ostream& operator<<(std::ostream& os, const FileEvent& e)
{
    return os << "[" << e.track << " @" << e.tick << " " << e.hex << "]";
}

// The channel messages of a MIDI file, read by mido; note-offs as "80 nn 00".
std::vector<FileEvent> ReadWithMido(const QString& path)
{
    static const char* script = R"(
import sys, mido
f = mido.MidiFile(sys.argv[1])
assert f.type == 1 and f.ticks_per_beat == 480, (f.type, f.ticks_per_beat)
for i, track in enumerate(f.tracks):
    now = 0
    for m in track:
        now += m.time
        if m.type == 'note_on' and m.velocity == 0:
            m = mido.Message('note_off', channel=m.channel, note=m.note)
        if m.type == 'note_off':
            m = m.copy(velocity=0)
        if not m.is_meta:
            print(i, now, m.hex())
)";
    QProcess py;
    py.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromLatin1(script), path});
    EXPECT_TRUE(py.waitForFinished(30000));
    EXPECT_EQ(py.exitCode(), 0) << py.readAllStandardError().toStdString();
    std::vector<FileEvent> out;
    for (const QByteArray& line : py.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> parts = line.trimmed().split(' ');
        if (parts.size() < 3)
            continue;
        out.push_back({parts[0].toInt(), parts[1].toLong(), parts.mid(2).join(' ').toUpper().toStdString()});
    }
    return out;
}

void TypeName(QFileDialog& files, const QString& path);

class TakesUiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        qputenv("HOME", home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
        qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    }
    void TearDown() override { form.reset(); }

    QString Music() const { return home.path() + "/Music/Aurelo"; }
    QStringList Takes() const
    {
        return QDir(Music()).entryList({QStringLiteral("Aurelo-*.mid")}, QDir::Files, QDir::Name);
    }

    TAureloMainForm& Shown()
    {
        form = std::make_unique<TAureloMainForm>(
            rec, synth, [this](const QString& text) { errors.push_back(text); }, nullptr,
            (home.path() + "/AURELO.INI").toStdString());
        form->show();
        EXPECT_TRUE(QTest::qWaitForWindowActive(form.get()));
        form->Timer1->stop(); // the test drives the ticks
        return *form;
    }
    void CtrlR() { QTest::keyClick(form.get(), Qt::Key_R, Qt::ControlModifier); }
    // Ticks with the pointer sweeping, so the bars play; each message the
    // device got is noted with the tick it was sent in.
    void Play(int ticks)
    {
        for (int i = 0; i < ticks; ++i) {
            form->MouseX = (i * 37) % std::max(1, form->ClientWidth());
            form->MouseY = (i * 53) % std::max(1, form->ClientHeight());
            Tick();
        }
    }
    void Tick()
    {
        form->Timer1Timer();
        NoteSent();
    }
    // Messages sent since the last look get the present tick.
    void NoteSent()
    {
        const std::uint32_t tick = form->Instr.Field.field_prm.TickCount;
        for (; seen < rec.events.size(); ++seen)
            if (rec.events[seen].kind == RecordingMidiOutput::Kind::Send)
                sent.push_back({tick, rec.events[seen].word});
    }

    QTemporaryDir home;
    RecordingMidiOutput rec;
    FakeSynth synth;
    std::unique_ptr<TAureloMainForm> form;
    QStringList errors;
    std::size_t seen = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sent; // tick, word
};

// What the file must hold for the messages sent from `from` on: channel 0 in
// track 1, channel 1 in track 2, at 60 file ticks (a thirty-second note) per
// tick from origin.
std::vector<FileEvent> Expected(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& sent, std::size_t from,
                                std::uint32_t origin, bool notesOnly)
{
    std::vector<FileEvent> out;
    for (std::size_t i = from; i < sent.size(); ++i) {
        const auto [tick, word] = sent[i];
        const int channel = capture::Channel(word);
        if (channel > 1 || (notesOnly && !capture::IsNoteOn(word)))
            continue;
        char hex[16];
        if ((word & 0xF0) == 0xC0)
            std::snprintf(hex, sizeof hex, "%02X %02X", word & 0xFF, capture::Data1(word));
        else
            std::snprintf(hex, sizeof hex, "%02X %02X %02X", word & 0xFF, capture::Data1(word), capture::Data2(word));
        out.push_back({channel + 1, static_cast<long>(tick - origin) * 60, hex});
    }
    // The file holds them track by track.
    std::stable_sort(out.begin(), out.end(), [](const FileEvent& a, const FileEvent& b) { return a.track < b.track; });
    return out;
}

std::vector<FileEvent> NoteOns(const std::vector<FileEvent>& events)
{
    std::vector<FileEvent> out;
    for (const FileEvent& e : events)
        if (e.hex.rfind("9", 0) == 0)
            out.push_back(e);
    return out;
}

// Every note-on is ended later in its track, and nothing else ends.
void ExpectPaired(const std::vector<FileEvent>& events)
{
    std::map<std::tuple<int, std::string>, int> open;
    for (const FileEvent& e : events) {
        const std::string key = e.hex.substr(1, 4); // channel nibble and note
        int& sounding = open[std::make_tuple(e.track, key)];
        if (e.hex[0] == '9') {
            EXPECT_EQ(sounding++, 0) << e;
        } else if (e.hex[0] == '8') {
            EXPECT_EQ(sounding--, 1) << e;
        }
    }
    for (const auto& [key, n] : open)
        EXPECT_EQ(n, 0) << std::get<1>(key);
}

TEST_F(TakesUiTest, CtrlRTwiceSavesATakeOfWhatThePortSentOnTheTickGrid)
{
    TAureloMainForm& f = Shown();
    EXPECT_FALSE(f.FileSaveAsItem->isEnabled()) << "nothing to save before any take";
    Play(7); // an odd tick count: the take's origin is the even tick before
    const std::uint32_t origin = f.Instr.Field.field_prm.TickCount & ~1u;
    const std::size_t from = sent.size();
    char setupHex[6][16];
    for (int c = 0; c < 2; ++c) {
        const TMidiPort& port = *f.Instr.MidiPort;
        std::snprintf(setupHex[c * 3], 16, "C%d %02X", c, port.ChanProgram[c]);
        std::snprintf(setupHex[c * 3 + 1], 16, "B%d 07 %02X", c, port.ChanVolume[c]);
        std::snprintf(setupHex[c * 3 + 2], 16, "B%d 0A %02X", c, port.ChanPan[c]);
    }

    CtrlR();
    ASSERT_TRUE(f.Takes->Recording());
    EXPECT_TRUE(f.FileRecordItem->isChecked() && f.PopRecordItem->isChecked());
    EXPECT_TRUE(f.FileSaveAsItem->isEnabled()) << "the take in progress can be saved";
    Play(60);
    // A change meanwhile, between ticks, as the sound dialog makes it.
    f.Instr.MidiPort->SetProgram(1, 40);
    const std::uint32_t changeTick = f.Instr.Field.field_prm.TickCount;
    NoteSent();
    Play(100);
    CtrlR();
    EXPECT_FALSE(f.Takes->Recording());
    EXPECT_FALSE(f.FileRecordItem->isChecked() || f.PopRecordItem->isChecked());
    EXPECT_EQ(f.windowTitle(), "Aurelo");

    const QStringList takes = Takes();
    ASSERT_EQ(takes.size(), 1);
    EXPECT_TRUE(f.Takes->NoticeText().contains(takes[0])) << f.Takes->NoticeText().toStdString();
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    EXPECT_TRUE(QDir(Music()).entryList({"*.journal", ".*"}, QDir::Files | QDir::Hidden).isEmpty())
        << "the journal goes with a clean stop";

    const std::vector<FileEvent> file = ReadWithMido(Music() + "/" + takes[0]);
    // At the start: programs, volume and pan of both channels, at time 0.
    std::vector<FileEvent> setup;
    for (const FileEvent& e : file)
        if (e.tick == 0 && e.hex[0] != '9' && e.hex[0] != '8')
            setup.push_back(e);
    std::vector<FileEvent> wanted;
    for (int i = 0; i < 6; ++i)
        wanted.push_back({i / 3 + 1, 0, setupHex[i]});
    EXPECT_EQ(setup, wanted) << "as the port had them at the start";
    const std::vector<FileEvent> ons = NoteOns(file);
    ASSERT_GT(ons.size(), 5u) << "the sweep played notes";
    EXPECT_EQ(ons, Expected(sent, from, origin, true));
    EXPECT_EQ(std::count_if(ons.begin(), ons.end(), [](const FileEvent& e) { return e.tick % 120 != 0; }), 0)
        << "note-ons on sixteenths (100 ms at 150 BPM)";
    const auto change = std::find_if(file.begin(), file.end(), [](const FileEvent& e) { return e.hex == "C1 28"; });
    ASSERT_NE(change, file.end()) << "the program change made meanwhile";
    EXPECT_EQ(*change, (FileEvent{2, static_cast<long>(changeTick - origin) * 60, "C1 28"}));
    ExpectPaired(file);
}

// A take played at 90 BPM, then at 120 from a tick in the middle: the file
// carries both tempos from the ticks they began, and a reader going by them
// finds every note-on on a sixteenth.
TEST_F(TakesUiTest, ATakeCarriesItsTemposAndItsNotesLieOnSixteenths)
{
    TAureloMainForm& f = Shown();
    f.Instr.Clock.SetTempo(90);
    Play(9);
    const std::uint32_t origin = f.Instr.Field.field_prm.TickCount & ~1u;
    CtrlR();
    ASSERT_TRUE(f.Takes->Recording());
    Play(81);
    f.Instr.Clock.SetTempo(120); // between ticks, as the dialog or tap tempo sets it
    const std::uint32_t changeTick = f.Instr.Field.field_prm.TickCount + 1;
    Play(120);
    CtrlR();
    const QStringList takes = Takes();
    ASSERT_EQ(takes.size(), 1);

    static const char* script = R"(
import sys, mido
f = mido.MidiFile(sys.argv[1])
for i, track in enumerate(f.tracks):
    now = 0
    for m in track:
        now += m.time
        if m.type == 'set_tempo':
            print('tempo', now, m.tempo)
        elif m.type == 'note_on' and m.velocity > 0:
            print('on', now, m.note)
)";
    QProcess py;
    py.start(QStringLiteral("/usr/bin/python3"),
             {QStringLiteral("-c"), QString::fromLatin1(script), Music() + "/" + takes[0]});
    ASSERT_TRUE(py.waitForFinished(30000));
    ASSERT_EQ(py.exitCode(), 0) << py.readAllStandardError().toStdString();
    std::vector<std::pair<long, long>> tempos;
    std::vector<long> ons;
    for (const QByteArray& line : py.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> parts = line.trimmed().split(' ');
        if (parts.size() == 3 && parts[0] == "tempo")
            tempos.push_back({parts[1].toLong(), parts[2].toLong()});
        else if (parts.size() == 3 && parts[0] == "on")
            ons.push_back(parts[1].toLong());
    }
    const long changeAt = static_cast<long>(changeTick - origin) * 60;
    EXPECT_EQ(tempos, (std::vector<std::pair<long, long>>{{0, 666667}, {changeAt, 500000}}));
    ASSERT_GT(std::count_if(ons.begin(), ons.end(), [&](long t) { return t < changeAt; }), 3);
    ASSERT_GT(std::count_if(ons.begin(), ons.end(), [&](long t) { return t > changeAt; }), 3);
    for (long t : ons)
        EXPECT_EQ(t % 120, 0) << "a note-on off the sixteenths at tick " << t;
}

// Ctrl+M: the notes sounding end at once; then the bars go on as ever while
// no note reaches the device or the take; settings still pass. Ctrl+M again
// and the notes come back.
TEST_F(TakesUiTest, MuteEndsTheSoundingNotesAndKeepsNotesFromDeviceAndTake)
{
    TAureloMainForm& f = Shown();
    EXPECT_TRUE(f.actions().contains(f.OptMuteItem)) << "Ctrl+M works with the menu bar hidden";
    EXPECT_TRUE(f.PopupMenu1->actions().contains(f.OptMuteItem));
    CtrlR();
    const std::size_t takeFrom = sent.size();
    Play(40);
    std::vector<std::string> sounding;
    for (const NoteSlot& slot : f.Instr.MidiPort->Slots) {
        if (slot.Busy != 0) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "9%X %02X 00", slot.Channel, slot.Note);
            sounding.push_back(hex);
        }
    }
    ASSERT_FALSE(sounding.empty()) << "notes sound when mute begins";
    rec.Clear();
    seen = 0;
    QTest::keyClick(form.get(), Qt::Key_M, Qt::ControlModifier);
    ASSERT_TRUE(f.OptMuteItem->isChecked());
    EXPECT_EQ(rec.Messages(), sounding) << "each sounding note ended, nothing else";
    NoteSent();
    const std::size_t muteFrom = sent.size();

    std::vector<QRect> before;
    for (BarWidget* bar : f.BarWidgets)
        before.push_back(bar->geometry());
    Play(60);
    f.Instr.MidiPort->SetProgram(0, 12);
    NoteSent();
    bool moved = false;
    for (int i = 0; i < 24; ++i)
        moved = moved || f.BarWidgets[i]->geometry() != before[i];
    EXPECT_TRUE(moved) << "the bars move as ever";
    std::vector<std::string> mutedSent;
    for (std::size_t i = muteFrom; i < sent.size(); ++i)
        mutedSent.push_back(RecordingMidiOutput::Format(sent[i].second));
    EXPECT_EQ(mutedSent, std::vector<std::string>{"C0 0C 00"}) << "only the program change passed";

    QTest::keyClick(form.get(), Qt::Key_M, Qt::ControlModifier);
    EXPECT_FALSE(f.OptMuteItem->isChecked());
    const std::size_t unmuteFrom = sent.size();
    Play(60);
    EXPECT_TRUE(std::any_of(sent.begin() + static_cast<std::ptrdiff_t>(unmuteFrom), sent.end(), [](const auto& e) {
        return capture::IsNoteOn(e.second);
    })) << "notes play again";
    CtrlR();

    // The take heard what the device heard: every note-on sent while it
    // recorded, none from the muted stretch, and each note ended.
    std::vector<std::uint32_t> devicesOns, takesOns;
    for (std::size_t i = takeFrom; i < sent.size(); ++i)
        if (capture::IsNoteOn(sent[i].second))
            devicesOns.push_back(sent[i].second);
    for (const capture::TakeEvent& e : f.Takes->LastTake().events)
        if (capture::IsNoteOn(e.word))
            takesOns.push_back(e.word);
    EXPECT_EQ(takesOns, devicesOns);
    const QStringList takes = Takes();
    ASSERT_EQ(takes.size(), 1);
    ExpectPaired(ReadWithMido(Music() + "/" + takes[0]));
}

// While the built-in synthesizer cannot play, a notice says why and what to
// do; it changes with the reason and goes when sound works, looked at on a
// slow timer. Another device open: nothing to say.
TEST_F(TakesUiTest, TheSoundNoticeSaysWhyTheSynthesizerIsSilentUntilItPlays)
{
    synth.open = true;
    synth.stateWhenOpen = SynthState::NoSoundServer;
    TAureloMainForm& f = Shown();
    EXPECT_TRUE(f.SoundNotice->isVisible());
    EXPECT_TRUE(f.SoundNotice->FullText().contains(QStringLiteral("サウンドサーバー")))
        << f.SoundNotice->FullText().toStdString();
    EXPECT_FALSE(f.SoundNotice->HasAction());

    synth.stateWhenOpen = SynthState::NoSoundFont;
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return f.SoundNotice->FullText().contains(QStringLiteral("fluid-soundfont-gm")); }, 5000))
        << f.SoundNotice->FullText().toStdString();
    EXPECT_TRUE(f.SoundNotice->FullText().contains(QStringLiteral("サウンドフォント")));
    EXPECT_TRUE(f.SoundNotice->HasAction()) << "a click opens the SoundFont chooser";
    EXPECT_LE(f.SoundNotice->geometry().right(), f.Client->width() - 6);

    synth.stateWhenOpen = SynthState::Playing;
    EXPECT_TRUE(QTest::qWaitFor([&] { return !f.SoundNotice->isVisible(); }, 5000));
    synth.stateWhenOpen = SynthState::NoSoundServer;
    synth.open = false;
    f.WatchSound();
    EXPECT_FALSE(f.SoundNotice->isVisible()) << "an ALSA port open: the synthesizer's state is not told";
}

// A stored SoundFont that does not load is passed over by the synthesizer:
// the window names it once and keeps it out of the settings, so the next
// start plays the usual font at once.
TEST_F(TakesUiTest, AStoredSoundFontThatDidNotLoadIsNamedAndNotKept)
{
    const std::string broken = (home.path() + "/broken.sf2").toStdString();
    QFile ini(home.path() + "/AURELO.INI");
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write(QByteArray::fromStdString("[Sound]\nSoundFont=" + broken + "\n"));
    ini.close();
    synth.open = true;
    synth.playing = "/usr/share/sounds/sf2/TimGM6mb.sf2";
    synth.problem = Error{ErrorCode::SoundFontLoadFailed, broken, 0, {}};
    TAureloMainForm& f = Shown();
    f.WatchSound();
    EXPECT_TRUE(f.SoundNotice->isVisible());
    EXPECT_TRUE(f.SoundNotice->FullText().contains(QString::fromStdString(broken)))
        << f.SoundNotice->FullText().toStdString();
    EXPECT_TRUE(f.Instr.Sound.SoundFont.empty()) << "the broken choice is not kept";
    ASSERT_FALSE(synth.preferred.empty());
    EXPECT_EQ(synth.preferred.back(), "") << "nor tried first at the next open";
}

// A notice is one line as wide as the window allows, a long path shortened
// in the middle; a click on a notice of something saved opens its folder.
TEST_F(TakesUiTest, ASavedNoticeIsOneLineWithTheLongPathShortenedInTheMiddleAndOpensItsFolder)
{
    TAureloMainForm& f = Shown();
    CtrlR();
    Play(10);
    const QString deep = home.path() + "/" + QStringLiteral("a-long-folder-name-").repeated(10) + "end";
    ASSERT_TRUE(QDir().mkpath(deep));
    f.Takes->ExportTo(deep + "/take.mid", capture::ExportFormat::Midi);
    auto* notice = f.Client->findChild<Notice*>(QStringLiteral("TakeNotice"));
    ASSERT_NE(notice, nullptr);
    ASSERT_TRUE(notice->isVisible());
    EXPECT_EQ(f.Takes->NoticeText(), QStringLiteral("保存しました: ") + deep + "/take.mid");
    const QString shown = notice->text();
    EXPECT_FALSE(shown.contains(QLatin1Char('\n'))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("保存しました: ") + home.path().left(8))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("take.mid"))) << shown.toStdString();
    EXPECT_EQ(notice->width(), f.Client->width() - 12) << "as wide as the client area allows";
    EXPECT_LT(notice->height(), 2 * notice->fontMetrics().height() + 8) << "one line";
    EXPECT_GE(notice->geometry().bottom(), f.Client->height() - 7) << "along the bottom";

    QString opened;
    f.Takes->OpenFolder = [&](const QString& folder) { opened = folder; };
    QTest::mouseClick(notice, Qt::LeftButton, {}, notice->rect().center());
    EXPECT_EQ(opened, deep);
    CtrlR();
}

TEST_F(TakesUiTest, ClosingWhileRecordingSavesTheTakeWithItsNotesEnded)
{
    TAureloMainForm& f = Shown();
    f.PopRecordItem->trigger(); // the pop-up's item does the same
    ASSERT_TRUE(f.Takes->Recording());
    const std::uint32_t origin = f.Instr.Field.field_prm.TickCount & ~1u;
    Play(2);
    f.Instr.MidiPort->NoteOn(1, 72, 99, 1000, 12); // still sounding at the close
    const long at = static_cast<long>(f.Instr.Field.field_prm.TickCount - origin) * 60;
    Play(4);
    f.close();
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    const QStringList takes = Takes();
    ASSERT_EQ(takes.size(), 1);
    const std::vector<FileEvent> file = ReadWithMido(Music() + "/" + takes[0]);
    const auto on = std::find(file.begin(), file.end(), FileEvent{2, at, "91 48 63"});
    ASSERT_NE(on, file.end()) << "the note sent between ticks, at its tick";
    ASSERT_NE(std::find_if(on, file.end(), [](const FileEvent& e) { return e.hex == "81 48 00"; }), file.end())
        << "ended at the stop";
    ExpectPaired(file);
}

TEST_F(TakesUiTest, AJournalLeftBehindBecomesATakeAtTheNextStartAndIsToldOnce)
{
    {
        // What a killed recorder leaves: the journal, never removed.
        capture::TakeJournal journal(Music().toStdString(), 1700000000);
        journal.Append({0, capture::Pack(0xC0, 5, 0)});
        journal.Append({0, capture::TempoWord(90)}); // played at 90 BPM
        journal.Append({100000, capture::Pack(0x90, 60, 90)});
        journal.Append({300000, capture::Pack(0x90, 64, 90)});
        journal.Sync();
    }
    TAureloMainForm& f = Shown();
    const QStringList takes = Takes();
    ASSERT_EQ(takes.size(), 1);
    EXPECT_TRUE(f.Takes->NoticeText().contains(QStringLiteral("1 件"))) << f.Takes->NoticeText().toStdString();
    EXPECT_TRUE(errors.isEmpty()) << "a notice, no box";
    const std::vector<FileEvent> file = ReadWithMido(Music() + "/" + takes[0]);
    // 100 ms at 90 BPM: 72 file ticks.
    EXPECT_NE(std::find(file.begin(), file.end(), FileEvent{1, 72, "90 3C 5A"}), file.end());
    ExpectPaired(file);

    // Nothing left to recover at the following start.
    form.reset();
    TAureloMainForm& g = Shown();
    EXPECT_EQ(Takes().size(), 1);
    EXPECT_TRUE(g.Takes->NoticeText().isEmpty());
}

TEST_F(TakesUiTest, TheIndicatorShowsInTheCornerOnlyWhileRecording)
{
    TAureloMainForm& f = Shown();
    const QRect r = TakeController::IndicatorRect();
    auto redPixels = [&] {
        const QImage img = f.Client->grab(r).toImage();
        int n = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QColor c = img.pixelColor(x, y);
                n += c.red() > 180 && c.green() < 60 && c.blue() < 60;
            }
        return n;
    };
    EXPECT_EQ(redPixels(), 0);
    f.MainMenu1->hide(); // as with the title bar hidden: the shortcut still works
    CtrlR();
    EXPECT_GT(redPixels(), 20) << "the red dot";
    EXPECT_EQ(f.windowTitle(), "Aurelo");
    CtrlR();
    EXPECT_EQ(redPixels(), 0);
}

// The bars repaint their own corners of the client many times a second; the
// elapsed time must still reach the indicator's corner as it changes.
TEST_F(TakesUiTest, TheElapsedTimeIsRepaintedWhileTheBarsRepaintElsewhere)
{
    TAureloMainForm& f = Shown();
    const QRect r = TakeController::IndicatorRect();
    struct CornerPaints : QObject {
        QRect corner;
        int count = 0;
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Paint && static_cast<QPaintEvent*>(e)->region().contains(corner))
                ++count;
            return false;
        }
    } watch;
    watch.corner = r;
    f.Client->installEventFilter(&watch);
    CtrlR();
    QCoreApplication::processEvents();
    const int atStart = watch.count;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 1600) {
        f.Client->update(QRect(300, 300, 40, 20)); // a bar, far from the corner
        QTest::qWait(50);
    }
    EXPECT_GT(watch.count, atStart) << "the time moved from 0:00 to 0:01 without a repaint of its corner";
    CtrlR();
    f.Client->removeEventFilter(&watch);
}

// Audio as a listener gets it: frames, and sound in them.
struct Decoded {
    long frames = 0;
    int rate = 0;
    float peak = 0;
};
Decoded Decode(const QString& path)
{
    Decoded d;
    SF_INFO info{};
    SNDFILE* f = sf_open(path.toUtf8().constData(), SFM_READ, &info);
    if (f == nullptr)
        return d;
    d.frames = static_cast<long>(info.frames);
    d.rate = info.samplerate;
    std::vector<float> buf(4096 * info.channels);
    sf_count_t n;
    while ((n = sf_readf_float(f, buf.data(), 4096)) > 0)
        for (sf_count_t i = 0; i < n * info.channels; ++i)
            d.peak = std::max(d.peak, std::fabs(buf[i]));
    sf_close(f);
    return d;
}

TEST_F(TakesUiTest, TheSaveDialogsTypeDecidesTheFormatAndTheRenderIsAudible)
{
    TAureloMainForm& f = Shown();
    CtrlR();
    Play(4);
    f.Instr.MidiPort->NoteOn(0, 60, 110, 10, 0);
    Play(40);
    CtrlR();
    // No extension typed: the chosen type decides and adds its extension.
    QTimer::singleShot(0, [this] {
        auto* dialog = QApplication::activeModalWidget();
        ASSERT_NE(qobject_cast<QFileDialog*>(dialog), nullptr);
        auto* files = static_cast<QFileDialog*>(dialog);
        files->selectNameFilter(QStringLiteral("FLAC (*.flac)"));
        TypeName(*files, home.path() + "/mine");
        QMetaObject::invokeMethod(files, "accept");
    });
    QTest::keyClick(form.get(), Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_FALSE(f.FileSaveAsItem->isEnabled()) << "one export at a time";
    f.Takes->WaitForExport();
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    const Decoded d = Decode(home.path() + "/mine.flac");
    EXPECT_EQ(d.rate, 48000);
    EXPECT_GE(d.frames, 48000 * 44 / 20) << "at least the take's length";
    EXPECT_GT(d.peak, 0.02f) << "the note is heard";
    EXPECT_TRUE(f.FileSaveAsItem->isEnabled());

    // A typed extension wins over the chosen type.
    f.Takes->ExportTo(home.path() + "/typed.wav", capture::ExportFormat::Ogg);
    f.Takes->WaitForExport();
    EXPECT_GT(Decode(home.path() + "/typed.wav").peak, 0.02f);
    EXPECT_FALSE(QFile::exists(home.path() + "/typed.wav.ogg"));
}

QByteArray Contents(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Answers the modal windows the save opens, one step each time the one that
// is up changes: the dialog gets `fill`, a question gets No, the dialog shown
// again is cancelled. The questions asked are kept.
// Types a name into a save dialog as a user does: selectFile() leaves the
// name field alone whenever that field happens to have the focus.
void TypeName(QFileDialog& files, const QString& path)
{
    const QFileInfo info(path);
    files.setDirectory(info.absolutePath());
    if (auto* name = files.findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
        name->setText(info.fileName());
    else
        files.selectFile(path);
}

class ModalDriver : public QObject {
public:
    explicit ModalDriver(std::function<void(QFileDialog&)> fill)
        : fill_(std::move(fill))
    {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { Step(); });
        timer_.start();
    }
    QStringList questions;
    QStringList proposed;

private:
    void Step()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || modal == last_)
            return;
        last_ = modal;
        if (auto* files = qobject_cast<QFileDialog*>(modal)) {
            proposed << files->selectedFiles().value(0);
            if (proposed.size() == 1) {
                fill_(*files);
                QMetaObject::invokeMethod(files, "accept", Qt::QueuedConnection);
            } else {
                QMetaObject::invokeMethod(files, "reject", Qt::QueuedConnection);
            }
        } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            questions << box->text();
            last_ = nullptr; // the dialog comes back as the same widget
            box->button(QMessageBox::No)->click();
        }
    }
    std::function<void(QFileDialog&)> fill_;
    QTimer timer_;
    QWidget* last_ = nullptr;
};

// Save As asks before it replaces anything, about the name it will write;
// its proposal is free; a take in the takes folder is never replaced.
TEST_F(TakesUiTest, SaveAsNeverReplacesAFileItDidNotAskAbout)
{
    TAureloMainForm& f = Shown();
    CtrlR();
    f.Instr.MidiPort->NoteOn(0, 60, 110, 10, 0);
    Play(4);
    CtrlR();
    ASSERT_EQ(Takes().size(), 1);
    const QString first = Music() + "/" + Takes()[0];

    // WAV chosen and "song" typed while song.wav exists: asked about song.wav.
    const QString song = home.path() + "/song.wav";
    {
        QFile keep(song);
        ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
        keep.write("keep");
    }
    {
        ModalDriver driver([&](QFileDialog& files) {
            files.selectNameFilter(QStringLiteral("WAV (*.wav)"));
            // Typed, as a user does: selectFile() leaves the name alone
            // whenever the name field happens to have the focus.
            files.setDirectory(home.path());
            auto* name = files.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(name, nullptr);
            name->setText(QStringLiteral("song"));
        });
        f.Takes->SaveAs();
        ASSERT_EQ(driver.questions.size(), 1) << "asked once";
        EXPECT_TRUE(driver.questions[0].contains(QStringLiteral("song.wav"))) << driver.questions[0].toStdString();
        EXPECT_EQ(driver.proposed.size(), 2) << "No goes back to the dialog";
        // The proposal: the take's own name, its .mid taken by the take itself.
        const QFileInfo proposed(driver.proposed.value(0));
        EXPECT_EQ(proposed.fileName(), QFileInfo(first).completeBaseName() + "-2.mid");
        EXPECT_FALSE(proposed.exists());
    }
    f.Takes->WaitForExport();
    EXPECT_EQ(Contents(song), QByteArray("keep"));
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();

    // A second take, saved over the first's file by name: refused.
    const QByteArray firstBytes = Contents(first);
    f.Takes->Toggle(); // (the window may not have its focus back yet)
    ASSERT_TRUE(f.Takes->Recording());
    f.Instr.MidiPort->NoteOn(1, 72, 100, 10, 0);
    Play(12);
    f.Takes->Toggle();
    ASSERT_EQ(Takes().size(), 2) << errors.join('\n').toStdString();
    f.Takes->ExportTo(first, capture::ExportFormat::Midi);
    f.Takes->WaitForExport();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains(QDir::toNativeSeparators(first))) << errors[0].toStdString();
    EXPECT_EQ(Contents(first), firstBytes) << "the first take is untouched";
}

// Answers each modal window once, as it comes up.
class Answerer : public QObject {
public:
    explicit Answerer(std::function<void(QWidget*)> answer)
        : answer_(std::move(answer))
    {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal != nullptr && modal != last_) {
                last_ = modal;
                seen << modal->metaObject()->className();
                answer_(modal);
            }
        });
        timer_.start();
    }
    QStringList seen;

private:
    std::function<void(QWidget*)> answer_;
    QTimer timer_;
    QWidget* last_ = nullptr;
};

void Click(QWidget* box, const QString& text)
{
    for (auto* b : box->findChildren<QAbstractButton*>())
        if (b->text().remove(QLatin1Char('&')) == text) {
            QMetaObject::invokeMethod(b, "click", Qt::QueuedConnection);
            return;
        }
    ADD_FAILURE() << "no button " << text.toStdString();
}

// The close box with an export running asks: wait for it, cancel it, or stay.
TEST_F(TakesUiTest, TheCloseBoxAsksWhetherToWaitForARunningExportOrCancelIt)
{
    struct Case {
        const char* button;
        bool closed;
        bool file;
    };
    for (const Case c :
         {Case{"取り消して閉じる", true, false}, Case{"終わるのを待つ", true, true}, Case{"Cancel", false, true}}) {
        SCOPED_TRACE(c.button);
        TAureloMainForm& f = Shown();
        f.Takes->Toggle();
        f.Instr.MidiPort->NoteOn(0, 60, 110, 10, 0);
        Play(1200); // a minute: an export that takes a while
        f.Takes->Toggle();
        const QString out = home.path() + "/export-" + QString::number(c.closed) + QString::number(c.file) + ".wav";
        f.Takes->ExportTo(out, capture::ExportFormat::Wav);
        ASSERT_TRUE(f.Takes->Exporting());
        QStringList asked;
        Answerer answers([&](QWidget* modal) {
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                asked << box->text();
                if (QString::fromUtf8(c.button) == "Cancel")
                    QMetaObject::invokeMethod(box->button(QMessageBox::Cancel), "click", Qt::QueuedConnection);
                else
                    Click(box, QString::fromUtf8(c.button));
            }
        });
        EXPECT_EQ(f.close(), c.closed);
        EXPECT_EQ(asked.size(), 1) << "asked about the export";
        if (!c.closed) {
            EXPECT_TRUE(f.isVisible());
            f.Takes->WaitForExport();
        }
        EXPECT_FALSE(f.Takes->Exporting());
        EXPECT_EQ(QFile::exists(out), c.file);
        if (c.file) {
            EXPECT_GE(Decode(out).frames, 48000L * 59) << "the whole take";
        }
        EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
        form.reset();
    }
}

// At a session's end nobody answers: the export gets its grace, then is cancelled.
TEST_F(TakesUiTest, ASessionsEndGivesARunningExportItsGraceThenCancelsIt)
{
    for (const int grace : {120000, 0}) { // (a grace the render surely fits in, and none)
        SCOPED_TRACE(grace);
        TAureloMainForm& f = Shown();
        f.Takes->Toggle();
        f.Instr.MidiPort->NoteOn(0, 60, 110, 10, 0);
        Play(1200);
        f.Takes->Toggle();
        const QString out = home.path() + "/grace-" + QString::number(grace) + ".wav";
        f.Takes->ExportTo(out, capture::ExportFormat::Wav);
        ASSERT_TRUE(f.Takes->Exporting());
        Answerer answers([&](QWidget*) { ADD_FAILURE() << "a box at a session's end"; });
        f.Takes->SettleForSignal(grace);
        EXPECT_FALSE(f.Takes->Exporting());
        EXPECT_TRUE(f.close());
        if (grace > 0)
            EXPECT_GE(Decode(out).frames, 48000L * 59) << "finished within its grace";
        else
            EXPECT_FALSE(QFile::exists(out)) << "cancelled, nothing half-written";
        form.reset();
    }
}

// A take that could not be saved is offered to Save As at the close; at a
// session's end nobody answers, and a journal keeps it for the next start.
TEST_F(TakesUiTest, ATakeWhoseSaveFailedIsOfferedAtTheCloseAndKeptAtASessionsEnd)
{
    // The takes folder cannot be made: a file stands where its parent goes.
    {
        QFile blocker(home.path() + "/Music");
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    auto failedTake = [this]() -> TAureloMainForm& {
        TAureloMainForm& f = Shown();
        f.Takes->Toggle();
        f.Instr.MidiPort->NoteOn(0, 60, 110, 10, 0);
        Play(8);
        f.Takes->Toggle();
        EXPECT_EQ(errors.size(), 1) << "the failed save is told";
        errors.clear();
        return f;
    };

    // The close box: offered; Save As saves it elsewhere, then the window closes.
    {
        TAureloMainForm& f = failedTake();
        const QString rescued = home.path() + "/rescued.mid";
        QStringList asked;
        Answerer answers([&](QWidget* modal) {
            if (auto* files = qobject_cast<QFileDialog*>(modal)) {
                TypeName(*files, rescued);
                QMetaObject::invokeMethod(files, "accept", Qt::QueuedConnection);
            } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                asked << box->text();
                QMetaObject::invokeMethod(box->button(QMessageBox::Save), "click", Qt::QueuedConnection);
            }
        });
        EXPECT_TRUE(f.close());
        ASSERT_EQ(asked.size(), 1);
        EXPECT_TRUE(asked[0].contains(QStringLiteral("名前を付けて保存"))) << asked[0].toStdString();
        EXPECT_FALSE(ReadWithMido(rescued).empty());
        form.reset();
    }

    // A session's end: no question, a journal in the program's data folder.
    {
        TAureloMainForm& f = failedTake();
        Answerer answers([&](QWidget*) { ADD_FAILURE() << "a box at a session's end"; });
        f.Takes->SettleForSignal();
        EXPECT_TRUE(f.close());
        EXPECT_TRUE(answers.seen.isEmpty()) << answers.seen.join(' ').toStdString();
        form.reset();
    }
    const QString spare = TakeController::SpareJournalFolder();
    EXPECT_EQ(spare,
              QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                  QStringLiteral("/Aurelo/journals"));
    const QStringList kept = QDir(spare).entryList({QStringLiteral(".*.journal")}, QDir::Files | QDir::Hidden);
    ASSERT_EQ(kept.size(), 1);
    // Earlier versions kept theirs under the program's name twice: still
    // read. (The journal moves there; the same code reads both folders.)
    const QString earlier = TakeController::EarlierSpareJournalFolder();
    EXPECT_TRUE(earlier.endsWith(QStringLiteral("/Aurelo/Aurelo/journals"))) << earlier.toStdString();
    ASSERT_TRUE(QDir().mkpath(earlier));
    ASSERT_TRUE(QFile::rename(spare + "/" + kept[0], earlier + "/" + kept[0]));

    // The next start, with the takes folder back: the take is there.
    ASSERT_TRUE(QFile::remove(home.path() + "/Music"));
    TAureloMainForm& g = Shown();
    ASSERT_EQ(Takes().size(), 1);
    EXPECT_TRUE(g.Takes->NoticeText().contains(QStringLiteral("1 件"))) << g.Takes->NoticeText().toStdString();
    const std::vector<FileEvent> file = ReadWithMido(Music() + "/" + Takes()[0]);
    EXPECT_NE(std::find_if(file.begin(), file.end(), [](const FileEvent& e) { return e.hex == "90 3C 6E"; }),
              file.end())
        << "the note played";
    ExpectPaired(file);
    for (const QString& folder : {spare, earlier})
        EXPECT_TRUE(QDir(folder).entryList({QStringLiteral(".*.journal")}, QDir::Files | QDir::Hidden).isEmpty())
            << folder.toStdString();
}

TEST_F(TakesUiTest, AFailedOrCancelledExportLeavesNoFileAndAFailureNamesIt)
{
    TAureloMainForm& f = Shown();
    CtrlR();
    f.Instr.MidiPort->NoteOn(0, 60, 110, 10, 0);
    Play(1200); // a minute: long enough to cancel midway
    // The take in progress, up to now: saving leaves it recording.
    const QString missing = home.path() + "/no-such-folder/x.wav";
    f.Takes->ExportTo(missing, capture::ExportFormat::Wav);
    f.Takes->WaitForExport();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains(QDir::toNativeSeparators(missing))) << errors[0].toStdString();
    EXPECT_FALSE(QFile::exists(missing));
    EXPECT_TRUE(f.Takes->Recording());

    const QString cancelled = home.path() + "/cancelled.ogg";
    f.Takes->ExportTo(cancelled, capture::ExportFormat::Wav);
    auto* progress = f.findChild<QProgressDialog*>(QStringLiteral("TakeExportProgress"));
    ASSERT_NE(progress, nullptr);
    EXPECT_FALSE(progress->isModal()) << "the instrument stays playable";
    QPushButton* cancel = progress->findChild<QPushButton*>();
    ASSERT_NE(cancel, nullptr);
    cancel->click();
    f.Takes->WaitForExport();
    EXPECT_EQ(errors.size(), 1);
    EXPECT_EQ(QDir(home.path()).entryList({"cancelled*", ".cancelled*"}, QDir::Files | QDir::Hidden), QStringList());
}

// In the Japanese interface a failure says why in Japanese, names a link to
// nothing as such, and shortens a path too long for any box.
TEST_F(TakesUiTest, FailuresSayWhyInTheInterfaceLanguageWithLongPathsShortened)
{
    TAureloMainForm& f = Shown();
    CtrlR();
    f.Instr.MidiPort->NoteOn(0, 60, 110, 10, 0);
    Play(10);
    // The takes folder turns into a link to nothing before the stop.
    QDir(Music()).removeRecursively();
    ASSERT_TRUE(QFile::link(home.path() + "/gone", Music()));
    CtrlR();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(
        errors[0].contains(QStringLiteral("リンクですが、その先の「%1」がありません").arg(home.path() + "/gone")))
        << errors[0].toStdString();
    EXPECT_FALSE(errors[0].contains(QStringLiteral("exists"))) << errors[0].toStdString();

    QFile plain(home.path() + "/plain-file");
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    f.Takes->ExportTo(home.path() + "/plain-file/take.mid", capture::ExportFormat::Midi);
    ASSERT_EQ(errors.size(), 2);
    EXPECT_TRUE(errors[1].contains(QStringLiteral("途中の名前がフォルダーではありません"))) << errors[1].toStdString();
    EXPECT_FALSE(errors[1].contains(QStringLiteral("Not a directory"))) << errors[1].toStdString();

    const QString longPath = home.path() + "/" + QString(5000, QLatin1Char('d')) + "/take.mid";
    f.Takes->ExportTo(longPath, capture::ExportFormat::Midi);
    ASSERT_EQ(errors.size(), 3);
    EXPECT_LT(errors[2].size(), 400) << errors[2].toStdString();
    EXPECT_TRUE(errors[2].contains(QStringLiteral("take.mid")));
    EXPECT_TRUE(errors[2].contains(QChar(0x2026)));
}

// The takes folder comes from HOME and user-dirs.dirs as bytes: a relative
// music folder is ignored (not made under the current folder), and a name
// that is not UTF-8 is the folder the takes go to, byte for byte.
TEST_F(TakesUiTest, TheTakesFolderIsNeverRelativeAndKeepsItsBytes)
{
    const QByteArray base = QFile::encodeName(home.path());
    struct Case {
        const char* name;
        QByteArray home;
        QByteArray dirs; // the line of user-dirs.dirs
        QByteArray expected;
    };
    const std::vector<Case> cases = {
        {"relative", base, "XDG_MUSIC_DIR=\"here/Music\"", base + "/Music/Aurelo"},
        {"not UTF-8", base + "/h\xFF\xFEme", "XDG_MUSIC_DIR=\"$HOME/M\xE9sica\"",
         base + "/h\xFF\xFEme/M\xE9sica/Aurelo"},
    };
    const QString cwd = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(home.path()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::mkdir(c.home.constData(), 0700);
        qputenv("HOME", c.home);
        QDir().mkpath(home.path() + "/config");
        QFile dirs(home.path() + "/config/user-dirs.dirs");
        ASSERT_TRUE(dirs.open(QIODevice::WriteOnly | QIODevice::Truncate));
        dirs.write(c.dirs + "\n");
        dirs.close();
        TAureloMainForm& f = Shown();
        CtrlR();
        f.Instr.MidiPort->NoteOn(0, 60, 110, 10, 0);
        Play(4);
        CtrlR();
        EXPECT_TRUE(errors.empty()) << (errors.empty() ? std::string() : errors.front().toStdString());
        const std::string folder = c.expected.toStdString();
        std::vector<std::string> takes;
        if (DIR* d = ::opendir(folder.c_str())) {
            while (const dirent* e = ::readdir(d))
                if (std::string(e->d_name).rfind("Aurelo-", 0) == 0)
                    takes.push_back(e->d_name);
            ::closedir(d);
        }
        EXPECT_EQ(takes.size(), 1u) << folder;
        EXPECT_FALSE(QFileInfo::exists(home.path() + "/here")) << "made under the current folder";
        form.reset();
        // QTemporaryDir cannot remove a name that is not UTF-8: by its bytes.
        if (c.home != base) {
            std::error_code ec;
            std::filesystem::remove_all(c.home.toStdString(), ec);
        }
    }
    QDir::setCurrent(cwd);
}

} // namespace
