// The main window on Qt's offscreen platform, playing into a recording device.
#include "ui/main_form.h"
#include "ui/mute_mark.h"

#include "storage/bitmap.h"
#include "ui/about_box.h"
#include "ui/design_dlg.h"
#include "ui/help_window.h"
#include "support/recording_output.h"
#include "support/fake_synth.h"
#include "ui/sound_dlg.h"
#include "ui/take_controller.h"
#include "ui/tick_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPushButton>
#include <QTextBrowser>
#include <QPainter>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <QAbstractItemView>
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>

#include <array>
#include <cmath>
#include <chrono>
#include <future>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

std::vector<std::string> Kinds(const RecordingMidiOutput& rec)
{
    std::vector<std::string> out;
    for (const auto& e : rec.events) {
        switch (e.kind) {
        case RecordingMidiOutput::Kind::Open:
            out.push_back("open " + std::to_string(e.device));
            break;
        case RecordingMidiOutput::Kind::Send:
            out.push_back(RecordingMidiOutput::Format(e.word));
            break;
        case RecordingMidiOutput::Kind::Close:
            out.push_back("close " + std::to_string(e.device));
            break;
        }
    }
    return out;
}

std::vector<std::string> AllNotesOff16()
{
    std::vector<std::string> out;
    char buf[16];
    for (int c = 0; c < 16; ++c) {
        std::snprintf(buf, sizeof buf, "B%X 7B 00", c);
        out.push_back(buf);
    }
    return out;
}

// Pointer input as the window system delivers it: to the window, which finds the
// widget under the pointer (QTest's widget functions would skip that step).
QPoint InWindow(QWidget* w, QPoint p) { return w->mapTo(w->window(), p); }
void Move(QWidget* w, QPoint p) { QTest::mouseMove(w->window()->windowHandle(), InWindow(w, p)); }
void Press(QWidget* w, Qt::MouseButton b, QPoint p)
{
    QTest::mousePress(w->window()->windowHandle(), b, {}, InWindow(w, p));
}
void Release(QWidget* w, Qt::MouseButton b, QPoint p)
{
    QTest::mouseRelease(w->window()->windowHandle(), b, {}, InWindow(w, p));
}
void Click(QWidget* w, Qt::MouseButton b, QPoint p)
{
    Press(w, b, p);
    Release(w, b, p);
}
// Press, release, press, release in quick succession: the window system makes
// the second press a double-click.
void DoubleClick(QWidget* w, QPoint p)
{
    QTest::mouseDClick(w->window()->windowHandle(), Qt::LeftButton, {}, InWindow(w, p));
}

QColor Colour(TColor c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

// A point of the client area that no bar covers whatever the levels: below the rows.
QPoint Background(const TAureloMainForm& form) { return QPoint(form.ClientWidth() / 2, form.ClientHeight() - 3); }

class MainFormTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    void TearDown() override { form.reset(); }

    std::string IniPath() const { return dir.filePath("AURELO.INI").toStdString(); }
    void WriteIni(const char* text)
    {
        QFile f(QString::fromStdString(IniPath()));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    QString ReadIni() const
    {
        QFile f(QString::fromStdString(IniPath()));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    TAureloMainForm& Make(std::string path = {})
    {
        form = std::make_unique<TAureloMainForm>(
            *devices, synth, [this](const QString& text) { errors.push_back(text.toStdString()); }, nullptr,
            path.empty() ? IniPath() : path);
        return *form;
    }
    // Shown and exposed, with the timer stopped so each test drives the ticks.
    TAureloMainForm& Shown(std::string path = {})
    {
        Make(std::move(path));
        form->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        form->Timer1->stop();
        return *form;
    }

    QTemporaryDir dir;
    RecordingMidiOutput rec;
    // The device layer the next window plays on.
    MidiOutput* devices = &rec;
    FakeSynth synth;
    std::unique_ptr<TAureloMainForm> form;
    std::vector<std::string> errors;
};

// ---------------------------------------------------------------- creation and show

TEST_F(MainFormTest, CreationReadsSettingsOpensThePortBuildsBarsAndStartsTheTimer)
{
    WriteIni("[Color]\nBackground=0x123456\nLower0=255\n"
             "[Sound]\nDriver=1\nVolume=100\nStereo=1\nPrg_03=42\n");
    TAureloMainForm& f = Make();

    std::vector<std::string> expected{"open 1"};
    for (int c = 0; c < 16; ++c) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "C%X %02X 00", c, c == 3 ? 41 : 0);
        expected.push_back(buf);
    }
    for (const char* m : {"B0 07 64", "B1 07 64", "B0 0A 20", "B1 0A 60"})
        expected.push_back(m);
    EXPECT_THAT(Kinds(rec), ElementsAreArray(expected));

    EXPECT_EQ(f.Client->palette().color(QPalette::Window), QColor(0x56, 0x34, 0x12));
    EXPECT_EQ(form->Instr.Field.field_prm.TickCount, 0u);
    EXPECT_EQ(form->Instr.Field.Bars[0].GradientColor, 255);
    for (int i = 0; i < 24; ++i) {
        ASSERT_EQ(f.BarWidgets[i]->parentWidget(), f.Client);
        EXPECT_EQ(f.BarWidgets[i]->FillColor(), form->Instr.Field.Bars[i].GradientColor) << i;
    }
    EXPECT_TRUE(f.Timer1->isActive());
    EXPECT_EQ(f.Timer1->interval(), 50);
    EXPECT_EQ(f.Timer1->timerType(), Qt::PreciseTimer);
    EXPECT_FALSE(f.Ready);
    EXPECT_TRUE(errors.empty());
}

TEST_F(MainFormTest, CreationWithoutAFileCreatesNone)
{
    Make();
    EXPECT_FALSE(QFile::exists(QString::fromStdString(IniPath())));
    EXPECT_EQ(rec.OpenCount(), 1);
    EXPECT_EQ(rec.Messages().size(), 20u);
}

// The show tail centres on the client area; the odd width checks the truncation.
TEST_F(MainFormTest, ShowTailRangesTheSensorsPlacesTheBarsAndCentresThePointer)
{
    std::vector<int> parities;
    for (int extra : {0, 1}) {
        SCOPED_TRACE(extra);
        form.reset();
        rec.Clear();
        WriteIni(("[General]\nWinWidth=" + std::to_string(640 + extra) + "\nWinHeight=480\n").c_str());
        TAureloMainForm& f = Shown();
        const int w = f.ClientWidth();
        const int h = f.ClientHeight();
        parities.push_back(w % 2);
        EXPECT_EQ(f.frameGeometry().width(), 640 + extra);
        EXPECT_EQ(form->Instr.SensorX.Min, 0);
        EXPECT_EQ(form->Instr.SensorX.Max, w);
        EXPECT_EQ(form->Instr.SensorY.Min, 0);
        EXPECT_EQ(form->Instr.SensorY.Max, h);
        EXPECT_EQ(f.MouseX, w / 2);
        EXPECT_EQ(f.MouseY, h / 2);
        EXPECT_EQ(QCursor::pos(), f.Client->mapToGlobal(QPoint(w / 2, h / 2)));
        EXPECT_EQ(form->Instr.Field.Bars[0].CentreX, w / 4);
        EXPECT_EQ(f.BarWidgets[0]->geometry(),
                  QRect(form->Instr.Field.Bars[0].Shape.Left, form->Instr.Field.Bars[0].Shape.Top,
                        form->Instr.Field.Bars[0].Shape.Width, form->Instr.Field.Bars[0].Shape.Height));
        EXPECT_GT(form->Instr.Field.Bars[0].Shape.Height, 0);
        EXPECT_TRUE(f.Ready);
    }
    EXPECT_NE(parities[0], parities[1]); // an even and an odd client width
}

