// The main window's state and bounds from the settings file, through a show
// and a close, on Qt's offscreen platform.
#include "ui/main_form.h"

#include "support/recording_output.h"
#include "support/fake_synth.h"

#include <gtest/gtest.h>

#include <QApplication>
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

} // namespace
