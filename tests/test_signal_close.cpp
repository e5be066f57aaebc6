// The session's end by signal: the close runs in the event loop, once; later
// signals wait for it; message boxes give way. Each case runs in a child
// process of its own, since the signals' actions are process-wide.
#include "ui/signal_close.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Child exit codes that tell what happened.
constexpr int kClosedOnce = 10;
constexpr int kNotClosed = 11;
constexpr int kWrongSignal = 12;
constexpr int kClosedTwice = 13;

constexpr int kBoxHeld = 14;

// Runs body in a child with its own application object (App); returns the
// wait status. errText, when given, gets what the child wrote to stderr.
template <class App = QCoreApplication, class Body> int InChild(Body body, std::string* errText = nullptr)
{
    int err[2];
    if (::pipe(err) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(err[1], STDERR_FILENO);
        ::close(err[0]);
        ::close(err[1]);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        int argc = 1;
        char name[] = "test";
        char* argv[] = {name, nullptr};
        App app(argc, argv);
        const int code = body(app);
        std::fflush(stderr);
        ::_exit(code);
    }
    ::close(err[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(err[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(err[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (errText)
        *errText = text;
    return status;
}

TEST(SignalCloseTest, EachSessionSignalClosesOnceInTheEventLoop)
{
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(sig);
        const int status = InChild([sig](QCoreApplication& app) {
            int closes = 0;
            int seen = 0;
            bool inHandler = true;
            SignalClose close([&](int s) {
                ++closes;
                seen = s;
                QCoreApplication::quit();
            });
            if (!close.Installed())
                return 1;
            ::raise(sig);
            // Nothing ran inside the handler itself.
            inHandler = closes != 0;
            QTimer::singleShot(2000, &app, [] { QCoreApplication::exit(2); });
            if (app.exec() != 0 || inHandler)
                return kNotClosed;
            // Another signal that came meanwhile adds nothing once the loop
            // has moved on: the close already ran.
            return closes == 1 ? (seen == sig ? kClosedOnce : kWrongSignal) : kClosedTwice;
        });
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), kClosedOnce);
    }
}

// A logout sends TERM, the closed terminal HUP, an impatient user INT: none
// of the later ones may cut short the close that saves the session.
TEST(SignalCloseTest, LaterSignalsWaitForTheClose)
{
    for (int first : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(first);
        const int status = InChild([first](QCoreApplication& app) {
            int closes = 0;
            SignalClose close([&](int) {
                ++closes;
                for (int later : {SIGTERM, SIGHUP, SIGINT, SIGTERM})
                    ::raise(later);
                // The close goes on: the settings and the take are saved here.
                QCoreApplication::processEvents();
                QCoreApplication::quit();
            });
            ::raise(first);
            ::raise(first == SIGTERM ? SIGHUP : SIGTERM); // before the loop ran at all
            QTimer::singleShot(2000, &app, [] { QCoreApplication::exit(2); });
            if (app.exec() != 0)
                return kNotClosed;
            return closes == 1 ? kClosedOnce : kClosedTwice;
        });
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), kClosedOnce);
    }
}

// A message box up when the signal comes (a failed save nobody answers) is
// closed, and its text goes to stderr; the boxes the close itself opens
// close as well, and the close runs to its end.
TEST(SignalCloseTest, MessageBoxesGiveWayToTheClose)
{
    std::string err;
    const int status = InChild<QApplication>(
        [](QCoreApplication& app) {
            bool closed = false;
            SignalClose close([&](int) {
                // An error met by the close itself.
                QMessageBox::critical(nullptr, QStringLiteral("Aurelo"), QStringLiteral("met while closing"));
                // A question too: nobody is there to answer it.
                QFileDialog dialog;
                dialog.exec();
                closed = true;
                QCoreApplication::quit();
            });
            QTimer::singleShot(50, &app, [] { ::raise(SIGTERM); });
            QTimer::singleShot(5000, &app, [] { ::_exit(kBoxHeld); });
            // The close runs inside this box's own loop, as it closes.
            QMessageBox::warning(nullptr, QStringLiteral("Aurelo"), QStringLiteral("up when the signal came"));
            return closed ? kClosedOnce : kNotClosed;
        },
        &err);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), kClosedOnce) << err;
    EXPECT_NE(err.find("aurelo: up when the signal came\n"), std::string::npos) << err;
    EXPECT_NE(err.find("aurelo: met while closing\n"), std::string::npos) << err;
}

// Once the object goes: without a close by signal, a signal ends the program
// as it would have without it; after one, the session's later signals stay
// ignored while the program's last objects go.
TEST(SignalCloseTest, AfterwardsTheSignalsAreDefaultUnlessOneClosed)
{
    for (const bool closedBySignal : {false, true}) {
        SCOPED_TRACE(closedBySignal);
        const int status = InChild([closedBySignal](QCoreApplication& app) {
            {
                SignalClose close([](int) { QCoreApplication::quit(); });
                if (closedBySignal) {
                    ::raise(SIGTERM);
                    QTimer::singleShot(2000, &app, [] { QCoreApplication::exit(2); });
                    if (app.exec() != 0)
                        return kNotClosed;
                }
            }
            ::raise(SIGHUP);
            ::raise(SIGTERM);
            return kClosedOnce;
        });
        if (closedBySignal) {
            ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
            EXPECT_EQ(WEXITSTATUS(status), kClosedOnce);
        } else {
            ASSERT_TRUE(WIFSIGNALED(status));
            EXPECT_EQ(WTERMSIG(status), SIGHUP);
        }
    }
}

} // namespace