TEST_F(MainFormTest, ShowPlacesTheWindowFromTheSettings)
{
    WriteIni("[General]\nWinLeft=40\nWinTop=30\nWinWidth=500\nWinHeight=400\n");
    TAureloMainForm& f = Shown();
    EXPECT_EQ(f.frameGeometry(), QRect(40, 30, 500, 400));

    // Extremes from a hand-edited file give a window, not an overflow.
    form.reset();
    WriteIni("[General]\nWinLeft=-2147483648\nWinTop=2147483647\nWinWidth=2147483647\nWinHeight=-5\n");
    TAureloMainForm& g = Shown();
    EXPECT_GE(g.width(), 1);
    EXPECT_GE(g.height(), 1);
    EXPECT_LE(g.width(), 1 << 20);
    EXPECT_LT(g.geometry().left(), g.geometry().right());
}

// ---------------------------------------------------------------- pointer, clicks, resizes

TEST_F(MainFormTest, MovesOverTheBackgroundAreRecordedMovesOverABarAreNot)
{
    TAureloMainForm& f = Shown();
    const QPoint bg = Background(f);
    Move(f.Client, bg);
    EXPECT_EQ(QPoint(f.MouseX, f.MouseY), bg);

    BarWidget* bar = f.BarWidgets[5];
    ASSERT_GT(bar->width(), 2);
    Move(bar, QPoint(1, 1));
    EXPECT_EQ(QPoint(f.MouseX, f.MouseY), bg);
    // Not even with a button held on the bar.
    Press(bar, Qt::LeftButton, QPoint(1, 1));
    Move(bar, QPoint(2, 2));
    Release(bar, Qt::LeftButton, QPoint(2, 2));
    EXPECT_EQ(QPoint(f.MouseX, f.MouseY), bg);

    // The tick reads what was recorded.
    f.Timer1Timer();
    EXPECT_DOUBLE_EQ(form->Instr.SensorX.Raw, (bg.x() - form->Instr.SensorX.Centre) * 2.0 / form->Instr.SensorX.Span);
    EXPECT_DOUBLE_EQ(form->Instr.SensorY.Raw, (bg.y() - form->Instr.SensorY.Centre) * 2.0 / form->Instr.SensorY.Span);
}

TEST_F(MainFormTest, ClicksOnTheBackgroundSplitTheColumnsClicksOnABarDoNot)
{
    TAureloMainForm& f = Shown();
    ASSERT_EQ(form->Instr.Field.field_prm.SplitView, 0);
    Click(f.Client, Qt::LeftButton, Background(f));
    EXPECT_EQ(form->Instr.Field.field_prm.SplitView, 1);
    Click(f.BarWidgets[3], Qt::LeftButton, QPoint(1, 1));
    EXPECT_EQ(form->Instr.Field.field_prm.SplitView, 1);
    Click(f.Client, Qt::LeftButton, Background(f));
    EXPECT_EQ(form->Instr.Field.field_prm.SplitView, 0);
    // A press on a bar released over the background is no click on either.
    Press(f.BarWidgets[3], Qt::LeftButton, QPoint(1, 1));
    Release(f.Client, Qt::LeftButton, Background(f));
    EXPECT_EQ(form->Instr.Field.field_prm.SplitView, 0);
    // The right button is no click.
    Click(f.Client, Qt::RightButton, Background(f));
    f.PopupMenu1->hide();
    EXPECT_EQ(form->Instr.Field.field_prm.SplitView, 0);
}

// The client area draws the bars; the bar widgets are never painted on
// screen by Qt. The window's own hit test, help and accessibility must still
// find each of them where it stands.
TEST_F(MainFormTest, TheWindowFindsEachBarWhereItStands)
{
    TAureloMainForm& f = Shown();
    f.Timer1Timer();
    for (int i = 0; i < 24; ++i) {
        BarWidget* bar = f.BarWidgets[i];
        if (bar->width() < 1 || bar->height() < 1)
            continue;
        const QPoint centre = bar->geometry().center();
        EXPECT_EQ(f.Client->childAt(centre), bar) << i;
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(bar);
        ASSERT_NE(a, nullptr);
        EXPECT_FALSE(a->state().invisible) << i;
        EXPECT_EQ(a->rect(), QRect(bar->mapToGlobal(QPoint(0, 0)), bar->size())) << i;
    }
    // A click that comes through the window on a bar is the bar's, not the background's.
    const int before = form->Instr.Field.field_prm.SplitView;
    BarWidget* bar = f.BarWidgets[3];
    ASSERT_GT(bar->width(), 2);
    QTest::mouseClick(f.windowHandle(), Qt::LeftButton, {}, bar->mapTo(&f, bar->rect().center()));
    EXPECT_EQ(form->Instr.Field.field_prm.SplitView, before);
    QTest::mouseClick(f.windowHandle(), Qt::LeftButton, {}, f.Client->mapTo(&f, Background(f)));
    EXPECT_NE(form->Instr.Field.field_prm.SplitView, before);
}

// The second press of a double-click is the double-click, not another click:
// a double-click flips the split once, on the background only.
TEST_F(MainFormTest, ADoubleClickOnTheBackgroundSplitsOnce)
{
    TAureloMainForm& f = Shown();
    DoubleClick(f.Client, Background(f));
    EXPECT_EQ(form->Instr.Field.field_prm.SplitView, 1);
    DoubleClick(f.Client, Background(f));
    EXPECT_EQ(form->Instr.Field.field_prm.SplitView, 0);
    DoubleClick(f.BarWidgets[3], QPoint(1, 1));
    EXPECT_EQ(form->Instr.Field.field_prm.SplitView, 0);
    // A click after a double-click is a click again.
    Click(f.Client, Qt::LeftButton, Background(f));
    EXPECT_EQ(form->Instr.Field.field_prm.SplitView, 1);
}

// A resize lays the bars out only: the new heights show at once, the new
// lefts, tops and widths once the next tick has placed the bars.
TEST_F(MainFormTest, AResizeShowsTheNewHeightsAtOnceAndThePlacesAtTheNextTick)
{
    TAureloMainForm& f = Shown();
    f.Timer1Timer();
    std::array<QRect, 24> before;
    for (int i = 0; i < 24; ++i)
        before[i] = f.BarWidgets[i]->geometry();

    f.resize(f.width() + 170, f.height() + 150);
    QApplication::processEvents();
    const int rowHeight = f.ClientHeight() * 2 / 36;
    ASSERT_NE(rowHeight, before[0].height());
    for (int i = 0; i < 24; ++i) {
        SCOPED_TRACE(i);
        const QRect now = f.BarWidgets[i]->geometry();
        EXPECT_EQ(now.height(), rowHeight);
        EXPECT_EQ(now.topLeft(), before[i].topLeft());
        EXPECT_EQ(now.width(), before[i].width());
    }

    f.Timer1Timer();
    for (int i = 0; i < 24; ++i) {
        SCOPED_TRACE(i);
        const BarShape& s = form->Instr.Field.Bars[i].Shape;
        EXPECT_EQ(f.BarWidgets[i]->geometry(), QRect(s.Left, s.Top, std::max(0, s.Width), rowHeight));
    }
    EXPECT_EQ(form->Instr.Field.Bars[0].Shape.Left + form->Instr.Field.Bars[0].Shape.Width / 2, f.ClientWidth() / 4);
}

TEST_F(MainFormTest, ResizesCountOnlyBetweenShowAndClose)
{
    TAureloMainForm& f = Make();
    form->Instr.SensorX.SetRange(0, 1);
    form->Instr.Field.Bars[0].CentreX = -5;
    f.resize(700, 500);
    QApplication::processEvents();
    EXPECT_EQ(form->Instr.SensorX.Max, 1);
    EXPECT_EQ(form->Instr.Field.Bars[0].CentreX, -5);

    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    f.Timer1->stop();
    f.resize(800, 560);
    QApplication::processEvents();
    EXPECT_EQ(form->Instr.SensorX.Max, f.ClientWidth());
    EXPECT_EQ(form->Instr.SensorY.Max, f.ClientHeight());
    EXPECT_EQ(form->Instr.Field.Bars[0].CentreX, f.ClientWidth() / 4);
    EXPECT_EQ(form->Instr.Field.Bars[0].Shape.Height, f.ClientHeight() * 2 / 36);

    f.close();
    const int max = form->Instr.SensorX.Max;
    const int centre = form->Instr.Field.Bars[0].CentreX;
    f.resize(300, 200);
    QApplication::processEvents();
    EXPECT_EQ(form->Instr.SensorX.Max, max);
    EXPECT_EQ(form->Instr.Field.Bars[0].CentreX, centre);
}

