#include "ui/window_placement.h"

#include "ui/window_bounds.h"

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <climits>
#include <utility>

namespace {

// A title bar's height until the window manager has framed the window.
constexpr int kTitleGuess = 24;
// The size a window without a stored size has.
constexpr int kDefaultWidth = 640;
constexpr int kDefaultHeight = 480;
// Ticks of 20 ms: the pointer follows the centre for 2 s, the frame is
// waited for up to 10 s.
constexpr int kCentreTicks = 100;
constexpr int kFrameTicks = 500;

QList<QRect> ScreenAreas()
{
    QList<QRect> areas;
    for (const QScreen* s : QGuiApplication::screens())
        areas.push_back(s->availableGeometry());
    return areas;
}

const QPoint kNotFollowed(INT_MIN, INT_MIN);

} // namespace

WindowPlacement::WindowPlacement(QWidget& window, QWidget& menuBar, QString platformName)
    : window_(window)
    , menuBar_(menuBar)
    // "wayland", and the plugin's variants ("wayland-egl"...).
    , positionsKnown_(!platformName.startsWith(QLatin1String("wayland")))
    , centredGlobal_(kNotFollowed)
{
}

WindowPlacement::~WindowPlacement() = default;

void WindowPlacement::SetDialogs(QWidget* sound, QWidget* design)
{
    for (QWidget* old : {soundDlg_.data(), designDlg_.data()})
        if (old)
            old->removeEventFilter(this);
    soundDlg_ = sound;
    designDlg_ = design;
    for (QWidget* d : {sound, design})
        if (d)
            d->installEventFilter(this);
}

// A dialog about to be shown: its window exists, the window system has not
// seen it yet. Wayland keeps a dialog above the main window only as its
// transient child (a stay-on-top hint means nothing there).
bool WindowPlacement::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Show && (watched == soundDlg_ || watched == designDlg_)) {
        QWindow* dialog = static_cast<QWidget*>(watched)->windowHandle();
        QWindow* main = window_.windowHandle();
        if (dialog != nullptr && main != nullptr && dialog->transientParent() != main)
            dialog->setTransientParent(main);
    }
    return QObject::eventFilter(watched, event);
}

QSize WindowPlacement::PrimaryScreenSize()
{
    const QScreen* s = QGuiApplication::primaryScreen();
    return s ? s->geometry().size() : QSize(0, 0);
}

int WindowPlacement::State() const
{
    if (window_.isMinimized())
        return 1;
    if (window_.isMaximized() || TitlebarHidden())
        return 2;
    return minimisedUnseen_ ? 1 : 0;
}

void WindowPlacement::ApplyState(int state)
{
    Qt::WindowStates s = window_.windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized);
    if (state == 1)
        s |= Qt::WindowMinimized;
    else if (state == 2)
        s |= Qt::WindowMaximized;
    window_.setWindowState(s);
}

// Outer bounds: the frame included; while minimised those of the restored window.
QRect WindowPlacement::Outer() const
{
    // Without frame and menu bar the window is the screen.
    if (TitlebarHidden() && !window_.isMinimized() && window_.screen() != nullptr)
        return window_.screen()->geometry();
    // The bounds from the settings, until they could be fitted to the frame:
    // adding a frame the window was not yet sized for would make it grow by a
    // frame at every start and close.
    if (PendingOuter())
        return wantedOuter_;
    if (window_.isMinimized() && restored_.isValid())
        return restored_;
    const QRect inner = window_.isMinimized() ? window_.normalGeometry() : window_.geometry();
    return inner.marginsAdded(FrameMargins());
}

bool WindowPlacement::PendingOuter() const
{
    if (!wantedOuter_.isValid() || (window_.windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)))
        return false;
    const QRect inner = window_.isMinimized() ? window_.normalGeometry() : window_.geometry();
    return inner.size() == appliedInner_.size();
}

