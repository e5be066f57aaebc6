#pragma once
// Where the main window and its two dialogs are: the places from the settings
// applied at show and taken again for the save at close, the watch for the
// window manager's frame, the hidden title bar, and the pointer kept on the
// client area's centre until the user moves it. Works on the windows through
// their public face only.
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
    // outlive the placement. platformName: the Qt platform the windows are on.
    WindowPlacement(QWidget& window, QWidget& menuBar, QString platformName);
    ~WindowPlacement() override;

    // The dialogs whose places are kept; null for none.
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
    void CentrePointer(QWidget& client, std::function<void(QPoint)> moved);
    // The window was closed: nothing more is fitted or followed.
    void Closed();

    // The window's state changed from old; hideTitlebar: the design setting now.
    void StateChanged(Qt::WindowStates old, bool hideTitlebar);
    // While maximised with the title bar hidden (full screen, no frame, no menu bar).
    bool TitlebarHidden() const { return titlebarHidden_; }
    // Back to the normal state, out of full screen too.
    void Restore();

private:
    void ApplyState(int state);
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
    QString platform_;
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
    bool closed_ = false;
    bool titlebarHidden_ = false;
    bool restoring_ = false; // normal size asked from the pop-up, the window manager may still answer
};