// ---------------------------------------------------------------- the tick

TEST_F(MainFormTest, WithoutMovementEveryReadingIsTheCentre)
{
    TAureloMainForm& f = Shown();
    f.Timer1Timer();
    EXPECT_EQ(form->Instr.Field.field_prm.TickCount, 1u);
    EXPECT_NEAR(form->Instr.SensorX.Raw, 0.0, 2.0 / form->Instr.SensorX.Span);
    EXPECT_NEAR(form->Instr.SensorY.Raw, 0.0, 2.0 / form->Instr.SensorY.Span);
    // Once the filter is full, the smoothed position is the centre too.
    for (int i = 0; i < 3; ++i)
        f.Timer1Timer();
    EXPECT_NEAR(form->Instr.SensorX.Value(0), 0.0, 2.0 / form->Instr.SensorX.Span);
    EXPECT_NEAR(form->Instr.SensorY.Value(0), 0.0, 2.0 / form->Instr.SensorY.Span);
    EXPECT_EQ(form->Instr.Field.field_prm.QuantX, 0);
    EXPECT_EQ(form->Instr.Field.field_prm.QuantY, 0);
}

// The dynamics start notes first; then the port ends the notes whose time is up,
// the new one included in the count; then the widgets take the records.
TEST_F(MainFormTest, TickStepsTheBarsThenCountsTheNotesDownThenShowsTheBars)
{
    TAureloMainForm& f = Shown();
    form->Instr.Field.field_prm.TickCount = 1; // the next tick is even: notes are tried
    form->Instr.Field.Bars[5].Level = 400.0;
    NoteSlot& old = form->Instr.MidiPort->Slots[31];
    old = NoteSlot{1, 5, 60, 100, 1, -1};
    rec.Clear();

    f.Timer1Timer();

    const auto sent = rec.Messages();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].substr(0, 2), "90");
    EXPECT_EQ(sent[1], "95 3C 00");
    ASSERT_GE(form->Instr.Field.Bars[5].Slot, 0);
    // Its length, already counted down once.
    const int length =
        static_cast<int>(4.0 / (form->Instr.Field.field_prm.Damping * form->Instr.Field.field_prm.Damping));
    EXPECT_EQ(form->Instr.MidiPort->Slots[form->Instr.Field.Bars[5].Slot].TicksLeft, length - 1);

    for (int i = 0; i < 24; ++i) {
        const BarShape& s = form->Instr.Field.Bars[i].Shape;
        EXPECT_EQ(f.BarWidgets[i]->geometry(), QRect(s.Left, s.Top, std::max(0, s.Width), s.Height)) << i;
        EXPECT_EQ(f.BarWidgets[i]->OutlineColor(), s.OutlineColor) << i;
    }
    EXPECT_EQ(f.BarWidgets[5]->OutlineColor(), form->Instr.Field.field_prm.ActiveColor);
}

TEST_F(MainFormTest, TheTimerDrivesTheTicks)
{
    Shown();
    form->Timer1->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->Instr.Field.field_prm.TickCount >= 3u; }, 5000))
        << "ticks: " << form->Instr.Field.field_prm.TickCount;
}

// A bar that did not change is not painted again. The client area draws the
// bars: its paints over the bar's place are counted.
TEST_F(MainFormTest, ABarRepaintsOnlyWhenItsRecordChanged)
{
    TAureloMainForm& f = Shown();
    struct PaintCounter : QObject {
        QRect over{10, 20, 30, 8};
        int count = 0;
        bool eventFilter(QObject*, QEvent* e) override
        {
            count += e->type() == QEvent::Paint && static_cast<QPaintEvent*>(e)->region().intersects(over);
            return false;
        }
    } paints;
    BarWidget* bar = f.BarWidgets[7];
    f.Client->installEventFilter(&paints);
    BarShape shape{10, 20, 30, 8, 0x112233, 0x445566, 7};
    bar->Apply(shape);
    QApplication::processEvents();
    ASSERT_GT(paints.count, 0);
    EXPECT_EQ(bar->geometry(), QRect(10, 20, 30, 8));

    paints.count = 0;
    bar->Apply(shape);
    QApplication::processEvents();
    EXPECT_EQ(paints.count, 0);

    shape.OutlineColor = 0x0000FF;
    bar->Apply(shape);
    QApplication::processEvents();
    EXPECT_EQ(paints.count, 1);
    const QImage shot = bar->grab().toImage();
    EXPECT_EQ(QColor(shot.pixel(0, 0)), QColor(0xFF, 0, 0)); // outline
    EXPECT_EQ(QColor(shot.pixel(5, 4)), QColor(0x33, 0x22, 0x11)); // fill
    const QImage client = f.Client->grab().toImage();
    EXPECT_EQ(QColor(client.pixel(10, 20)), QColor(0xFF, 0, 0));
    EXPECT_EQ(QColor(client.pixel(15, 24)), QColor(0x33, 0x22, 0x11));
    f.Client->removeEventFilter(&paints);
}

// The tick runs under the modal about box and while the window is minimised.
TEST_F(MainFormTest, TicksGoOnUnderTheAboutBoxAndWhileMinimised)
{
    TAureloMainForm& f = Shown();
    TAboutBox about;
    f.SetDialogs(nullptr, nullptr, &about);
    f.Timer1->start();
    auto ticks = [&f] { return f.Instr.Field.field_prm.TickCount; };

    std::uint32_t atOpen = 0, whileOpen = 0;
    bool modal = false;
    QTimer poll;
    poll.setInterval(20);
    QElapsedTimer waited;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!about.isVisible())
            return;
        if (!waited.isValid()) {
            waited.start();
            atOpen = ticks();
            modal = QApplication::activeModalWidget() == &about;
        }
        if (ticks() - atOpen >= 3 || waited.elapsed() > 5000) {
            whileOpen = ticks() - atOpen;
            about.OKButton->click();
        }
    });
    poll.start();
    f.About1->trigger();
    poll.stop();
    EXPECT_TRUE(modal);
    EXPECT_GE(whileOpen, 3u);

    f.showMinimized();
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.isMinimized(); }, 5000));
    const std::uint32_t atMinimise = ticks();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticks() - atMinimise >= 3u; }, 5000))
        << "ticks while minimised: " << ticks() - atMinimise;
    EXPECT_TRUE(f.isMinimized());
    f.SetDialogs(nullptr, nullptr, nullptr);
    EXPECT_TRUE(errors.empty());
}

// The help menu, through the window's own items: the about box modally, the
// help on its contents page.
TEST_F(MainFormTest, TheHelpItemsOpenTheAboutBoxModallyAndTheContents)
{
    TAureloMainForm& f = Shown();
    TAboutBox about;
    f.SetDialogs(nullptr, nullptr, &about);
    QWidget* modalOne = nullptr;
    bool visible = false;
    QTimer::singleShot(0, &about, [&] {
        modalOne = QApplication::activeModalWidget();
        visible = about.isVisible();
        about.OKButton->click();
    });
    f.About1->trigger();
    EXPECT_EQ(modalOne, &about);
    EXPECT_TRUE(visible);
    EXPECT_FALSE(about.isVisible());

    f.Contents1->trigger();
    HelpWindow* help = CurrentHelpWindow();
    ASSERT_NE(help, nullptr);
    EXPECT_TRUE(help->isVisible());
    EXPECT_EQ(help->Browser->source(), QUrl(QStringLiteral("qrc:/help/index.html")));
    EXPECT_EQ(help->Browser->source(), QUrl(HelpPageFor(0)));
    f.SetDialogs(nullptr, nullptr, nullptr);
    DestroyHelpWindow();
    EXPECT_TRUE(errors.empty());
}

