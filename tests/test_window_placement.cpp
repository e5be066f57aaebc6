// The main window's state and bounds from the settings file, through a show
// and a close, on Qt's offscreen platform.
#include "ui/main_form.h"
#include "ui/window_placement.h"

#include "support/recording_output.h"
#include "support/fake_synth.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QMainWindow>
#include <QMenuBar>
#include <QWindow>
#include <QWindowStateChangeEvent>
#include <QFile>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <climits>
#include <memory>
#include <ostream>
#include <utility>
#include <vector>
#include <string>

// Readable rectangles in failure messages.
void PrintTo(const QRect& r, std::ostream* os)
{
    *os << r.left() << "," << r.top() << " " << r.width() << "x" << r.height();
}

namespace {

class WindowPlacementTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    void TearDown() override { form.reset(); }

    QString IniPath() const { return dir.filePath("AURELO.INI"); }
    void WriteIni(const QString& text)
    {
        QFile f(IniPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text.toUtf8());
    }
    QString ReadIni() const
    {
        QFile f(IniPath());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // WinState and the outer bounds as the last save wrote them.
    std::pair<int, QRect> Saved() const
    {
        const QString text = ReadIni();
        auto key = [&](const char* name) {
            const QRegularExpression re(QStringLiteral("^%1=(-?\\d+)$").arg(QLatin1String(name)),
                                        QRegularExpression::MultilineOption);
            const QRegularExpressionMatch m = re.match(text);
            return m.hasMatch() ? m.captured(1).toInt() : INT_MIN;
        };
        return {key("WinState"), QRect(key("WinLeft"), key("WinTop"), key("WinWidth"), key("WinHeight"))};
    }
    TAureloMainForm& Shown()
    {
        form = std::make_unique<TAureloMainForm>(
            rec, synth, [this](const QString& text) { errors.push_back(text.toStdString()); }, nullptr,
            IniPath().toStdString());
        form->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()) || form->isMinimized());
        QTest::qWait(50); // the minimised state is asked for once the window is up
        return *form;
    }

    QTemporaryDir dir;
    RecordingMidiOutput rec;
    FakeSynth synth;
    std::unique_ptr<TAureloMainForm> form;
    std::vector<std::string> errors;
};

TEST_F(WindowPlacementTest, AStartAndACloseKeepTheStoredStateAndBounds)
{
    const QRect stored(40, 30, 500, 400);
    for (int state : {0, 1}) {
        SCOPED_TRACE(state);
        WriteIni(
            QStringLiteral("[General]\nWinState=%1\nWinLeft=40\nWinTop=30\nWinWidth=500\nWinHeight=400\n").arg(state));
        TAureloMainForm& f = Shown();
        EXPECT_EQ(f.isMinimized(), state == 1);
        f.close();
        EXPECT_EQ(Saved(), std::make_pair(state, stored));
        form.reset();
    }
    EXPECT_TRUE(errors.empty());
}

TEST_F(WindowPlacementTest, BoundsOutOfReachComeOntoTheScreenAndAreSavedThere)
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    struct Case {
        const char* stored;
        QRect want;
    } cases[] = {
        {"WinLeft=100000\nWinTop=30\nWinWidth=300\nWinHeight=200", QRect(area.right() + 1 - 300, 30, 300, 200)},
        {"WinLeft=-5000\nWinTop=30\nWinWidth=300\nWinHeight=200", QRect(area.left(), 30, 300, 200)},
        {"WinLeft=40\nWinTop=-5000\nWinWidth=300\nWinHeight=200", QRect(40, area.top(), 300, 200)},
        {"WinLeft=40\nWinTop=30\nWinWidth=0\nWinHeight=-7", QRect(40, 30, 640, 480)},
        {"WinLeft=0\nWinTop=0\nWinWidth=32769\nWinHeight=32769", area},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        WriteIni(QStringLiteral("[General]\n") + QString::fromLatin1(c.stored) + QStringLiteral("\n"));
        TAureloMainForm& f = Shown();
        EXPECT_EQ(f.frameGeometry(), c.want);
        f.close();
        EXPECT_EQ(Saved(), std::make_pair(0, c.want));
        form.reset();
    }
}

// The placement on its own, on a plain window with a menu bar and two dialogs,
// told which platform it is on: "wayland" rules hold without a compositor.
struct PlainMain : QObject {
    QMainWindow window;
    QWidget* client = new QWidget;
    QDialog sound;
    QDialog design;
    WindowPlacement placement;
    explicit PlainMain(const char* platform)
        : placement(window, *window.menuBar(), QString::fromLatin1(platform))
    {
        window.menuBar()->addMenu(QStringLiteral("File"));
        window.setCentralWidget(client);
        sound.move(5, 6);
        design.move(7, 8);
        placement.SetDialogs(&sound, &design);
        window.installEventFilter(this);
    }
    // State changes reach the placement as the main window passes them on.
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::WindowStateChange)
            placement.StateChanged(static_cast<QWindowStateChangeEvent*>(e)->oldState(), false);
        return false;
    }
};

