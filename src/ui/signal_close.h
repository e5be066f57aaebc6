#pragma once
// The end of a session: SIGTERM (logout, a service manager's stop), SIGHUP
// (a closed terminal) and SIGINT close the program as its close box does.
// The handler only writes a byte to a pipe; the close itself runs in the
// event loop. A session's end often sends more than one of them (a logout's
// TERM, then the terminal's HUP): the first starts the close, and the later
// ones are ignored until the owner has saved and lets go of this object,
// and from then on to the process's end; only SIGKILL cuts the close short.
// Without a signal's close, the signals get their default action back when
// this object goes.
//
// Nobody answers a message box at a logout: from the first signal on, every
// dialog that is open or opens is closed at once, and what a message box
// would have said goes to standard error instead.
#include <QObject>

#include <functional>

class QSocketNotifier;

class SignalClose : public QObject {
    Q_OBJECT
public:
    // The window's thread. close runs in the event loop, once, for the first
    // signal (in whatever loop runs then, a message box's included).
    explicit SignalClose(std::function<void(int signal)> close, QObject* parent = nullptr);
    ~SignalClose() override;
    SignalClose(const SignalClose&) = delete;
    SignalClose& operator=(const SignalClose&) = delete;

    // False when the pipe or the handlers could not be set up; the signals
    // then keep their default action.
    bool Installed() const { return notifier_ != nullptr; }
    // A signal has asked for the close (it may not have run yet, when no
    // event loop ran since).
    bool Closing() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Drain();

    std::function<void(int)> close_;
    QSocketNotifier* notifier_ = nullptr;
    bool ran_ = false;
};
