// The session's end by signal: the close runs in the event loop, once; a
// second signal during the close ends the process at once. Each case runs in
// a child process of its own, since the signals' actions are process-wide.
#include "ui/signal_close.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Child exit codes that tell what happened.
constexpr int kClosedOnce = 10;
constexpr int kNotClosed = 11;
constexpr int kWrongSignal = 12;
constexpr int kClosedTwice = 13;

// Runs body in a child with its own application object; returns the wait status.
template <class Body> int InChild(Body body)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        int argc = 1;
        char name[] = "test";
        char* argv[] = {name, nullptr};
        QCoreApplication app(argc, argv);
        ::_exit(body(app));
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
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

TEST(SignalCloseTest, ASecondSignalDuringTheCloseEndsAtOnce)
{
    for (int second : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(second);
        const int status = InChild([second](QCoreApplication& app) {
            SignalClose close([second](int) {
                // A close that would hang (a message nobody answers): the
                // second signal must end the process right here.
                ::raise(second);
                ::sleep(5);
            });
            ::raise(SIGTERM);
            QTimer::singleShot(2000, &app, [] { QCoreApplication::exit(2); });
            app.exec();
            return kNotClosed;
        });
        ASSERT_TRUE(WIFSIGNALED(status)) << "exited with " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), second);
    }
}

TEST(SignalCloseTest, AfterwardsTheSignalsHaveTheirDefaultActionAgain)
{
    const int status = InChild([](QCoreApplication&) {
        {
            SignalClose close([](int) {});
        }
        ::raise(SIGHUP);
        return kNotClosed;
    });
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGHUP);
}

} // namespace