// Known once the window manager has framed the window; none before. While
// openbox's frame is still 1 x 1, Qt works margins out from it that are
// negative on the right and bottom: that is no frame yet.
QMargins WindowPlacement::FrameMargins() const
{
    QWindow* w = window_.windowHandle();
    if (w == nullptr)
        return {};
    const QMargins m = w->frameMargins();
    if (m.left() < 0 || m.top() < 0 || m.right() < 0 || m.bottom() < 0)
        return {};
    return m;
}

void WindowPlacement::SetInner(const QRect& inner)
{
    if (positionsKnown_)
        window_.setGeometry(inner);
    else
        window_.resize(inner.size());
}

// One request for the final bounds: every request would come back from the
// window system as a resize of its own, some of them after the last one.
// Values from a hand-edited file are held to what a screen can mean, so that no
// rectangle arithmetic overflows, and a window that would be out of reach
// comes onto the nearest screen.
//
// The normal bounds go first and the state after them: a compositor may
// refuse a maximised window whose size is then set to something else.
void WindowPlacement::Apply(const WindowPlaces& places)
{
    loaded_ = places;
    applied_ = true;
    soundPlace_ = QPoint(places.soundDlgLeft, places.soundDlgTop);
    designPlace_ = QPoint(places.designDlgLeft, places.designDlgTop);
    if (positionsKnown_)
        MoveDialogs();

    constexpr int kFar = 1 << 20;
    const QRect stored(std::clamp(places.left, -kFar, kFar), std::clamp(places.top, -kFar, kFar),
                       std::clamp(places.width, -kFar, kFar), std::clamp(places.height, -kFar, kFar));
    const QMargins frame = FrameMargins();
    const ScreenFit fit =
        FitOntoScreens(stored, ScreenAreas(), std::max(frame.top(), kTitleGuess), QSize(kDefaultWidth, kDefaultHeight));
    const QRect outer = fit.outer;
    const QRect inner = outer.marginsRemoved(frame);
    if (window_.windowState() & (Qt::WindowMinimized | Qt::WindowMaximized))
        ApplyState(0);
    wantedOuter_ = outer;
    appliedInner_ = QRect(inner.topLeft(), QSize(std::max(1, inner.width()), std::max(1, inner.height())));
    SetInner(appliedInner_);
    // The bounds stay those of the restored window.
    if (places.state == 2)
        ApplyState(2);
    // X11 window managers take the minimised state only from a window already
    // mapped: asked for before, the window comes up normal. A Wayland
    // compositor may not minimise at all, and never says whether it did.
    if (places.state == 1) {
        minimisedUnseen_ = !positionsKnown_;
        if (window_.isVisible() && window_.testAttribute(Qt::WA_Mapped))
            ApplyState(1);
        else
            QTimer::singleShot(0, this, [this] { ApplyState(1); });
    }
    WatchForFrame();
}

WindowPlaces WindowPlacement::Places() const
{
    WindowPlaces w;
    w.state = State();
    const QRect outer = Outer();
    w.width = outer.width();
    w.height = outer.height();
    if (!positionsKnown_ && applied_) {
        // Unknown is not zero: the places go back as they came.
        w.left = loaded_.left;
        w.top = loaded_.top;
        w.soundDlgLeft = loaded_.soundDlgLeft;
        w.soundDlgTop = loaded_.soundDlgTop;
        w.designDlgLeft = loaded_.designDlgLeft;
        w.designDlgTop = loaded_.designDlgTop;
        return w;
    }
    w.left = outer.left();
    w.top = outer.top();
    const QPoint sound = soundDlg_ ? soundDlg_->frameGeometry().topLeft() : soundPlace_;
    const QPoint design = designDlg_ ? designDlg_->frameGeometry().topLeft() : designPlace_;
    w.soundDlgLeft = sound.x();
    w.soundDlgTop = sound.y();
    w.designDlgLeft = design.x();
    w.designDlgTop = design.y();
    return w;
}