// A device whose open throws: the error is shown once, every other step of
// the creation still runs, and the instrument plays once a device is picked.
TEST_F(MainFormTest, AnErrorWhileCreatingIsShownOnceAndTheProgramStillPlays)
{
    WriteIni("[Sound]\nDriver=0\nVolume=100\nStereo=1\nPrg_01=41\n");
    rec.throwing = {0};
    TAureloMainForm& f = Make();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "MIDI device 0 failed to open");
    EXPECT_TRUE(f.Timer1->isActive());
    EXPECT_TRUE(rec.events.empty());
    ASSERT_NE(f.Instr.MidiPort, nullptr);
    EXPECT_EQ(f.Instr.MidiPort->Handle, 0u);
    // The rest of the settings were read all the same.
    EXPECT_EQ(f.Instr.Sound.Volume, 100);
    EXPECT_EQ(f.Instr.MidiPort->ChanProgram[1], 40);

    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    EXPECT_TRUE(f.Ready);
    EXPECT_GT(f.BarWidgets[20]->width(), 0);
    EXPECT_EQ(f.BarWidgets[20]->height(), f.ClientHeight() * 2 / 36);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.Instr.Field.field_prm.TickCount >= 2u; }, 5000))
        << "ticks: " << f.Instr.Field.field_prm.TickCount;
    f.Timer1->stop();

    // Another device picked in the sound dialog gets the stored sound, then notes.
    TSoundDlg sound(f.Instr);
    f.SetDialogs(&sound, nullptr, nullptr);
    f.OptSoundItem->trigger();
    sound.MidiDevCmbBox->showPopup();
    QAbstractItemView* view = sound.MidiDevCmbBox->view();
    view->setCurrentIndex(view->model()->index(1, 0));
    QTest::keyClick(view, Qt::Key_Return);
    const auto setup = rec.Messages(1);
    ASSERT_EQ(setup.size(), 20u);
    EXPECT_EQ(setup[1], "C1 28 00");
    EXPECT_EQ(setup[17], "B1 07 64");
    EXPECT_EQ(setup[19], "B1 0A 60");

    rec.Clear();
    f.Instr.Field.field_prm.TickCount = 1;
    f.Instr.Field.Bars[5].Level = 400.0;
    f.Timer1Timer();
    const auto notes = rec.Messages(1);
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes[0].substr(0, 2), "90");

    f.close();
    const QString ini = ReadIni();
    EXPECT_TRUE(ini.contains("Volume=100"));
    EXPECT_TRUE(ini.contains("Prg_01=41"));
    EXPECT_TRUE(ini.contains("Driver=1"));
    f.SetDialogs(nullptr, nullptr, nullptr);
    EXPECT_EQ(errors.size(), 1u);
}

// Stereo=2 by hand: the window sends centred pans; the sound dialog's first
// showing ticks the box, whose handler makes it 1 and pans the columns apart.
TEST_F(MainFormTest, AHandEditedStereoTwoBecomesOneAtTheSoundDialogsFirstShowing)
{
    WriteIni("[Sound]\nVolume=90\nStereo=2\n");
    TAureloMainForm& f = Shown();
    const auto created = rec.Messages();
    ASSERT_EQ(created.size(), 20u);
    EXPECT_THAT(std::vector<std::string>(created.end() - 2, created.end()), ElementsAre("B0 0A 40", "B1 0A 40"));
    EXPECT_EQ(f.Instr.Sound.Stereo, 2);

    TSoundDlg sound(f.Instr);
    f.SetDialogs(&sound, nullptr, nullptr);
    rec.Clear();
    f.PopSoundItem->trigger();
    EXPECT_TRUE(sound.PanCtlCheck->isChecked());
    EXPECT_EQ(f.Instr.Sound.Stereo, 1);
    EXPECT_THAT(rec.Messages(), ElementsAre("B0 07 5A", "B1 07 5A", "B0 0A 20", "B1 0A 60"));

    f.close();
    EXPECT_TRUE(ReadIni().contains("Stereo=1"));
    f.SetDialogs(nullptr, nullptr, nullptr);
}

// ---------------------------------------------------------------- closing

// A device that checks, when the port lets go of it, that the settings are on disk.
class SaveCheckingOutput final : public MidiOutput {
public:
    SaveCheckingOutput(RecordingMidiOutput& rec, QString ini)
        : rec_(rec)
        , ini_(std::move(ini))
    {
    }
    int GetNumDevs() override { return rec_.GetNumDevs(); }
    unsigned GetDevName(int i, std::string& n) override { return rec_.GetDevName(i, n); }
    unsigned Open(MidiOutHandle& h, int id) override { return rec_.Open(h, id); }
    unsigned ShortMsg(MidiOutHandle h, std::uint32_t w) override { return rec_.ShortMsg(h, w); }
    unsigned Close(MidiOutHandle h) override
    {
        QFile f(ini_);
        savedBeforeClose = f.open(QIODevice::ReadOnly) && f.readAll().contains("Prg_0F=1");
        return rec_.Close(h);
    }
    bool savedBeforeClose = false;

private:
    RecordingMidiOutput& rec_;
    QString ini_;
};

TEST_F(MainFormTest, ClosingStopsTheTimerSavesThenSilencesAllChannels)
{
    SaveCheckingOutput out(rec, QString::fromStdString(IniPath()));
    devices = &out;
    // Close box, menu item and pop-up item close the same way.
    const std::function<void(TAureloMainForm&)> ways[] = {
        [](TAureloMainForm& f) { f.close(); },
        [](TAureloMainForm& f) { f.FileExitItem->trigger(); },
        [](TAureloMainForm& f) { f.PopExitItem->trigger(); },
    };
    for (const auto& closeIt : ways) {
        form.reset();
        QFile::remove(QString::fromStdString(IniPath()));
        out.savedBeforeClose = false;
        TAureloMainForm& f = Shown();
        f.Timer1->start();
        rec.Clear();

        closeIt(f);

        EXPECT_FALSE(f.isVisible());
        EXPECT_FALSE(f.Timer1->isActive());
        EXPECT_FALSE(f.Ready);
        EXPECT_TRUE(out.savedBeforeClose);
        auto expected = AllNotesOff16();
        expected.push_back("close 0");
        EXPECT_THAT(Kinds(rec), ElementsAreArray(expected));
        const QString ini = ReadIni();
        EXPECT_LT(ini.indexOf("[General]"), ini.indexOf("[Color]"));
        EXPECT_LT(ini.indexOf("[Design]"), ini.indexOf("[Sound]"));
        EXPECT_TRUE(errors.empty());
    }
    form.reset();
    devices = &rec;
}

TEST_F(MainFormTest, AFailedSaveIsShownAndTheWindowStillClosesSilenced)
{
    // The settings "folder" is a plain file: nothing can be written below it.
    QFile blocker(dir.filePath("blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const std::string path = dir.filePath("blocker/AURELO.INI").toStdString();
    TAureloMainForm& f = Shown(path);
    rec.Clear();

    f.close();

    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], path + " に書き込めません (途中の名前がフォルダーではありません)");
    EXPECT_FALSE(f.isVisible());
    auto expected = AllNotesOff16();
    expected.push_back("close 0");
    EXPECT_THAT(Kinds(rec), ElementsAreArray(expected));
}

TEST_F(MainFormTest, DestroyingReleasesPortAndPictureItMade)
{
    TAureloMainForm& f = Make();
    ASSERT_NE(f.Design.BgBitmap, nullptr);
    ASSERT_NE(f.Instr.MidiPort, nullptr);
    f.FormDestroy();
    EXPECT_EQ(f.Instr.MidiPort, nullptr);
    EXPECT_EQ(f.Design.BgBitmap, nullptr);
    // Never shown, never closed: the port still let go of the device.
    EXPECT_EQ(Kinds(rec).back(), "close 0");
    form.reset();
    EXPECT_EQ(Kinds(rec).back(), "close 0"); // once
}

// ---------------------------------------------------------------- painting

