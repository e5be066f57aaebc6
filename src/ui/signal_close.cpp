#include "ui/signal_close.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QMessageBox>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT};

// Written by the handler, read by the event loop.
int g_pipe[2] = {-1, -1};
volatile std::sig_atomic_t g_received = 0;

extern "C" void OnSignal(int sig)
{
    // The close was asked for already: it saves the settings and the take,
    // and a second request is no reason to drop them.
    if (g_received != 0)
        return;
    g_received = sig;
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(sig);
    (void)!::write(g_pipe[1], &byte, 1);
    errno = saved;
}

// A modal dialog nobody will answer (an export's progress, which is not
// modal, is the close's to settle): what a message box says goes to standard
// error, and the dialog closes as its Cancel or Escape would close it. The
// close is queued, so that a dialog closed while it is being shown has its
// own event loop running to return from.
void Dismiss(QDialog* dialog)
{
    if (dialog->property("aureloDismissed").toBool())
        return;
    dialog->setProperty("aureloDismissed", true);
    if (const auto* box = qobject_cast<QMessageBox*>(dialog)) {
        QString text = box->text();
        if (!box->informativeText().isEmpty())
            text += QLatin1Char('\n') + box->informativeText();
        std::fprintf(stderr, "aurelo: %s\n", text.toLocal8Bit().constData());
    }
    QMetaObject::invokeMethod(dialog, &QDialog::reject, Qt::QueuedConnection);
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
    if (ran_ && qApp != nullptr)
        qApp->removeEventFilter(this);
    // A session's end that started the close goes on sending its signals (the
    // terminal's HUP after a logout's TERM) while the owner's last objects go:
    // they stay ignored to the process's end. Otherwise a signal from here on
    // ends the program as it would have without us.
    const bool sessionEnds = g_received != 0;
    for (int sig : kSignals)
        std::signal(sig, sessionEnds ? SIG_IGN : SIG_DFL);
    delete notifier_;
    notifier_ = nullptr;
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

bool SignalClose::Closing() const { return notifier_ != nullptr && g_received != 0; }

void SignalClose::Drain()
{
    unsigned char byte = 0;
    int sig = 0;
    while (::read(g_pipe[0], &byte, 1) == 1)
        sig = byte;
    if (sig == 0 || ran_)
        return;
    ran_ = true;
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr) {
        qApp->installEventFilter(this);
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QDialog*>(w); dialog != nullptr && dialog->isVisible() && dialog->isModal())
                Dismiss(dialog);
    }
    close_(sig);
}

bool SignalClose::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Show && watched->isWidgetType())
        if (auto* dialog = qobject_cast<QDialog*>(watched);
            dialog != nullptr && dialog->isWindow() && dialog->isModal())
            Dismiss(dialog);
    return QObject::eventFilter(watched, event);
}