void WindowPlacement::MoveDialogs()
{
    if (soundDlg_)
        soundDlg_->move(soundPlace_);
    if (designDlg_)
        designDlg_->move(designPlace_);
}

void WindowPlacement::CentrePointer(QWidget& client, std::function<void(QPoint)> moved)
{
    client_ = &client;
    centreMoved_ = std::move(moved);
    centre_ = QPoint(client.width() / 2, client.height() / 2);
    centredGlobal_ = client.mapToGlobal(centre_);
    // Wayland moves no pointer for a client (and Qt would say so on stderr).
    if (positionsKnown_)
        QCursor::setPos(centredGlobal_);
}

void WindowPlacement::Closed()
{
    closed_ = true;
    centredGlobal_ = kNotFollowed;
}

void WindowPlacement::StateChanged(Qt::WindowStates old, bool hideTitlebar)
{
    const Qt::WindowStates now = window_.windowState();
    if (now & (Qt::WindowMaximized | Qt::WindowFullScreen))
        minimisedUnseen_ = false;
    const bool becameMaximised = (now & Qt::WindowMaximized) && !(old & Qt::WindowMaximized);
    // Once hidden, the window may be moved out of sight by the window manager
    // (openbox slides it toward the bottom of the screen); it comes back, and
    // is saved, with the bounds it had when it was minimised.
    if ((now & Qt::WindowMinimized) && !(old & Qt::WindowMinimized)) {
        restored_ = QRect();
        restored_ = Outer();
    } else if (!(now & Qt::WindowMinimized)) {
        restored_ = QRect();
    }
    // Started minimised: the frame is fitted when the window comes back.
    if ((old & Qt::WindowMinimized) && !(now & Qt::WindowMinimized) && wantedOuter_.isValid())
        WatchForFrame();
    // Leaving full screen may land straight in the maximised state, with no
    // normal state in between: any maximised state while restoring is undone.
    if (Restoring() && (now & Qt::WindowMaximized) && !(now & Qt::WindowFullScreen)) {
        window_.setWindowState(now & ~Qt::WindowMaximized);
        return;
    }
    if (now & Qt::WindowFullScreen) {
        // Full screen is only ever asked for with the title bar hidden.
        if (!TitlebarHidden()) {
            SetTitlebar(true, Restoring());
            menuBar_.hide();
            window_.layout()->activate();
        }
        return;
    }
    if (becameMaximised && hideTitlebar && !TitlebarHidden()) {
        EnterHiddenTitlebar();
    } else if (TitlebarHidden() && !(now & Qt::WindowMaximized)) {
        // On the way to full screen window managers may pass through the
        // normal state; only a window still normal a moment later was restored.
        QTimer::singleShot(150, this, [this] {
            if (TitlebarHidden() && !(window_.windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)))
                LeaveHiddenTitlebar();
        });
    }
}

void WindowPlacement::Restore()
{
    // Window managers return a window from full screen to the state it had
    // before, maximised here, some time later; that step is undone too.
    if (TitlebarHidden()) {
        SetTitlebar(true, true);
        QTimer::singleShot(1000, this, [this] { SetTitlebar(TitlebarHidden(), false); });
    }
    window_.setWindowState(window_.windowState() & ~(Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen));
    LeaveHiddenTitlebar();
}

// The stored size is the outer size, frame included; the frame's size is known
// only once the window manager has framed the window, so the client size is
// corrected once then. Looked for a while after showing, as framing raises no
// event of its own; a starved window manager may take seconds. Until then the
// window answers with the stored bounds (see Outer).
void WindowPlacement::WatchForFrame()
{
    if (frameWatch_ != nullptr)
        return;
    frameWatch_ = new QTimer(this);
    frameWatch_->setObjectName(QStringLiteral("frameWatch"));
    frameWatch_->setInterval(20);
    watchTicks_ = 0;
    connect(frameWatch_, &QTimer::timeout, this, [this] {
        ++watchTicks_;
        FitWantedOuter();
        if (watchTicks_ <= kCentreTicks)
            FollowCentre();
        if (watchTicks_ >= kFrameTicks || closed_ || (!wantedOuter_.isValid() && watchTicks_ >= kCentreTicks)) {
            frameWatch_->stop();
            frameWatch_->deleteLater();
            frameWatch_ = nullptr;
        }
    });
    frameWatch_->start();
}

