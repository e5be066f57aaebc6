#pragma once
// Where the main window and its two dialogs are: the places from the settings
// applied at show and taken again for the save at close, the watch for the
// window manager's frame, the hidden title bar, and the pointer kept on the
// client area's centre until the user moves it. Works on the windows through
// their public face only.
//
// On Wayland no window learns where it is, nor may it move itself or the
// pointer: there the places are kept as they were loaded, toplevels are only
// sized, and the centre is a logical one (the pointer stays where it is).
#include "storage/settings.h"

#include <QMargins>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>

#include <functional>

class QTimer;
class QWidget;

class WindowPlacement : public QObject {
public:
    // window: the main window; menuBar: hidden with the title bar. Both must
    // outlive the placement. platformName: the Qt platform the windows are on
    // (QGuiApplication::platformName(); tests name another).
    WindowPlacement(QWidget& window, QWidget& menuBar, QString platformName);
    ~WindowPlacement() override;

    // False where a window cannot know or choose its place (Wayland).
    bool PositionsKnown() const { return positionsKnown_; }

    // The dialogs whose places are kept; null for none. They get the main
    // window as their transient parent when they are shown, so that they stay
    // with it wherever only that keeps them above it.
    void SetDialogs(QWidget* sound, QWidget* design);

    // The primary screen's size, for the places' defaults; 0 x 0 without one.
    static QSize PrimaryScreenSize();

    // The load at show: the state, the outer bounds (onto a screen if out of
    // reach) and the dialogs' places; the frame is then watched for.
    void Apply(const WindowPlaces& places);
    // The places now, for the save: the state (a maximised window with its
    // title bar hidden counts as maximised), the outer bounds (those of the
    // restored window while minimised), the dialogs' places.
    WindowPlaces Places() const;
    // 0 normal, 1 minimised, 2 maximised.
    int State() const;

    // Puts the pointer on client's centre and keeps it there while the window
    // system places and frames the window, until the user moves it. moved gets
    // each new centre, in client coordinates. client must outlive the placement.
    // Where the pointer cannot be moved, only the centre given by moved
    // follows, until UserMovedPointer.
    void CentrePointer(QWidget& client, std::function<void(QPoint)> moved);
    // The pointer moved over the client area.
    void UserMovedPointer() { userMoved_ = true; }
    // The window was closed: nothing more is fitted or followed.
    void Closed();

    // The window's state changed from old; hideTitlebar: the design setting now.
    void StateChanged(Qt::WindowStates old, bool hideTitlebar);
    // While maximised with the title bar hidden (full screen, no frame, no menu bar).
    bool TitlebarHidden() const { return titlebar_ == Titlebar::Hidden || titlebar_ == Titlebar::HiddenRestoring; }
    // Back to the normal state, out of full screen too.
    void Restore();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ApplyState(int state);
    void SetInner(const QRect& inner);
    QRect Outer() const;
    bool PendingOuter() const;
    QMargins FrameMargins() const;
    void WatchForFrame();
    void FitWantedOuter();
    void FollowCentre();
    void EnterHiddenTitlebar();
    void LeaveHiddenTitlebar();
    void MoveDialogs();

    QWidget& window_;
    QWidget& menuBar_;
    bool positionsKnown_;
    // The places as applied at show; where positions are unknown they are
    // saved again as they came.
    WindowPlaces loaded_;
    bool applied_ = false;
    // A window shown minimised where the minimised state cannot be seen; it
    // is saved minimised until it is seen in another state.
    bool minimisedUnseen_ = false;
    QPointer<QWidget> soundDlg_;
    QPointer<QWidget> designDlg_;
    // Where the dialogs go, and are saved, while there are none.
    QPoint soundPlace_;
    QPoint designPlace_;

    QRect wantedOuter_; // outer bounds from the settings, until the frame is known
    QRect appliedInner_; // the bounds given for it meanwhile
    QRect restored_; // outer bounds when minimised
    QTimer* frameWatch_ = nullptr; // while the frame is waited for
    int watchTicks_ = 0;

    QWidget* client_ = nullptr;
    std::function<void(QPoint)> centreMoved_;
    QPoint centredGlobal_; // where the pointer was put; INT_MIN: not followed
    QPoint centre_; // the centre last given, in client coordinates
    bool userMoved_ = false;
    bool closed_ = false;

    // The title bar, in one state. A restore from the pop-up (Restore) is
    // followed for a second: window managers return a window from full
    // screen to the maximised state it had before, late, and that step is
    // undone meanwhile.
    enum class Titlebar {
        Shown, // the normal window, or maximised with its frame and menu bar
        Hidden, // maximised (full screen) with no frame and no menu bar
        HiddenRestoring, // hidden, a restore asked for and not yet seen through
        ShownRestoring, // shown again after a restore; a late maximise is undone
    };
    Titlebar titlebar_ = Titlebar::Shown;
    bool Restoring() const { return titlebar_ == Titlebar::HiddenRestoring || titlebar_ == Titlebar::ShownRestoring; }
    // The title bar hidden or shown, a restore still followed or not.
    void SetTitlebar(bool hidden, bool restoring);
};