// A picture of one colour per quadrant, written by the test and loaded as the user's.
void WritePicture(const QString& path, QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    const int w = size.width() / 2, h = size.height() / 2;
    p.fillRect(0, 0, w, h, Qt::red);
    p.fillRect(w, 0, size.width() - w, h, Qt::green);
    p.fillRect(0, h, w, size.height() - h, Qt::blue);
    p.fillRect(w, h, size.width() - w, size.height() - h, Qt::yellow);
    p.end();
    ASSERT_TRUE(image.save(path, "PNG"));
}

// A picture whose every pixel differs from its neighbours, so a tile put one
// pixel off shows.
std::unique_ptr<Bitmap> PatternBitmap(int w, int h)
{
    auto b = std::make_unique<Bitmap>();
    b->SetPixelFormat(Bitmap::pf24bit);
    b->SetSize(w, h);
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = b->ScanLine(y);
        for (int x = 0; x < w; ++x) {
            row[3 * x] = static_cast<std::uint8_t>(x * 37 + y); // blue
            row[3 * x + 1] = static_cast<std::uint8_t>(y * 53 + 7); // green
            row[3 * x + 2] = static_cast<std::uint8_t>(x * y + x + 11); // red
        }
    }
    return b;
}

QRgb PatternPixel(int x, int y) { return qRgb((x * y + x + 11) & 0xFF, (y * 53 + 7) & 0xFF, (x * 37 + y) & 0xFF); }

// Tiles start at the client origin and are cut at the client edge: client
// pixel (x, y) is picture pixel (x mod w, y mod h), whatever the picture's size.
TEST_F(MainFormTest, TilingRepeatsThePictureFromTheOriginCutAtTheClientEdge)
{
    TAureloMainForm& f = Shown();
    const int cw = f.ClientWidth(), ch = f.ClientHeight();
    for (const QSize size : {QSize(100, 80), QSize(1, 1), QSize(7, 5), QSize(cw + 30, 9), QSize(cw + 3, ch + 4)}) {
        SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height());
        form->Design.BgBitmap = PatternBitmap(size.width(), size.height());
        form->Design.EnableBgImage = true;
        form->Design.StretchBgImage = false;
        QImage canvasImage(cw, ch, QImage::Format_RGB32);
        canvasImage.fill(Qt::black);
        {
            QPainter canvas(&canvasImage);
            f.FormPaint(canvas, QRect(0, 0, cw, ch));
        }
        int wrong = 0;
        for (int y = 0; y < ch; ++y)
            for (int x = 0; x < cw; ++x)
                wrong += canvasImage.pixel(x, y) != PatternPixel(x % size.width(), y % size.height());
        EXPECT_EQ(wrong, 0);

        // A paint of part of the client area draws that part as the whole would.
        canvasImage.fill(Qt::black);
        const QRect part(37, 41, 50, 30);
        {
            QPainter canvas(&canvasImage);
            f.FormPaint(canvas, part);
        }
        wrong = 0;
        for (int y = part.top(); y <= part.bottom(); ++y)
            for (int x = part.left(); x <= part.right(); ++x)
                wrong += canvasImage.pixel(x, y) != PatternPixel(x % size.width(), y % size.height());
        EXPECT_EQ(wrong, 0);
    }
    EXPECT_TRUE(form->Design.EnableBgImage);
}

// A paint device that only counts what is drawn on it.
class DrawCounter final : public QPaintDevice {
public:
    explicit DrawCounter(QSize size)
        : size_(size)
    {
    }
    int draws() const { return engine_.draws; }
    QPaintEngine* paintEngine() const override { return &engine_; }

protected:
    int metric(PaintDeviceMetric m) const override
    {
        switch (m) {
        case PdmWidth:
            return size_.width();
        case PdmHeight:
            return size_.height();
        case PdmDepth:
            return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return static_cast<int>(devicePixelRatioFScale());
        default:
            return 1;
        }
    }

private:
    struct Engine final : QPaintEngine {
        Engine()
            : QPaintEngine(AllFeatures)
        {
        }
        int draws = 0;
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState&) override { }
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override { ++draws; }
        void drawTiledPixmap(const QRectF&, const QPixmap&, const QPointF&) override { ++draws; }
        void drawImage(const QRectF&, const QImage&, const QRectF&, Qt::ImageConversionFlags) override { ++draws; }
        Type type() const override { return User; }
    };
    QSize size_;
    mutable Engine engine_;
};

// The picture is made ready once per client size, so a paint is one copy
// whatever the picture's size: a tiny tile must not cost a draw per tile.
TEST_F(MainFormTest, APaintIsOneDrawWhateverThePictureSize)
{
    TAureloMainForm& f = Shown();
    struct Case {
        QSize picture;
        bool stretch;
    };
    for (const Case c : {Case{{1, 1}, false}, Case{{100, 80}, false}, Case{{1, 1}, true}, Case{{900, 700}, true}}) {
        SCOPED_TRACE(testing::Message() << c.picture.width() << "x" << c.picture.height() << " stretch " << c.stretch);
        form->Design.BgBitmap = PatternBitmap(c.picture.width(), c.picture.height());
        form->Design.EnableBgImage = true;
        form->Design.StretchBgImage = c.stretch;
        for (int paint = 0; paint < 2; ++paint) {
            DrawCounter device(f.Client->size());
            QPainter canvas(&device);
            f.FormPaint(canvas, f.Client->rect());
            canvas.end();
            EXPECT_EQ(device.draws(), 1) << "paint " << paint;
        }
    }
}

long ProcStatusKb(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(static_cast<qsizetype>(std::strlen(field))).trimmed().split(' ').value(0).toLong();
    return -1;
}

// A large picture is kept once, as the loaded bitmap: what the window makes
// of it is the client's size, not a second full-size copy (a 12000 x 12000
// photo would otherwise hold 576 MB more than its 432 MB bitmap), nor does
// making it need one for a moment.
TEST_F(MainFormTest, ALargePictureIsKeptOnceWhatTheWindowMakesIsClientSized)
{
    TAureloMainForm& f = Shown();
    constexpr int kWidth = 4000, kHeight = 3000;
    for (const bool stretch : {true, false}) {
        SCOPED_TRACE(stretch ? "stretched" : "tiled");
        auto bitmap = std::make_unique<Bitmap>();
        bitmap->SetPixelFormat(Bitmap::pf24bit);
        bitmap->SetSize(kWidth, kHeight);
        for (int y = 0; y < kHeight; ++y) // resident, as a loaded picture is
            std::memset(bitmap->ScanLine(y), 0x40 + y % 128, bitmap->Stride());
        const double bytes = static_cast<double>(bitmap->Stride()) * kHeight;
        form->Design.BgBitmap = std::move(bitmap);
        form->Design.EnableBgImage = true;
        form->Design.StretchBgImage = stretch;
        const bool peakReset = QFile::exists(QStringLiteral("/proc/self/clear_refs")) && [] {
            QFile clear(QStringLiteral("/proc/self/clear_refs"));
            return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
        }();
        QImage canvasImage(f.Client->size(), QImage::Format_RGB32);
        canvasImage.fill(Qt::black);
        // What the window may keep: the picture made for its client area.
        const double client = 4.0 * f.Client->width() * f.Client->height();
        const long before = ProcStatusKb("VmRSS:");
        {
            QPainter canvas(&canvasImage);
            f.FormPaint(canvas, f.Client->rect());
        }
        const long after = ProcStatusKb("VmRSS:");
        ASSERT_GT(before, 0);
        EXPECT_LT((after - before) * 1024.0, 2 * client + 0.05 * bytes) << "kept after the paint";
        if (peakReset) {
            EXPECT_LT((ProcStatusKb("VmHWM:") - before) * 1024.0, 4 * client + 0.1 * bytes) << "needed while making it";
        }
        if (!stretch) {
            EXPECT_EQ(canvasImage.pixel(0, 0), qRgb(0x40, 0x40, 0x40));
        }
        EXPECT_TRUE(form->Design.EnableBgImage);
        form->Design.BgBitmap.reset();
        f.RepaintNow();
    }
}