// The window system places, frames and maximises a window after it has been
// shown; until the user moves the pointer, it stays on the client area's centre.
void WindowPlacement::FollowCentre()
{
    if (client_ == nullptr || closed_ || centredGlobal_ == kNotFollowed) {
        centredGlobal_ = kNotFollowed;
        return;
    }
    const QPoint centre(client_->width() / 2, client_->height() / 2);
    if (!positionsKnown_) {
        // Only the logical centre, until the pointer is seen over the window.
        if (userMoved_) {
            centredGlobal_ = kNotFollowed;
            return;
        }
        if (centre != centre_ && centreMoved_)
            centreMoved_(centre);
        centre_ = centre;
        return;
    }
    const QPoint global = client_->mapToGlobal(centre);
    if (global == centredGlobal_)
        return;
    // The window was moved: the pointer follows unless the user has moved it.
    // Asked only now, not at every look: the answer is a round trip to the X
    // server, which, busy mapping and framing the new window, kept the
    // window's thread (and the ticks) waiting up to 30 ms a time.
    if (QCursor::pos() != centredGlobal_) {
        centredGlobal_ = kNotFollowed;
        return;
    }
    if (centreMoved_)
        centreMoved_(centre);
    centre_ = centre;
    centredGlobal_ = global;
    QCursor::setPos(global);
}

void WindowPlacement::FitWantedOuter()
{
    if (!wantedOuter_.isValid() || !window_.isVisible())
        return;
    // Maximised meanwhile: that stands. Minimised: fitted once restored.
    if (window_.windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) {
        wantedOuter_ = QRect();
        return;
    }
    if (window_.windowState() & Qt::WindowMinimized)
        return;
    const QMargins m = FrameMargins();
    if (m.isNull())
        return;
    // Framed, but not the size asked for: sized by the user meanwhile.
    if (window_.size() != appliedInner_.size()) {
        wantedOuter_ = QRect();
        return;
    }
    const QRect wanted = wantedOuter_.marginsRemoved(m);
    wantedOuter_ = QRect();
    if (wanted != window_.geometry() && wanted.width() > 0 && wanted.height() > 0) {
        appliedInner_ = wanted;
        SetInner(wanted);
    }
}

// Maximised with the title bar hidden: no frame, no menu bar, the client area
// over the whole screen. Full-screen state does that on every X11 desktop.
void WindowPlacement::EnterHiddenTitlebar()
{
    SetTitlebar(true, Restoring());
    menuBar_.hide();
    // The layout would give the client the menu bar's room only at some later
    // resize; take it now.
    window_.layout()->activate();
    window_.setWindowState(window_.windowState() | Qt::WindowFullScreen | Qt::WindowMaximized);
}

void WindowPlacement::SetTitlebar(bool hidden, bool restoring)
{
    if (hidden)
        titlebar_ = restoring ? Titlebar::HiddenRestoring : Titlebar::Hidden;
    else
        titlebar_ = restoring ? Titlebar::ShownRestoring : Titlebar::Shown;
}

void WindowPlacement::LeaveHiddenTitlebar()
{
    if (!TitlebarHidden())
        return;
    SetTitlebar(false, Restoring());
    menuBar_.show();
    window_.layout()->activate();
    if (window_.windowState() & Qt::WindowFullScreen)
        window_.setWindowState(window_.windowState() & ~(Qt::WindowFullScreen | Qt::WindowMaximized));
}
