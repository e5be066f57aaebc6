#pragma once
// The end of a session: SIGTERM (logout, a service manager's stop), SIGHUP
// (a closed terminal) and SIGINT close the program as its close box does.
// The handler only writes a byte to a pipe; the close itself runs in the
// event loop. A second signal that comes before the program has ended ends it
// at once, with that signal's default action.
#include <QObject>

#include <functional>

class QSocketNotifier;

class SignalClose : public QObject {
    Q_OBJECT
public:
    // close runs in the event loop, once, for the first signal.
    explicit SignalClose(std::function<void(int signal)> close, QObject* parent = nullptr);
    ~SignalClose() override;
    SignalClose(const SignalClose&) = delete;
    SignalClose& operator=(const SignalClose&) = delete;

    // False when the pipe or the handlers could not be set up; the signals
    // then keep their default action.
    bool Installed() const { return notifier_ != nullptr; }

private:
    void Drain();

    std::function<void(int)> close_;
    QSocketNotifier* notifier_ = nullptr;
    bool ran_ = false;
};
