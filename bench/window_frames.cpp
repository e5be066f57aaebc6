// The main window's frames through a scripted play, as the display shows them:
// the same ticks and pointer path for every build, so that two builds' frames
// can be compared pixel for pixel (a change to how the window paints must not
// change what it shows). Run it on an X server:
//
//   window_frames <folder> [--ticks=N] [--every=N]
//
// It writes, per state (plain colour; picture stretched; picture tiled; a take
// recording; muted), one PNG every <every> ticks of the window as the X
// server holds it (what was flushed, repaint by repaint), and
// full-<state>-<tick>.png: the client area painted whole at that tick. The
// two must agree within a build; each must agree across builds.
#include "ui/main_form.h"
#include "bench_picture.h"

#include "engine/mute_gate.h"
#include "ui/take_controller.h"
#include "support/fake_synth.h"
#include "support/recording_output.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// A player's strokes: round a circle with a wobble, through every bar.
void MovePointer(TAureloMainForm& f, int step)
{
    const double a = step * 0.11;
    f.MouseX = static_cast<int>(f.ClientWidth() * (0.5 + 0.45 * std::cos(a) * (0.6 + 0.4 * std::sin(a * 0.37))));
    f.MouseY = static_cast<int>(f.ClientHeight() * (0.5 + 0.45 * std::sin(a * 1.3)));
}

struct State {
    const char* name;
    std::string ini;
    bool recording;
    bool muted;
};

bool Play(const State& s, const QString& out, const QString& folder, int ticks, int every)
{
    const QString ini = folder + "/AURELO.INI";
    {
        QFile f(ini);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        f.write(s.ini.c_str());
    }
    RecordingMidiOutput rec;
    FakeSynth synth;
    TAureloMainForm form(
        rec, synth, [](const QString& text) { std::fprintf(stderr, "%s\n", qPrintable(text)); }, nullptr,
        ini.toStdString());
    form.Timer1->stop(); // every tick is the script's
    form.show();
    if (!QTest::qWaitForWindowExposed(&form))
        return false;
    QTest::qWait(300);
    form.Timer1->stop();
    form.move(0, 0);
    form.resize(640, 430 + (form.height() - form.ClientHeight()));
    QTest::qWait(300);
    form.Timer1->stop();
    // The pointer is the script's from here: a move of the user's ends the
    // window's own centring of it.
    QMouseEvent move(QEvent::MouseMove, QPointF(5, 5), form.Client->mapToGlobal(QPointF(5, 5)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(form.Client, &move);
    if (s.recording)
        form.FileRecordClick();
    if (s.muted) {
        form.OptMuteItem->setChecked(true);
        form.OptMuteItemClick();
    }
    QTest::qWait(100);
    QScreen* screen = QGuiApplication::primaryScreen();
    for (int step = 0; step < ticks; ++step) {
        MovePointer(form, step);
        form.Timer1Timer();
        QApplication::processEvents();
        if ((step + 1) % every != 0)
            continue;
        // What the X server holds once the repaint has been flushed to it.
        QApplication::processEvents();
        const QPoint at = form.Client->mapTo(&form, QPoint(0, 0));
        const QImage shown =
            screen->grabWindow(form.winId(), at.x(), at.y(), form.ClientWidth(), form.ClientHeight()).toImage();
        const QImage whole = form.Client->grab().toImage();
        const QString tick = QString::number(step + 1);
        if (form.Instr.Field.field_prm.TickCount != static_cast<unsigned>(step + 1)) {
            std::fprintf(stderr, "%s: a tick not the script's ran\n", s.name);
            return false;
        }
        shown.save(out + "/" + s.name + "-" + tick + ".png");
        whole.save(out + "/full-" + s.name + "-" + tick + ".png");
    }
    if (s.recording)
        form.FileRecordClick(); // stopped and saved: nothing asks at the close
    form.close();
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    int ticks = 200;
    int every = 20;
    QString out;
    for (int i = 1; i < argc; ++i) {
        if (std::sscanf(argv[i], "--ticks=%d", &ticks) == 1 || std::sscanf(argv[i], "--every=%d", &every) == 1)
            continue;
        out = QString::fromLocal8Bit(argv[i]);
    }
    if (out.isEmpty() || ticks <= 0 || every <= 0) {
        std::fprintf(stderr, "usage: window_frames <folder> [--ticks=N] [--every=N]\n");
        return 2;
    }
    QApplication app(argc, argv);
    QDir().mkpath(out);
    QTemporaryDir dir;
    const std::string picture = WritePicture(dir.path(), QSize(300, 170)).toStdString();
    const State states[] = {
        {"plain", "[Design]\nEnableBgImage=0\n", false, false},
        {"stretched", "[Design]\nEnableBgImage=1\nStretchBgImage=1\nBgImage=" + picture + "\n", false, false},
        {"tiled", "[Design]\nEnableBgImage=1\nStretchBgImage=0\nBgImage=" + picture + "\n", false, false},
        {"recording", "[Design]\nEnableBgImage=0\n", true, false},
        {"muted", "[Design]\nEnableBgImage=1\nStretchBgImage=1\nBgImage=" + picture + "\n", true, true},
    };
    for (const State& s : states) {
        if (!Play(s, out, dir.path(), ticks, every)) {
            std::fprintf(stderr, "%s: the window was not shown, or ticked by itself\n", s.name);
            return 1;
        }
    }
    return 0;
}
