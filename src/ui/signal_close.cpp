#include "ui/signal_close.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT};

// Written by the handler, read by the event loop.
int g_pipe[2] = {-1, -1};
volatile std::sig_atomic_t g_received = 0;

extern "C" void OnSignal(int sig)
{
    if (g_received != 0) {
        // The close was asked for already and has not ended the program:
        // whoever sends again wants it gone now.
        std::signal(sig, SIG_DFL);
        std::raise(sig);
        return;
    }
    g_received = sig;
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(sig);
    (void)!::write(g_pipe[1], &byte, 1);
    errno = saved;
}

} // namespace

SignalClose::SignalClose(std::function<void(int)> close, QObject* parent)
    : QObject(parent)
    , close_(std::move(close))
{
    if (g_pipe[0] >= 0 || ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    notifier_ = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { Drain(); });
    g_received = 0;
    struct sigaction sa { };
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : kSignals)
        ::sigaction(sig, &sa, nullptr);
}

SignalClose::~SignalClose()
{
    if (notifier_ == nullptr)
        return;
    // From here on a signal ends the program as it would have without us.
    for (int sig : kSignals)
        std::signal(sig, SIG_DFL);
    delete notifier_;
    notifier_ = nullptr;
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

void SignalClose::Drain()
{
    unsigned char byte = 0;
    int sig = 0;
    while (::read(g_pipe[0], &byte, 1) == 1)
        sig = byte;
    if (sig == 0 || ran_)
        return;
    ran_ = true;
    close_(sig);
}