TEST_F(MainFormTest, TheBackgroundPictureIsTiledOrStretchedUnderTheBars)
{
    const QString pic = dir.filePath("quarters.png");
    WritePicture(pic, QSize(100, 80));
    WriteIni(("[Design]\nEnableBgImage=1\nBgImage=" + pic.toStdString() + "\n").c_str());
    TAureloMainForm& f = Shown();
    ASSERT_FALSE(form->Design.BgBitmap->Empty());

    // Tiled: client (625, 420) lies in tile (600, 400) at (25, 20): the red quarter,
    // and (630-1, 426-1) at (29, 25) too; (560, 330) at (60, 10) in the green one.
    QImage shot = f.Client->grab().toImage();
    EXPECT_EQ(QColor(shot.pixel(625, 420)), QColor(Qt::red));
    EXPECT_EQ(QColor(shot.pixel(560, 330)), QColor(Qt::green));
    // Bars are drawn over the picture.
    const QRect bar = f.BarWidgets[3]->geometry();
    ASSERT_GT(bar.width(), 2);
    EXPECT_EQ(QColor(shot.pixel(bar.center())), Colour(form->Instr.Field.Bars[3].Shape.FillColor));

    form->Design.StretchBgImage = true;
    f.RepaintNow();
    shot = f.Client->grab().toImage();
    EXPECT_EQ(QColor(shot.pixel(2, 2)), QColor(Qt::red));
    EXPECT_EQ(QColor(shot.pixel(f.ClientWidth() - 3, f.ClientHeight() - 3)), QColor(Qt::yellow));
    EXPECT_TRUE(form->Design.EnableBgImage);
    EXPECT_TRUE(errors.empty());
}

// At each tick only what changed is painted again; what the window then
// shows is still the whole field as a full paint draws it: no bar's end or
// outline is left behind. Over the plain colour and over a picture, with the
// pointer sweeping every bar full and empty again and bars lighting up.
TEST_F(MainFormTest, TheFieldShownAfterManyTicksIsTheFieldPaintedWhole)
{
    const QString pic = dir.filePath("quarters.png");
    WritePicture(pic, QSize(100, 80));
    const std::string inis[] = {"[Design]\nEnableBgImage=0\n",
                                "[Design]\nEnableBgImage=1\nStretchBgImage=0\nBgImage=" + pic.toStdString() + "\n"};
    for (const std::string& ini : inis) {
        SCOPED_TRACE(ini);
        WriteIni(ini.c_str());
        TAureloMainForm& f = Shown();
        QScreen* screen = f.windowHandle()->screen();
        int lit = 0;
        for (int step = 1; step <= 240; ++step) {
            const double a = step * 0.11;
            f.MouseX =
                static_cast<int>(f.ClientWidth() * (0.5 + 0.45 * std::cos(a) * (0.6 + 0.4 * std::sin(a * 0.37))));
            f.MouseY = static_cast<int>(f.ClientHeight() * (0.5 + 0.45 * std::sin(a * 1.3)));
            f.Timer1Timer();
            QApplication::processEvents();
            for (const BarWidget* bar : f.BarWidgets)
                lit += bar->OutlineColor() != bar->FillColor();
            if (step % 30 != 0)
                continue;
            const QPoint at = f.Client->mapTo(&f, QPoint(0, 0));
            const QImage shown =
                screen->grabWindow(f.winId(), at.x(), at.y(), f.ClientWidth(), f.ClientHeight()).toImage();
            const QImage whole = f.Client->grab().toImage().convertToFormat(shown.format());
            ASSERT_EQ(shown.size(), whole.size());
            ASSERT_TRUE(shown == whole) << "tick " << step;
        }
        EXPECT_GT(lit, 0); // outlines that differ from the fill were drawn and taken away
        form.reset();
    }
}

TEST_F(MainFormTest, WithoutAPictureThePlainColourShowsAndTheSettingStays)
{
    WriteIni("[Color]\nBackground=0x00FF00\n[Design]\nEnableBgImage=1\nBgImage=/no/such/picture.png\n");
    TAureloMainForm& f = Shown();
    const QImage shot = f.Client->grab().toImage();
    EXPECT_EQ(QColor(shot.pixel(Background(f))), QColor(0, 0xFF, 0));
    EXPECT_TRUE(form->Design.EnableBgImage);
}

// A paint whose drawing fails, as when the picture cannot be made ready.
class FailingPaintForm : public TAureloMainForm {
public:
    using TAureloMainForm::TAureloMainForm;
    int attempts = 0;

protected:
    void DrawBgBitmap(QPainter&, const QRect&) override
    {
        ++attempts;
        throw std::bad_alloc();
    }
};

TEST_F(MainFormTest, APaintErrorSwitchesThePictureOffSilentlyAndTheCloseSavesItOff)
{
    const QString pic = dir.filePath("quarters.png");
    WritePicture(pic, QSize(10, 10));
    WriteIni(("[Design]\nEnableBgImage=1\nBgImage=" + pic.toStdString() + "\n").c_str());
    auto failing = std::make_unique<FailingPaintForm>(
        rec, synth, [this](const QString& text) { errors.push_back(text.toStdString()); }, nullptr, IniPath());
    FailingPaintForm& f = *failing;
    form = std::move(failing);
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    f.RepaintNow();
    EXPECT_GE(f.attempts, 1);
    EXPECT_FALSE(form->Design.EnableBgImage);
    const int attempts = f.attempts;
    f.RepaintNow();
    EXPECT_EQ(f.attempts, attempts);
    EXPECT_TRUE(errors.empty());
    f.close();
    EXPECT_TRUE(ReadIni().contains("EnableBgImage=0"));
}

// ---------------------------------------------------------------- menus

