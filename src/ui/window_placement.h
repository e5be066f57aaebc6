#pragma once
// Window placement: what the settings sequences see of the main window and its
// dialogs (state, outer bounds, the dialogs' places), the watch for the
// window manager's frame, the hidden title bar and the centred pointer.
#include "ui/main_form.h"
#include "ui/design_dlg.h"
#include "ui/sound_dlg.h"

#include <QGuiApplication>
#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QScreen>
#include <QWindow>

#include <algorithm>

// What the settings sequences see of the window and the two dialogs.
class TAureloMainForm::Windows final : public SettingsWindows {
public:
    explicit Windows(TAureloMainForm& form) : f(form) {}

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
        const QRect inner = f.isMinimized() ? f.normalGeometry() : f.geometry();
        return inner.marginsAdded(FrameMargins());
    }
    // Known once the window manager has framed the window; none before.
    QMargins FrameMargins()
    {
        if (QWindow* w = f.windowHandle())
            return w->frameMargins();
        return {};
    }
    void BeginLoad()
    {
        const QRect now = Outer();
        pending_ = {now.left(), now.top(), now.width(), now.height()};
        loading_ = true;
    }
    // One request for the final bounds: every request would come back from the
    // window system as a resize of its own, some of them after the last one.
    // Values from a hand-edited file are held to what a screen can mean, so
    // that no rectangle arithmetic overflows.
    void EndLoad()
    {
        loading_ = false;
        constexpr int kFar = 1 << 20;
        const QRect outer(std::clamp(pending_.left, -kFar, kFar), std::clamp(pending_.top, -kFar, kFar),
                          std::clamp(pending_.width, 1, kFar), std::clamp(pending_.height, 1, kFar));
        const QRect inner = outer.marginsRemoved(FrameMargins());
        f.wantedOuter_ = outer;
        f.appliedInner_ = QRect(inner.topLeft(), QSize(std::max(1, inner.width()), std::max(1, inner.height())));
        f.setGeometry(f.appliedInner_);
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
    struct {
        int left, top, width, height;
    } pending_{};
    // Where the dialogs go when they do not exist (a window without dialogs).
    QPoint soundPlace;
    QPoint designPlace;
};