TEST(WindowPlacementPlatforms, WhereNoPlaceIsKnownThePlacesGoBackAsLoadedAndNothingMoves)
{
    const WindowPlaces loaded{0, 123, 45, 500, 400, 600, 300, 650, 350};
    for (const char* platform : {"offscreen", "wayland"}) {
        SCOPED_TRACE(platform);
        const bool wayland = QByteArray(platform) == "wayland";
        PlainMain m(platform);
        EXPECT_EQ(m.placement.PositionsKnown(), !wayland);
        const QPoint pointer(3, 4);
        QCursor::setPos(pointer);
        m.placement.Apply(loaded);
        m.window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m.window));
        std::vector<QPoint> centres;
        m.placement.CentrePointer(*m.client, [&centres](QPoint c) { centres.push_back(c); });
        const QPoint centreGlobal = m.client->mapToGlobal(QPoint(m.client->width() / 2, m.client->height() / 2));
        EXPECT_EQ(QCursor::pos(), wayland ? pointer : centreGlobal);
        EXPECT_EQ(m.sound.pos(), wayland ? QPoint(5, 6) : QPoint(600, 300));
        EXPECT_EQ(m.design.pos(), wayland ? QPoint(7, 8) : QPoint(650, 350));
        EXPECT_TRUE(QTest::qWaitFor([&] { return m.window.frameGeometry().size() == QSize(500, 400); }, 5000));
        EXPECT_EQ(m.window.frameGeometry().size(), QSize(500, 400));

        // Shown, the dialogs stay with the main window everywhere.
        m.sound.show();
        ASSERT_NE(m.sound.windowHandle(), nullptr);
        EXPECT_EQ(m.sound.windowHandle()->transientParent(), m.window.windowHandle());

        // What the windows say of their places afterwards (Wayland: 0,0)
        // is saved only where it can be true; the size always.
        m.sound.move(0, 0);
        m.window.resize(520, 410);
        const WindowPlaces saved = m.placement.Places();
        EXPECT_EQ(saved.state, 0);
        EXPECT_EQ(QSize(saved.width, saved.height), m.window.frameGeometry().size());
        const QRect outer = m.window.frameGeometry();
        EXPECT_EQ(QPoint(saved.left, saved.top), wayland ? QPoint(123, 45) : outer.topLeft());
        EXPECT_EQ(QPoint(saved.soundDlgLeft, saved.soundDlgTop), wayland ? QPoint(600, 300) : QPoint(0, 0));
        EXPECT_EQ(QPoint(saved.designDlgLeft, saved.designDlgTop), QPoint(650, 350));

        // Until the pointer is seen over the window, the centre follows the
        // client area logically (the pointer itself only where it can be moved).
        const QPoint before = QCursor::pos();
        m.window.resize(540, 420);
        const QPoint centre(m.client->width() / 2, m.client->height() / 2);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !centres.empty() && centres.back() == centre; }, 5000));
        if (wayland) {
            EXPECT_EQ(QCursor::pos(), before);
        }
        m.placement.UserMovedPointer();
        if (wayland) {
            const std::size_t n = centres.size();
            m.window.resize(560, 430);
            QTest::qWait(200); // ten looks of the watch
            EXPECT_EQ(centres.size(), n) << "the pointer was seen: no centre any more";
        }
        m.placement.Closed();
    }
}

// The normal size goes in before the maximised state is asked for, so that no
// size is set on a window that is maximised or about to be.
TEST(WindowPlacementPlatforms, AMaximisedStartSetsTheNormalSizeFirst)
{
    for (const char* platform : {"offscreen", "wayland"}) {
        SCOPED_TRACE(platform);
        PlainMain m(platform);
        QSize sizeWhenMaximised;
        struct Watch : QObject {
            QWidget* w;
            QSize* seen;
            bool eventFilter(QObject*, QEvent* e) override
            {
                if (e->type() == QEvent::WindowStateChange && (w->windowState() & Qt::WindowMaximized))
                    *seen = w->geometry().size();
                return false;
            }
        } watch;
        watch.w = &m.window;
        watch.seen = &sizeWhenMaximised;
        m.window.installEventFilter(&watch);
        m.placement.Apply(WindowPlaces{2, 40, 30, 500, 400, 0, 0, 0, 0});
        EXPECT_TRUE(m.window.windowState() & Qt::WindowMaximized);
        EXPECT_EQ(sizeWhenMaximised, QSize(500, 400));
        EXPECT_EQ(m.window.normalGeometry().size(), QSize(500, 400));
        m.window.removeEventFilter(&watch);
    }
}

// A minimised start: where the state cannot be seen (Wayland) the window is
// saved minimised, as loaded, until it is seen maximised or normal again by
// the user's hand; elsewhere the state seen is saved.
TEST(WindowPlacementPlatforms, AMinimisedStartThatCannotBeSeenIsSavedAsLoaded)
{
    for (const char* platform : {"offscreen", "wayland"}) {
        SCOPED_TRACE(platform);
        const bool wayland = QByteArray(platform) == "wayland";
        PlainMain m(platform);
        m.placement.Apply(WindowPlaces{1, 40, 30, 500, 400, 0, 0, 0, 0});
        m.window.show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return m.window.isMinimized(); }, 5000));
        EXPECT_EQ(m.placement.Places().state, 1);
        // The compositor answers with a normal window (or never minimised it).
        m.window.setWindowState(Qt::WindowNoState);
        EXPECT_EQ(m.placement.Places().state, wayland ? 1 : 0);
        m.window.setWindowState(Qt::WindowMaximized);
        EXPECT_EQ(m.placement.Places().state, 2);
        m.window.setWindowState(Qt::WindowNoState);
        EXPECT_EQ(m.placement.Places().state, 0);
    }
}

} // namespace