TEST_F(MainFormTest, MenusCarryTheirCaptionsInOrder)
{
    TAureloMainForm& f = Make();
    auto texts = [](const QList<QAction*>& actions) {
        std::vector<std::string> out;
        for (QAction* a : actions)
            out.push_back(a->isSeparator() ? "-" : a->text().toStdString());
        return out;
    };
    EXPECT_EQ(f.menuBar(), f.MainMenu1);
    EXPECT_THAT(texts(f.MainMenu1->actions()), ElementsAre("ファイル(&F)", "設定(&O)", "ヘルプ(&H)"));
    EXPECT_THAT(texts(f.File1->actions()), ElementsAre("録音(&R)", "名前を付けて保存(&A)...", "-", "終了(&X)"));
    EXPECT_THAT(texts(f.Option1->actions()),
                ElementsAre("サウンド(&S)...", "デザイン(&D)...", "サウンドフォント(&F)...", "-", "消音(&M)", "-",
                            "タップテンポ(&T)", "キーを半音下げる(&L)", "キーを半音上げる(&H)"));
    // F1 shows in the shortcut column of the contents item.
    EXPECT_THAT(texts(f.Help1->actions()), ElementsAre("目次(&C)\tF1", "バージョン情報(&A)"));
    // The pop-up's own items in their order, with everything the menu bar holds
    // beside them (with the menu bar hidden this is the only menu), each
    // access key once; the record twin shows its twin's shortcut.
    EXPECT_THAT(texts(f.PopupMenu1->actions()),
                ElementsAre("サウンド(&S)...", "デザイン(&D)...", "サウンドフォント(&F)...", "消音(&M)", "-",
                            "元のサイズに戻す(&R)", "録音(&C)\tCtrl+R", "名前を付けて保存(&A)...", "ヘルプ(&H)",
                            "終了(&X)"));
    EXPECT_EQ(f.PopupMenu1->actions().at(8)->menu(), f.Help1);
    EXPECT_EQ(f.windowTitle(), "Aurelo");
    EXPECT_EQ(f.property("helpContext").toInt(), 1);
    EXPECT_EQ(f.Option1->property("helpContext").toInt(), 2);
    for (QAction* a : {f.OptSoundItem, f.PopSoundItem})
        EXPECT_EQ(a->property("helpContext").toInt(), 3);
    for (QAction* a : {f.OptDesignItem, f.PopDesignItem})
        EXPECT_EQ(a->property("helpContext").toInt(), 4);
    EXPECT_EQ(f.OptSoundFontItem->property("helpContext").toInt(), 7);
    for (QAction* a : {f.FileRecordItem, f.PopRecordItem})
        EXPECT_EQ(a->property("helpContext").toInt(), 8);
    EXPECT_EQ(f.FileSaveAsItem->property("helpContext").toInt(), 9);
    EXPECT_EQ(f.FileRecordItem->shortcut(), QKeySequence(QStringLiteral("Ctrl+R")));
    EXPECT_EQ(f.FileSaveAsItem->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+S")));
    EXPECT_EQ(f.FileExitItem->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
    EXPECT_EQ(f.OptMuteItem->shortcut(), QKeySequence(QStringLiteral("Ctrl+M")));
    EXPECT_TRUE(f.OptMuteItem->isCheckable());
    EXPECT_FALSE(f.OptMuteItem->isChecked()) << "every start plays";
    // The window holds the items with keys, so they work with the menu bar hidden.
    for (QAction* a : {f.FileRecordItem, f.FileSaveAsItem, f.FileExitItem, f.OptMuteItem})
        EXPECT_TRUE(f.actions().contains(a)) << a->objectName().toStdString();
    EXPECT_TRUE(f.FileRecordItem->isCheckable() && f.PopRecordItem->isCheckable());
}

TEST_F(MainFormTest, ARightClickAnywhereInTheClientOpensThePopup)
{
    TAureloMainForm& f = Shown();
    struct Place {
        QWidget* widget;
        QPoint at;
    };
    const Place places[] = {
        {f.Client, Background(f)}, {f.BarWidgets[4], QPoint(1, 1)}, {f.BarWidgets[20], QPoint(1, 1)}};
    for (const Place& p : places) {
        SCOPED_TRACE(p.widget->objectName().toStdString());
        ASSERT_FALSE(f.PopupMenu1->isVisible());
        // The menu opens on the press; the release ends the click, or Qt 6.11
        // takes the next press for the same button still held and opens none.
        Press(p.widget, Qt::RightButton, p.at);
        EXPECT_TRUE(f.PopupMenu1->isVisible());
        f.PopupMenu1->hide();
        Release(p.widget, Qt::RightButton, p.at);
    }
}

TEST_F(MainFormTest, TheSettingsItemsOpenTheirDialogsWhileTheTickGoesOn)
{
    TAureloMainForm& f = Shown();
    f.Timer1->start();
    TSoundDlg sound(f.Instr);
    TDesignDlg design(f.Design, f.Instr.Field);
    f.SetDialogs(&sound, &design, nullptr);
    struct Case {
        QAction* item;
        QDialog* dialog;
    };
    for (const Case c : {Case{f.OptSoundItem, &sound}, Case{f.PopSoundItem, &sound}, Case{f.OptDesignItem, &design},
                         Case{f.PopDesignItem, &design}}) {
        SCOPED_TRACE(c.item->objectName().toStdString());
        c.dialog->hide();
        c.item->trigger();
        EXPECT_TRUE(c.dialog->isVisible());
        EXPECT_FALSE(c.dialog->isModal());
        EXPECT_TRUE(f.Timer1->isActive());
    }
    f.SetDialogs(nullptr, nullptr, nullptr);
}

TEST_F(MainFormTest, TheRestoreItemShowsOnlyWhileMaximisedWithTheTitleBarHidden)
{
    TAureloMainForm& f = Shown();
    struct Case {
        bool hide;
        bool maximised;
    };
    for (const Case c : {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
        SCOPED_TRACE(testing::Message() << c.hide << c.maximised);
        f.showNormal();
        form->Design.HideTitlebar = c.hide;
        if (c.maximised)
            f.showMaximized();
        QApplication::processEvents();
        f.PopupMenu1->popup(f.Client->mapToGlobal(QPoint(5, 5)));
        EXPECT_EQ(f.PopRestoreItem->isVisible(), c.hide && c.maximised);
        f.PopupMenu1->hide();
    }
}

TEST_F(MainFormTest, MaximisedWithTheTitleBarHiddenTheClientCoversTheScreen)
{
    TAureloMainForm& f = Shown();
    const QRect screen = f.screen()->geometry();

    // Off: an ordinary maximised window with its menu bar.
    f.showMaximized();
    QApplication::processEvents();
    EXPECT_TRUE(f.MainMenu1->isVisible());
    EXPECT_FALSE(f.TitlebarHidden());

    // Turned on while maximised: nothing until the next maximise.
    form->Design.HideTitlebar = true;
    QApplication::processEvents();
    EXPECT_TRUE(f.MainMenu1->isVisible());
    f.showNormal();
    f.showMaximized();
    QApplication::processEvents();
    EXPECT_TRUE(f.TitlebarHidden());
    EXPECT_FALSE(f.MainMenu1->isVisible());
    EXPECT_EQ(f.Client->geometry().size(), screen.size());
    EXPECT_EQ(f.Client->mapToGlobal(QPoint(0, 0)), screen.topLeft());
    // Resizes while shown re-range the sensors to the whole screen.
    EXPECT_EQ(form->Instr.SensorX.Max, screen.width());

    f.PopRestoreItem->trigger();
    QApplication::processEvents();
    EXPECT_FALSE(f.isMaximized());
    EXPECT_FALSE(f.TitlebarHidden());
    EXPECT_TRUE(f.MainMenu1->isVisible());
    EXPECT_LT(f.Client->width(), screen.width());
}

// What window managers report on the way into and out of full screen.
TEST_F(MainFormTest, TheHiddenTitleBarSurvivesTheWindowManagersPassingStates)
{
    WriteIni("[Design]\nHideTitlebar=1\n");
    TAureloMainForm& f = Shown();
    f.showMaximized();
    QApplication::processEvents();
    ASSERT_TRUE(f.TitlebarHidden());

    // Normal for a moment, then full screen: still hidden.
    f.setWindowState(Qt::WindowNoState);
    QTest::qWait(20);
    f.setWindowState(Qt::WindowFullScreen);
    QTest::qWait(300);
    EXPECT_TRUE(f.TitlebarHidden());
    EXPECT_FALSE(f.MainMenu1->isVisible());

    // Restored from the pop-up, then maximised again by the window manager
    // (the state it had before full screen): it ends up normal, with its menu bar.
    f.PopRestoreItem->trigger();
    f.setWindowState(Qt::WindowMaximized);
    QApplication::processEvents();
    EXPECT_FALSE(f.isMaximized());
    EXPECT_FALSE(f.TitlebarHidden());
    EXPECT_TRUE(f.MainMenu1->isVisible());

    // Left full screen for good by other means: the menu bar comes back.
    QTest::qWait(1100); // past the pop-up's restore
    f.showMaximized();
    QApplication::processEvents();
    ASSERT_TRUE(f.TitlebarHidden());
    f.setWindowState(Qt::WindowNoState);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.MainMenu1->isVisible(); }, 5000));
    EXPECT_FALSE(f.TitlebarHidden());
}

TEST_F(MainFormTest, AWindowClosedWhileHiddenMaximisedSavesStateTwo)
{
    WriteIni("[Design]\nHideTitlebar=1\n");
    TAureloMainForm& f = Shown();
    f.showMaximized();
    QApplication::processEvents();
    ASSERT_TRUE(f.TitlebarHidden());
    f.close();
    EXPECT_TRUE(ReadIni().contains("WinState=2"));
}

// ---------------------------------------------------------------- the synthesizer and the tick's observer

TEST_F(MainFormTest, TheSynthesizerIsReachedThroughItsControlOnly)
{
    WriteIni("[Sound]\nSoundFont=/fonts/chosen.sf2\n");
    TAureloMainForm& f = Shown();
    // The stored SoundFont is preferred before the port opens on device 0.
    EXPECT_THAT(synth.preferred, ElementsAre("/fonts/chosen.sf2"));
    EXPECT_EQ(f.Instr.Sound.SoundFont, "/fonts/chosen.sf2");

    // An export renders with what the synthesizer plays; with another device
    // open, with the one chosen.
    synth.open = true;
    synth.playing = "/fonts/playing.sf2";
    EXPECT_EQ(f.Takes->SoundFont(), "/fonts/playing.sf2");
    synth.open = false;
    EXPECT_EQ(f.Takes->SoundFont(), "/fonts/chosen.sf2");
    EXPECT_TRUE(errors.empty());
}

