#pragma once
// Window placement: what the settings sequences see of the main window and its
// dialogs (state, outer bounds, the dialogs' places), the watch for the
// window manager's frame, the hidden title bar and the centred pointer.
#include "ui/main_form.h"
#include "ui/design_dlg.h"
#include "ui/sound_dlg.h"
#include "ui/window_bounds.h"

#include <QGuiApplication>
#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>

// What the settings sequences see of the window and the two dialogs.
class TAureloMainForm::Windows final : public SettingsWindows {
public:
    explicit Windows(TAureloMainForm& form)
        : f(form)
    {
    }

    int WindowState() override
    {
        if (f.isMinimized())
            return 1;
        if (f.isMaximized() || f.titlebarHidden_)
            return 2;
        return 0;
    }
    void SetWindowState(int state) override
    {
        // While loading, the state waits for the bounds (see EndLoad).
        if (loading_) {
            pendingState_ = state;
            return;
        }
        ApplyState(state);
    }
    void ApplyState(int state)
    {
        Qt::WindowStates s = f.windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized);
        if (state == 1)
            s |= Qt::WindowMinimized;
        else if (state == 2)
            s |= Qt::WindowMaximized;
        f.setWindowState(s);
    }
    // Outer bounds: the frame included; while minimised those of the restored window.
    QRect Outer()
    {
        // Without frame and menu bar the window is the screen.
        if (f.titlebarHidden_ && !f.isMinimized() && f.screen() != nullptr)
            return f.screen()->geometry();
        // The bounds from the settings, until they could be fitted to the
        // frame: adding a frame the window was not yet sized for would make
        // it grow by a frame at every start and close.
        if (PendingOuter())
            return f.wantedOuter_;
        if (f.isMinimized() && restored_.isValid())
            return restored_;
        const QRect inner = f.isMinimized() ? f.normalGeometry() : f.geometry();
        return inner.marginsAdded(FrameMargins());
    }
    // Once hidden, the window may be moved out of sight by the window manager
    // (openbox slides it toward the bottom of the screen); it comes back, and
    // is saved, with the bounds it had when it was minimised.
    void KeepRestoredOuter()
    {
        restored_ = QRect();
        restored_ = Outer();
    }
    void ForgetRestoredOuter() { restored_ = QRect(); }
    bool PendingOuter()
    {
        if (!f.wantedOuter_.isValid() || (f.windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)))
            return false;
        const QRect inner = f.isMinimized() ? f.normalGeometry() : f.geometry();
        return inner.size() == f.appliedInner_.size();
    }
    // Known once the window manager has framed the window; none before. While
    // openbox's frame is still 1 x 1, Qt works margins out from it that are
    // negative on the right and bottom: that is no frame yet.
    QMargins FrameMargins()
    {
        QWindow* w = f.windowHandle();
        if (w == nullptr)
            return {};
        const QMargins m = w->frameMargins();
        if (m.left() < 0 || m.top() < 0 || m.right() < 0 || m.bottom() < 0)
            return {};
        return m;
    }
    void BeginLoad()
    {
        const QRect now = Outer();
        pending_ = {now.left(), now.top(), now.width(), now.height()};
        pendingState_ = -1;
        loading_ = true;
    }
    // One request for the final bounds: every request would come back from the
    // window system as a resize of its own, some of them after the last one.
    // Values from a hand-edited file are held to what a screen can mean, so
    // that no rectangle arithmetic overflows, and a window that would be out of
    // reach comes onto the nearest screen.
    void EndLoad()
    {
        loading_ = false;
        constexpr int kFar = 1 << 20;
        const QRect stored(std::clamp(pending_.left, -kFar, kFar), std::clamp(pending_.top, -kFar, kFar),
                           std::clamp(pending_.width, -kFar, kFar), std::clamp(pending_.height, -kFar, kFar));
        const QMargins frame = FrameMargins();
        const ScreenFit fit = FitOntoScreens(stored, ScreenAreas(), std::max(frame.top(), kTitleGuess),
                                             QSize(kDefaultWidth, kDefaultHeight));
        const QRect outer = fit.outer;
        const QRect inner = outer.marginsRemoved(frame);
        // Minimised, the window is given its bounds first: they are the ones
        // it has when restored.
        if (pendingState_ == 0 || pendingState_ == 2)
            ApplyState(pendingState_);
        f.wantedOuter_ = outer;
        f.appliedInner_ = QRect(inner.topLeft(), QSize(std::max(1, inner.width()), std::max(1, inner.height())));
        f.setGeometry(f.appliedInner_);
        // X11 window managers take the minimised state only from a window
        // already mapped: asked for before, the window comes up normal.
        if (pendingState_ == 1) {
            if (f.isVisible() && f.testAttribute(Qt::WA_Mapped))
                ApplyState(1);
            else
                QTimer::singleShot(0, &f, [this] { ApplyState(1); });
        }
        pendingState_ = -1;
    }
    static QList<QRect> ScreenAreas()
    {
        QList<QRect> areas;
        for (const QScreen* s : QGuiApplication::screens())
            areas.push_back(s->availableGeometry());
        return areas;
    }

    // While the settings are being applied, the bounds asked for so far: the
    // window system reports the new ones only later.
    int Left() override { return loading_ ? pending_.left : Outer().left(); }
    int Top() override { return loading_ ? pending_.top : Outer().top(); }
    int Width() override { return loading_ ? pending_.width : Outer().width(); }
    int Height() override { return loading_ ? pending_.height : Outer().height(); }
    void SetLeft(int left) override { pending_.left = left; }
    void SetTop(int top) override { pending_.top = top; }
    void SetWidth(int width) override { pending_.width = width; }
    void SetHeight(int height) override { pending_.height = height; }
    void SetColor(TColor colour) override { f.SetColor(colour); }

    int SoundDlgLeft() override { return f.soundDlg_ ? f.soundDlg_->frameGeometry().left() : soundPlace.x(); }
    int SoundDlgTop() override { return f.soundDlg_ ? f.soundDlg_->frameGeometry().top() : soundPlace.y(); }
    void SetSoundDlgLeft(int left) override
    {
        soundPlace.setX(left);
        if (f.soundDlg_)
            f.soundDlg_->move(soundPlace);
    }
    void SetSoundDlgTop(int top) override
    {
        soundPlace.setY(top);
        if (f.soundDlg_)
            f.soundDlg_->move(soundPlace);
    }
    int DesignDlgLeft() override { return f.designDlg_ ? f.designDlg_->frameGeometry().left() : designPlace.x(); }
    int DesignDlgTop() override { return f.designDlg_ ? f.designDlg_->frameGeometry().top() : designPlace.y(); }
    void SetDesignDlgLeft(int left) override
    {
        designPlace.setX(left);
        if (f.designDlg_)
            f.designDlg_->move(designPlace);
    }
    void SetDesignDlgTop(int top) override
    {
        designPlace.setY(top);
        if (f.designDlg_)
            f.designDlg_->move(designPlace);
    }
    int ScreenWidth() override
    {
        const QScreen* s = QGuiApplication::primaryScreen();
        return s ? s->geometry().width() : 0;
    }
    int ScreenHeight() override
    {
        const QScreen* s = QGuiApplication::primaryScreen();
        return s ? s->geometry().height() : 0;
    }

private:
    TAureloMainForm& f;
    bool loading_ = false;
    int pendingState_ = -1;
    QRect restored_; // outer bounds when minimised
    // A title bar's height until the window manager has framed the window.
    static constexpr int kTitleGuess = 24;
    // The size a window without a stored size has.
    static constexpr int kDefaultWidth = 640;
    static constexpr int kDefaultHeight = 480;
    struct {
        int left, top, width, height;
    } pending_{};
    // Where the dialogs go when they do not exist (a window without dialogs).
    QPoint soundPlace;
    QPoint designPlace;
};
