#include "ui/window_placement.h"

#include <QCursor>
#include <QLayout>
#include <QMenuBar>
#include <QTimer>
#include <QWindowStateChangeEvent>

#include <climits>
#include <memory>

void TAureloMainForm::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange)
        return;
    const auto* e = static_cast<QWindowStateChangeEvent*>(event);
    const Qt::WindowStates now = windowState();
    const bool becameMaximised = (now & Qt::WindowMaximized) && !(e->oldState() & Qt::WindowMaximized);
    if ((now & Qt::WindowMinimized) && !(e->oldState() & Qt::WindowMinimized))
        windows_->KeepRestoredOuter();
    else if (!(now & Qt::WindowMinimized))
        windows_->ForgetRestoredOuter();
    // Started minimised: the frame is fitted when the window comes back.
    if ((e->oldState() & Qt::WindowMinimized) && !(now & Qt::WindowMinimized) && wantedOuter_.isValid())
        WatchForFrame();
    // Leaving full screen may land straight in the maximised state, with no
    // normal state in between: any maximised state while restoring is undone.
    if (restoring_ && (now & Qt::WindowMaximized) && !(now & Qt::WindowFullScreen)) {
        setWindowState(now & ~Qt::WindowMaximized);
        return;
    }
    if (now & Qt::WindowFullScreen) {
        // Full screen is only ever asked for with the title bar hidden.
        if (!titlebarHidden_) {
            titlebarHidden_ = true;
            MainMenu1->hide();
            layout()->activate();
        }
        return;
    }
    if (becameMaximised && Design.HideTitlebar && !titlebarHidden_) {
        EnterHiddenTitlebar();
    } else if (titlebarHidden_ && !(now & Qt::WindowMaximized)) {
        // On the way to full screen window managers may pass through the
        // normal state; only a window still normal a moment later was restored.
        QTimer::singleShot(150, this, [this] {
            if (titlebarHidden_ && !(windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)))
                LeaveHiddenTitlebar();
        });
    }
}

// The stored size is the outer size, frame included; the frame's size is known
// only once the window manager has framed the window, so the client size is
// corrected once then. Looked for a while after showing, as framing raises no
// event of its own; a starved window manager may take seconds. Until then the
// window answers with the stored bounds (see Windows::Outer).
namespace {
// Ticks of 20 ms: the pointer follows the centre for 2 s, the frame is
// waited for up to 10 s.
constexpr int kCentreTicks = 100;
constexpr int kFrameTicks = 500;
} // namespace

void TAureloMainForm::WatchForFrame()
{
    if (frameWatch_ != nullptr)
        return;
    frameWatch_ = new QTimer(this);
    QTimer* watch = frameWatch_;
    watch->setInterval(20);
    auto ticks = std::make_shared<int>(0);
    connect(watch, &QTimer::timeout, this, [this, watch, ticks] {
        ++*ticks;
        FitWantedOuter();
        if (*ticks <= kCentreTicks)
            FollowCentre();
        if (*ticks >= kFrameTicks || closed_ || (!wantedOuter_.isValid() && *ticks >= kCentreTicks)) {
            watch->stop();
            watch->deleteLater();
            frameWatch_ = nullptr;
        }
    });
    watch->start();
}

// The window system places, frames and maximises a window after it has been
// shown; until the user moves the pointer, it stays on the client area's centre.
void TAureloMainForm::FollowCentre()
{
    if (!Ready || centredGlobal_.x() == INT_MIN || QCursor::pos() != centredGlobal_) {
        centredGlobal_ = QPoint(INT_MIN, INT_MIN);
        return;
    }
    const QPoint centre(ClientWidth() / 2, ClientHeight() / 2);
    const QPoint global = Client->mapToGlobal(centre);
    if (global == centredGlobal_)
        return;
    MouseX = centre.x();
    MouseY = centre.y();
    centredGlobal_ = global;
    QCursor::setPos(global);
}

void TAureloMainForm::FitWantedOuter()
{
    if (!wantedOuter_.isValid() || !isVisible())
        return;
    // Maximised meanwhile: that stands. Minimised: fitted once restored.
    if (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) {
        wantedOuter_ = QRect();
        return;
    }
    if (windowState() & Qt::WindowMinimized)
        return;
    const QMargins m = windows_->FrameMargins();
    if (m.isNull())
        return;
    // Framed, but not the size asked for: sized by the user meanwhile.
    if (size() != appliedInner_.size()) {
        wantedOuter_ = QRect();
        return;
    }
    const QRect wanted = wantedOuter_.marginsRemoved(m);
    wantedOuter_ = QRect();
    if (wanted != geometry() && wanted.width() > 0 && wanted.height() > 0) {
        appliedInner_ = wanted;
        setGeometry(wanted);
    }
}

// Maximised with the title bar hidden: no frame, no menu bar, the client area
// over the whole screen. Full-screen state does that on every X11 desktop.
void TAureloMainForm::EnterHiddenTitlebar()
{
    titlebarHidden_ = true;
    MainMenu1->hide();
    // The layout would give the client the menu bar's room only at some later
    // resize; take it now.
    layout()->activate();
    setWindowState(windowState() | Qt::WindowFullScreen | Qt::WindowMaximized);
}

void TAureloMainForm::LeaveHiddenTitlebar()
{
    if (!titlebarHidden_)
        return;
    titlebarHidden_ = false;
    MainMenu1->show();
    layout()->activate();
    if (windowState() & Qt::WindowFullScreen)
        setWindowState(windowState() & ~(Qt::WindowFullScreen | Qt::WindowMaximized));
}