// The SoundFont item names the file that plays, or the one chosen while
// another device is open; nothing beside the caption when none plays.
TEST_F(MainFormTest, TheSoundFontItemNamesTheSoundFontInUse)
{
    WriteIni("[Sound]\nSoundFont=/fonts/chosen.sf2\n");
    TAureloMainForm& f = Shown();
    const struct {
        bool open;
        const char* playing;
        const char* shown;
    } cases[] = {
        {true, "/fonts/playing.sf2", "サウンドフォント(&F)...\tplaying.sf2"},
        {false, "", "サウンドフォント(&F)...\tchosen.sf2"},
        {true, "", "サウンドフォント(&F)..."},
    };
    for (const auto& c : cases) {
        synth.open = c.open;
        synth.playing = c.playing;
        emit f.Option1->aboutToShow();
        EXPECT_EQ(f.OptSoundFontItem->text(), QString::fromUtf8(c.shown)) << c.open << " " << c.playing;
    }
    synth.open = true;
    synth.playing = "/fonts/other.sf2";
    emit f.PopupMenu1->aboutToShow();
    EXPECT_EQ(f.OptSoundFontItem->text(), QStringLiteral("サウンドフォント(&F)...\tother.sf2"));
}

// Muted, the window says so over the bars, beside the recording indicator
// when a take runs; unmuted, the mark goes.
TEST_F(MainFormTest, MuteShowsItsMarkOverTheBarsUntilUnmuted)
{
    TAureloMainForm& f = Shown();
    EXPECT_FALSE(f.MuteSign->isVisibleTo(f.Client));
    f.OptMuteItem->trigger();
    ASSERT_TRUE(f.OptMuteItem->isChecked());
    EXPECT_TRUE(f.MuteSign->isVisibleTo(f.Client));
    EXPECT_EQ(f.MuteSign->geometry().topLeft(), QPoint(6, 6));
    EXPECT_TRUE(f.MuteSign->testAttribute(Qt::WA_TransparentForMouseEvents)) << "the pointer must reach the bars";
    // Above every bar.
    EXPECT_EQ(f.Client->children().last(), static_cast<QObject*>(f.MuteSign));
    f.OptMuteItem->trigger();
    EXPECT_FALSE(f.MuteSign->isVisibleTo(f.Client));
}

TEST_F(MainFormTest, TheTickObserverGetsEveryTickInTimeOrder)
{
    TAureloMainForm& f = Shown();
    std::vector<std::int64_t> seen;
    seen.reserve(8);
    f.SetTickObserver([&seen](std::int64_t ns) { seen.push_back(ns); });
    for (int i = 0; i < 3; ++i)
        f.Timer1Timer();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_GT(seen[0], 0);
    EXPECT_LE(seen[0], seen[1]);
    EXPECT_LE(seen[1], seen[2]);
    f.SetTickObserver({});
    f.Timer1Timer();
    EXPECT_EQ(seen.size(), 3u);
}

// What main attaches when AURELO_TICK_LOG names a file.
TEST(TickLog, KeepsWhatFitsAndWritesOneLineATick)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("ticks.txt").toStdString();
    TickLog log(path, 2);
    EXPECT_TRUE(log.Write());
    EXPECT_FALSE(QFile::exists(QString::fromStdString(path))) << "no ticks, no file";
    for (std::int64_t ns : {1000000000000LL, 1000050000000LL, 1000100000000LL})
        log.Record(ns);
    EXPECT_EQ(log.Count(), 2u);
    ASSERT_TRUE(log.Write());
    QFile f(QString::fromStdString(path));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll().toStdString(), "1000000000000\n1000050000000\n");

    TickLog refused(dir.filePath("no/such/folder/ticks.txt").toStdString(), 2);
    refused.Record(1);
    EXPECT_FALSE(refused.Write());

    // A pipe nobody reads, or a device, is refused at once: the close must not
    // wait on it for good.
    const std::string fifo = dir.filePath("fifo").toStdString();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& other : {fifo, std::string("/dev/null")}) {
        TickLog odd(other, 2);
        odd.Record(1);
        auto written = std::async(std::launch::async, [&odd] { return odd.Write(); });
        if (written.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            // Lets the stuck writer go before failing.
            const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
            written.wait();
            ::close(reader);
            ADD_FAILURE() << other << ": the write waited for a reader";
            continue;
        }
        EXPECT_FALSE(written.get()) << other;
    }
}

// What a stalls' report writes.
std::string ReportText(const TickStalls& stalls)
{
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    if (out == nullptr)
        return "(no stream to report to)";
    stalls.Report(out);
    std::fclose(out);
    std::string result(text, size);
    std::free(text);
    return result;
}

TEST(TickStalls, TicksMoreThanTheThresholdLateAreKeptWithTheirTimes)
{
    constexpr std::int64_t kMs = 1000000;
    TickStalls stalls(50 * kMs, 20 * kMs, 2);
    const std::int64_t t0 = 7000 * kMs;
    // 170 comes 20 ms late: not a stall; 241, 350 and 600 are (21, 59, 150 ms).
    for (std::int64_t at : {0, 50, 100, 170, 241, 350, 400, 600, 650})
        stalls.Record(t0 + at * kMs);
    EXPECT_EQ(stalls.Count(), 3u);
    EXPECT_STREQ(ReportText(stalls).c_str(),
                 "aurelo: the window's thread stalled: a tick came 21.0 ms late, 0.241 s after the first\n"
                 "aurelo: the window's thread stalled: a tick came 59.0 ms late, 0.350 s after the first\n"
                 "aurelo: and 1 stalls more\n");
}

TEST(TickStalls, EachStallIsBlamedOnTheInnermostEventThatHeldTheThread)
{
    constexpr std::int64_t kMs = 1000000;
    SlowEvents events(5 * kMs, 8);
    auto event = [&](std::int64_t start, std::int64_t duration, int depth, const char* type, const char* receiver) {
        SlowEvents::Event e;
        e.startNs = (1000 + start) * kMs;
        e.durationNs = duration * kMs;
        e.depth = depth;
        e.type = 1;
        e.typeName = type;
        std::snprintf(e.receiver, sizeof e.receiver, "%s", receiver);
        events.Record(e);
    };
    // Ticks due at 50, 100, 240 and 290 (ms after the first) come at 50, 190, 240 and 330.
    // The second is held by a dialog's loop (depth 0) in which a paint ran
    // long (depth 1); an event that ended before it was due is not blamed.
    event(60, 20, 0, "Timer", "QTimer");
    event(95, 300, 0, "MouseButtonRelease", "QMenu");
    event(110, 70, 1, "Paint", "TBarWidget \"bar\"");
    TickStalls stalls(50 * kMs, 20 * kMs);
    stalls.SetEvents(&events);
    for (std::int64_t at : {0, 50, 190, 240, 330})
        stalls.Record((1000 + at) * kMs);
    EXPECT_STREQ(ReportText(stalls).c_str(),
                 "aurelo: the window's thread stalled: a tick came 90.0 ms late, 0.190 s after the first; "
                 "longest event meanwhile: Paint to TBarWidget \"bar\", 70.0 ms\n"
                 "aurelo: the window's thread stalled: a tick came 40.0 ms late, 0.330 s after the first; "
                 "longest event meanwhile: MouseButtonRelease to QMenu, 300.0 ms\n");

    // Nothing recorded: the thread was kept from running.
    SlowEvents none(5 * kMs);
    TickStalls starved(50 * kMs, 20 * kMs);
    starved.SetEvents(&none);
    for (std::int64_t at : {1000, 1100})
        starved.Record(at * kMs);
    EXPECT_STREQ(ReportText(starved).c_str(),
                 "aurelo: the window's thread stalled: a tick came 50.0 ms late, 0.100 s after the first; "
                 "no event took 5 ms or more meanwhile (the thread did not get to run)\n");
}

} // namespace
