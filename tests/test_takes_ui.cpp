// Takes through the real main window on Qt's offscreen platform: Ctrl+R into a
// private music folder, the file read back by an independent reader (mido),
// the close, the recovery at start, and the export.
#include "ui/main_form.h"

#include "capture/journal.h"
#include "capture/take.h"
#include "support/recording_output.h"
#include "support/fake_synth.h"
#include "ui/take_controller.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QMenuBar>
#include <QPaintEvent>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sndfile.h>

#include <algorithm>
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

class TakesUiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        qputenv("HOME", home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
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
// track 1, channel 1 in track 2, at 48 file ticks per 50 ms tick from origin.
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
        out.push_back({channel + 1, static_cast<long>(tick - origin) * 48, hex});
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
    EXPECT_EQ(std::count_if(ons.begin(), ons.end(), [](const FileEvent& e) { return e.tick % 96 != 0; }), 0)
        << "note-ons on multiples of 100 ms";
    const auto change = std::find_if(file.begin(), file.end(), [](const FileEvent& e) { return e.hex == "C1 28"; });
    ASSERT_NE(change, file.end()) << "the program change made meanwhile";
    EXPECT_EQ(*change, (FileEvent{2, static_cast<long>(changeTick - origin) * 48, "C1 28"}));
    ExpectPaired(file);
}

TEST_F(TakesUiTest, ClosingWhileRecordingSavesTheTakeWithItsNotesEnded)
{
    TAureloMainForm& f = Shown();
    f.PopRecordItem->trigger(); // the pop-up's item does the same
    ASSERT_TRUE(f.Takes->Recording());
    const std::uint32_t origin = f.Instr.Field.field_prm.TickCount & ~1u;
    Play(2);
    f.Instr.MidiPort->NoteOn(1, 72, 99, 1000, 12); // still sounding at the close
    const long at = static_cast<long>(f.Instr.Field.field_prm.TickCount - origin) * 48;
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
    EXPECT_NE(std::find(file.begin(), file.end(), FileEvent{1, 96, "90 3C 5A"}), file.end());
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
        files->selectFile(home.path() + "/mine");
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

} // namespace
