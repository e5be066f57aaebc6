// The program's start pieces, offscreen: the single-instance lock, the error
// display of the application object, the display check, the font mapping, the
// built-in resources and the help window with its F1 key.
#include "ui/application.h"
#include "ui/command_line.h"
#include "engine/error.h"
#include "ui/help.h"
#include "ui/help_window.h"
#include "ui/single_instance.h"
#include "support/offscreen_main.h"

#include <QAction>
#include <QDialog>
#include <QFile>
#include <QFontInfo>
#include <QImage>
#include <QLineEdit>
#include <QCoreApplication>
#include <QLocalSocket>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <memory>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// googletest looks for PrintTo in the namespace of the printed type, so this overload has to sit
// where QString lives. The two macros open and close Qt's namespace when Qt is built inside one,
// and expand to nothing otherwise.
QT_BEGIN_NAMESPACE
// Readable failures for texts.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
QT_END_NAMESPACE

namespace {

// The cast is unchecked. It holds because kApplication at the end of the file builds an
// Application and not a plain QApplication.
Application* App() { return static_cast<Application*>(qApp); }

// ---------------------------------------------------------------- single instance

TEST(SingleInstance, SecondLockFailsWhileFirstIsHeldAndSucceedsAfter)
{
    QTemporaryDir dir;
    // Two objects in one process stand in for two running copies, so a lock that excluded only
    // other processes would fail here.
    SingleInstance first(dir.path().toStdString());
    SingleInstance second(dir.path().toStdString());
    EXPECT_EQ(first.Path(), dir.path().toStdString() + "/Aurelo_is_running.lock");

    ASSERT_EQ(first.Acquire(), SingleInstance::Result::Acquired);
    EXPECT_EQ(second.Acquire(), SingleInstance::Result::AlreadyRuns);
    // A refused attempt must leave things as they were: the holder keeps the lock and the refused
    // object can be asked again.
    EXPECT_EQ(second.Acquire(), SingleInstance::Result::AlreadyRuns);
    first.Release();
    EXPECT_EQ(second.Acquire(), SingleInstance::Result::Acquired);
    // The roles are now swapped, which shows that Release really gave the lock up and that the
    // former holder gets no special treatment.
    EXPECT_EQ(first.Acquire(), SingleInstance::Result::AlreadyRuns);
}

// A second start knocks on the running copy's door, beside the lock; the
// running copy comes forward, restored from minimised. A socket left by a
// dead copy does not keep the door shut.
TEST(SingleInstance, SecondStartBringsTheRunningWindowForward)
{
    QTemporaryDir dir;
    SingleInstance first(dir.path().toStdString());
    SingleInstance second(dir.path().toStdString());
    EXPECT_EQ(first.DoorPath(), dir.path().toStdString() + "/Aurelo_is_running.sock");
    EXPECT_FALSE(second.AskRunningCopyToFront()) << "no one listens yet";
    ASSERT_EQ(first.Acquire(), SingleInstance::Result::Acquired);
    std::ofstream(first.DoorPath()) << "left by a crash";

    QWidget window;
    window.setGeometry(50, 50, 300, 200);
    window.showMinimized();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.isMinimized(); }, 5000));
    int knocks = 0;
    FrontDoor door(first.DoorPath(), [&] {
        ++knocks;
        BringToFront(window);
    });
    ASSERT_TRUE(door.Listening());
    ASSERT_EQ(second.Acquire(), SingleInstance::Result::AlreadyRuns);
    EXPECT_TRUE(second.AskRunningCopyToFront());
    EXPECT_TRUE(QTest::qWaitFor([&] { return knocks == 1; }, 5000));
    EXPECT_FALSE(window.isMinimized());
    EXPECT_TRUE(window.isVisible());

    // Anything but the request is no knock.
    QLocalSocket stranger;
    stranger.connectToServer(QString::fromStdString(first.DoorPath()));
    ASSERT_TRUE(stranger.waitForConnected(1000));
    stranger.write("open /etc/passwd\n");
    stranger.flush();
    // The door reads a line, hangs up, and only then would it answer.
    EXPECT_TRUE(QTest::qWaitFor([&] { return stranger.state() == QLocalSocket::UnconnectedState; }, 5000));
    EXPECT_EQ(knocks, 1);
}

// A copy that ends without letting go (killed) must not keep later copies out.
TEST(SingleInstance, LockEndsWithTheProcessThatHeldIt)
{
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // The object is made before the fork, but Acquire runs only in the child, so the child alone
    // takes the hold. The parent tries through a separate object, here.
    SingleInstance inChild(folder);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // One byte carries the child's result to the parent. The parent's blocking read also
        // orders the two: it does not try the lock before the child has finished its own attempt.
        const char ok = inChild.Acquire() == SingleInstance::Result::Acquired ? '1' : '0';
        (void)!::write(ready[1], &ok, 1);
        // The child must not return into the test runner, or it would run the remaining tests a
        // second time. It sleeps with the lock held until it is killed.
        for (;;)
            ::pause();
    }
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    EXPECT_EQ(ok, '1');
    SingleInstance here(folder);
    EXPECT_EQ(here.Acquire(), SingleInstance::Result::AlreadyRuns);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // SIGKILL lets no destructor or Release run in the child, and waitpid has returned, so the
    // process is gone. Only a lock that the system drops with its holder can be acquired here.
    EXPECT_EQ(here.Acquire(), SingleInstance::Result::Acquired);
    ::close(ready[0]);
    ::close(ready[1]);
}

// Runs check as a user who is not root (root may write into any folder): as
// nobody, in a child, when the test runs as root. The check's own answer.
bool AsOrdinaryUser(const std::function<bool()>& check)
{
    if (::geteuid() != 0)
        return check();
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        ::_exit(check() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A lock file that cannot be used (someone else's link in its place, a
// folder, a pipe) is not followed, and is no reason to run unguarded: the
// lock moves to the private folder, where a second copy meets it.
TEST(SingleInstance, UnusableLockFileMovesTheLockToThePrivateFolder)
{
    struct Case {
        const char* what;
        std::function<void(const std::string& lock)> plant;
    };
    const Case cases[] = {
        {"a link", [](const std::string& lock) { ASSERT_EQ(::symlink((lock + ".target").c_str(), lock.c_str()), 0); }},
        {"a folder", [](const std::string& lock) { ASSERT_EQ(::mkdir(lock.c_str(), 0700), 0); }},
        {"a pipe", [](const std::string& lock) { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const std::string folder = dir.filePath("runtime").toStdString();
        const std::string fallback = dir.filePath("private").toStdString();
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        ASSERT_EQ(::mkdir(fallback.c_str(), 0700), 0);
        const std::string planted = folder + "/Aurelo_is_running.lock";
        c.plant(planted);
        SingleInstance first(folder, fallback);
        SingleInstance second(folder, fallback);
        ASSERT_EQ(first.Acquire(), SingleInstance::Result::Acquired);
        EXPECT_EQ(first.Path(), fallback + "/Aurelo_is_running.lock");
        EXPECT_EQ(first.DoorPath(), fallback + "/Aurelo_is_running.sock");
        EXPECT_EQ(second.Acquire(), SingleInstance::Result::AlreadyRuns);
        struct stat st { };
        EXPECT_NE(::stat((planted + ".target").c_str(), &st), 0) << "the link's target was created";
    }

    // A runtime folder the user may only read.
    EXPECT_TRUE(AsOrdinaryUser([] {
        char readOnly[] = "/tmp/aurelo-readonly-XXXXXX";
        char fallback[] = "/tmp/aurelo-private-XXXXXX";
        if (::mkdtemp(readOnly) == nullptr || ::mkdtemp(fallback) == nullptr || ::chmod(readOnly, 0500) != 0)
            return false;
        bool ok;
        {
            SingleInstance first(readOnly, fallback);
            SingleInstance second(readOnly, fallback);
            ok = first.Acquire() == SingleInstance::Result::Acquired &&
                first.Path() == std::string(fallback) + "/Aurelo_is_running.lock" &&
                second.Acquire() == SingleInstance::Result::AlreadyRuns;
        }
        ::unlink((std::string(fallback) + "/Aurelo_is_running.lock").c_str());
        ::rmdir(fallback);
        ::rmdir(readOnly);
        return ok;
    }));
}

class EnvironmentGuard {
public:
    // Notes the current value of each named variable and puts it back on destruction, so a test
    // can change the environment without affecting later tests in the process. Only the pointers
    // to the names are kept, so they must outlive the guard; string literals do.
    explicit EnvironmentGuard(std::vector<const char*> names)
        : names_(std::move(names))
    {
        for (const char* n : names_) {
            const char* v = std::getenv(n);
            // The value is copied because the memory getenv points to may change with a later
            // setenv. An unset variable becomes nullopt, which keeps it apart from one set to an
            // empty text.
            saved_.push_back(v ? std::optional<std::string>(v) : std::nullopt);
        }
    }
    ~EnvironmentGuard()
    {
        // saved_[i] belongs to names_[i], since the constructor filled both in the same order. A
        // variable that was unset is removed again, not set to empty.
        for (std::size_t i = 0; i < names_.size(); ++i) {
            if (saved_[i])
                ::setenv(names_[i], saved_[i]->c_str(), 1);
            else
                ::unsetenv(names_[i]);
        }
    }

private:
    std::vector<const char*> names_;
    std::vector<std::optional<std::string>> saved_;
};

// XDG_RUNTIME_DIR holds the lock only when it is the user's own as the
// desktop rules want it; a folder others may write into or own would let them
// hold the lock (no start) or answer the knock. Then the private folder.
TEST(SingleInstance, LockLivesInTheUsersOwnRuntimeFolder)
{
    EnvironmentGuard guard({"XDG_RUNTIME_DIR"});
    QTemporaryDir dir;
    // The private folder: this user's, closed to everyone else. One this
    // test made goes again at the end; one the user had stays.
    const std::string expected = "/tmp/runtime-" + std::to_string(::geteuid());
    const bool existed = ::access(expected.c_str(), F_OK) == 0;
    const std::string fallback = SingleInstance::PrivateFolder();
    ASSERT_FALSE(fallback.empty());
    EXPECT_EQ(fallback, expected);
    struct stat st { };
    ASSERT_EQ(::lstat(fallback.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_mode & 0077, 0u);

    struct Case {
        const char* what;
        mode_t mode;
        bool otherOwner;
        bool trusted;
    };
    const Case cases[] = {
        {"own, 0700", 0700, false, true},
        {"shared, 1777", 01777, false, false},
        {"open to the group, 0770", 0770, false, false},
        {"readable by all, 0755", 0755, false, false},
        {"someone else's, 0700", 0700, true, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = dir.filePath(QString::number(++n)).toStdString();
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
        if (c.otherOwner) {
            // Only root can give a folder away.
            if (::geteuid() != 0) {
                std::printf("skipped: %s (needs root)\n", c.what);
                continue;
            }
            ASSERT_EQ(::chown(folder.c_str(), 65534, static_cast<gid_t>(-1)), 0) << std::strerror(errno);
        }
        ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
        EXPECT_EQ(SingleInstance::RuntimeFolder(), c.trusted ? folder : fallback);
        EXPECT_EQ(SingleInstance().Path(), (c.trusted ? folder : fallback) + "/Aurelo_is_running.lock");
    }
    for (const char* odd : {"", "relative/folder", "/nonexistent/aurelo-runtime"}) {
        ::setenv("XDG_RUNTIME_DIR", odd, 1);
        EXPECT_EQ(SingleInstance::RuntimeFolder(), fallback) << odd;
    }
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(SingleInstance::RuntimeFolder(), fallback);
    if (!existed)
        ::rmdir(expected.c_str());
}

// Callers that say nothing are hung up on within about a second, only a few
// are heard at a time, and a caller that finds no file left to be accepted
// with is hung up on while the door stays open: a second start still gets
// through afterwards.
TEST(SingleInstance, IdleCallersAndAFullFileTableLeaveTheDoorOpen)
{
    QTemporaryDir dir;
    SingleInstance first(dir.path().toStdString(), dir.path().toStdString());
    SingleInstance second(dir.path().toStdString(), dir.path().toStdString());
    ASSERT_EQ(first.Acquire(), SingleInstance::Result::Acquired);
    int knocks = 0;
    FrontDoor door(first.DoorPath(), [&] { ++knocks; });
    ASSERT_TRUE(door.Listening());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, first.DoorPath().c_str(), sizeof address.sun_path - 1);
    const auto call = [&address] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    };
    const auto hungUp = [](int fd) {
        char c;
        return ::recv(fd, &c, 1, MSG_DONTWAIT) == 0;
    };

    std::vector<int> idle;
    for (int i = 0; i < 40; ++i) {
        const int fd = call();
        ASSERT_GE(fd, 0) << "call " << i << ": " << std::strerror(errno);
        idle.push_back(fd);
        QCoreApplication::processEvents();
    }
    QTest::qWait(100);
    EXPECT_LE(door.Callers(), FrontDoor::kMaxCallers);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return std::all_of(idle.begin(), idle.end(), [&](int fd) { return hungUp(fd); }); }, 3000))
        << "idle callers are still held";
    EXPECT_EQ(door.Callers(), 0);
    for (int fd : idle)
        ::close(fd);

    // No file left for the door to accept a caller with.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    std::vector<int> fillers;
    {
        rlimit low = saved;
        low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 256);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            fillers.push_back(fd);
        ASSERT_EQ(errno, EMFILE);
        ASSERT_FALSE(fillers.empty());
        ::close(fillers.back());
        fillers.pop_back();
        const int caller = call();
        EXPECT_GE(caller, 0);
        // The door tries to accept it and has no file for it.
        EXPECT_TRUE(QTest::qWaitFor([&] { return caller >= 0 && hungUp(caller); }, 3000))
            << "a caller the door had no file for was left waiting";
        if (caller >= 0)
            ::close(caller);
        for (int fd : fillers)
            ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &saved);
    }
    EXPECT_TRUE(door.Listening());
    EXPECT_TRUE(second.AskRunningCopyToFront());
    EXPECT_TRUE(QTest::qWaitFor([&] { return knocks == 1; }, 3000)) << "the door closed after a failed accept";
}

// Qt's value options written "-name=value" (which the command line accepts)
// reach Qt as it reads them; nothing else changes.
TEST(CommandLine, QtValueOptionsWithAnEqualsSignReachQtAsItReadsThem)
{
    using Args = std::vector<std::string>;
    const std::vector<std::pair<Args, Args>> cases = {
        {{"aurelo", "-platform=offscreen"}, {"aurelo", "-platform", "offscreen"}},
        {{"aurelo", "--platform=xcb", "-style=Fusion"}, {"aurelo", "-platform", "xcb", "-style", "Fusion"}},
        {{"aurelo", "-stylesheet=/a=b.qss"}, {"aurelo", "-stylesheet", "/a=b.qss"}},
        {{"aurelo", "-platform", "xcb", "--reverse"}, {"aurelo", "-platform", "xcb", "--reverse"}},
        {{"aurelo", "-unknown=1", "-platformx=1"}, {"aurelo", "-unknown=1", "-platformx=1"}},
        {{"aurelo", "--", "-platform=xcb"}, {"aurelo", "--", "-platform=xcb"}},
        {{"-platform=xcb"}, {"-platform=xcb"}}, // the program's own name stays
    };
    for (const auto& [given, expected] : cases) {
        std::vector<const char*> argv;
        for (const std::string& a : given)
            argv.push_back(a.c_str());
        EXPECT_EQ(QtArguments(static_cast<int>(argv.size()), argv.data()), expected) << given.back();
    }
}

// ---------------------------------------------------------------- display check

TEST(Display, MissingDisplayIsReportedBeforeQtIsAsked)
{
    struct Case {
        const char* display;
        const char* wayland;
        const char* platform;
        bool refused;
    };
    const Case cases[] = {
        {nullptr, nullptr, nullptr, true},       {"", "", nullptr, true},
        {":0", nullptr, nullptr, false},         {nullptr, "wayland-0", nullptr, false},
        {nullptr, nullptr, "xcb", true},         {nullptr, nullptr, "wayland", true},
        {nullptr, nullptr, "offscreen", false},  {nullptr, "wayland-0", "xcb", true},
        {":0", nullptr, "wayland", true},        {":0", nullptr, "wayland;xcb", false},
        {nullptr, "wayland-0", "xcb:foo", true},
    };
    EnvironmentGuard guard({"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
    for (const Case& c : cases) {
        auto set = [](const char* name, const char* value) {
            if (value)
                ::setenv(name, value, 1);
            else
                ::unsetenv(name);
        };
        set("DISPLAY", c.display);
        set("WAYLAND_DISPLAY", c.wayland);
        set("QT_QPA_PLATFORM", c.platform);
        const std::string why = NoDisplayReason();
        EXPECT_EQ(!why.empty(), c.refused) << "DISPLAY=" << (c.display ? c.display : "(unset)")
                                           << " WAYLAND_DISPLAY=" << (c.wayland ? c.wayland : "(unset)")
                                           << " QT_QPA_PLATFORM=" << (c.platform ? c.platform : "(unset)");
        EXPECT_EQ(why.find('\n'), std::string::npos);
    }
}

// When Qt starts on no platform: a missing Wayland plugin is named with the
// package to install and the way around it; otherwise the display Qt tried.
TEST(Display, StartFailureNamesTheMissingPluginOrTheDisplay)
{
    struct Case {
        const char* platform;
        const char* wayland;
        const char* display;
        bool plugin;
        bool pluginNamed; // the line names the plugin, the package and the way around
        const char* display_named;
    };
    const Case cases[] = {
        {"", "wayland-1", "", false, true, "\"wayland-1\""},
        {"", "wayland-1", ":0", false, true, "\"wayland-1\""},
        {"wayland", "/run/user/1000/wayland-0", "", false, true, "\"/run/user/1000/wayland-0\""},
        {"wayland-egl", "wayland-1", "", false, true, "\"wayland-1\""},
        {"", "wayland-1", "", true, false, "cannot open the Wayland display \"wayland-1\""},
        {"", "", ":7", false, false, "cannot open the X display \":7\""},
        {"xcb", "wayland-1", ":7", false, false, "cannot open the X display \":7\""},
        // A platform Qt has no plugin for, not a display, is the reason.
        {"nonexistent", "wayland-1", ":7", false, false, "cannot start on the platform \"nonexistent\""},
        {"nonexistent;xcb", "", ":7", true, false, "cannot open the X display \":7\""},
    };
    for (const Case& c : cases) {
        const std::string line = StartFailureLine(c.platform, c.wayland, c.display, c.plugin);
        EXPECT_NE(line.find(c.display_named), std::string::npos) << line;
        for (const char* part : {"\"wayland\" is not installed", "qt6-wayland", "QT_QPA_PLATFORM=xcb"}) {
            EXPECT_EQ(line.find(part) != std::string::npos, c.pluginNamed) << line << " / " << part;
        }
        EXPECT_EQ(line.rfind("aurelo: ", 0), 0u) << line;
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    }
}

// ---------------------------------------------------------------- error display

// Records the message boxes as they open and closes each one.
class BoxWatcher : public QObject {
public:
    // Title, text and icon are copied out of the box, so the tests can compare them after the box
    // has closed.
    struct Box {
        QString title, text;
        QMessageBox::Icon icon;
    };
    std::vector<Box> boxes;

    BoxWatcher()
    {
        // A message box runs its own event loop, and timers keep firing in it. That is how this
        // object gets a turn while the code that opened the box is still waiting for an answer.
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { Poll(); });
        timer_.start();
    }

    // While a box is open, more work runs inside its event loop.
    std::function<void()> whileOpen;

private:
    void Poll()
    {
        // The cast gives null both when nothing modal is open and when the modal widget is not a
        // message box, so other dialogs are left alone.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr)
            return;
        boxes.push_back({box->windowTitle(), box->text(), box->icon()});
        if (whileOpen) {
            // The work is taken out and the member cleared before it runs, so it runs once even if
            // it spins an event loop in which Poll fires again. The explicit null is needed
            // because a moved-from std::function has an unspecified value.
            auto work = std::move(whileOpen);
            whileOpen = nullptr;
            work();
        }
        // Ending the box lets its nested loop return, and with it the code that showed the error.
        box->done(QMessageBox::Ok);
    }
    QTimer timer_;
};

// An object whose event handler throws what it is given.
class Thrower : public QObject {
public:
    std::function<void()> raise;
    int handled = 0;

protected:
    bool event(QEvent* e) override
    {
        // Only the tests' own User events reach the throwing code; the rest get QObject's normal
        // handling.
        if (e->type() != QEvent::User)
            return QObject::event(e);
        // Counted before raise(), since the exception leaves this function there and nothing after
        // it would run.
        ++handled;
        raise();
        return true;
    }
};

TEST(ErrorDisplay, EscapedErrorIsShownCaptionedWithTheTitleAndTheProgramGoesOn)
{
    struct Case {
        const char* what;
        std::function<void()> raise;
        QString text;
    };
    const std::vector<Case> cases = {
        {"error value",
         [] {
             throw ErrorException(Error{ErrorCode::SettingsNotWritable, "/home/u/AURELO.INI", EACCES, {}});
         },
         QStringLiteral("/home/u/AURELO.INI に書き込めません (アクセスが許可されていません)")},
        {"standard error", [] { throw std::runtime_error("bad value"); }, QStringLiteral("bad value")},
        {"any other object", [] { throw 42; }, QString()},
    };
    App()->SetTitle(QStringLiteral("Aurelo"));
    for (const Case& c : cases) {
        BoxWatcher watcher;
        Thrower thrower;
        thrower.raise = c.raise;
        // The same handler fails again after its first error was shown.
        for (int round = 1; round <= 2; ++round) {
            QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
            EXPECT_TRUE(QTest::qWaitFor([&] { return int(watcher.boxes.size()) == round; }, 5000))
                << c.what << " round " << round;
            EXPECT_TRUE(QTest::qWaitFor([] { return QApplication::activeModalWidget() == nullptr; }, 5000));
        }
        EXPECT_EQ(thrower.handled, 2);
        for (const auto& box : watcher.boxes) {
            EXPECT_EQ(box.title, QStringLiteral("Aurelo")) << c.what;
            EXPECT_EQ(box.text, c.text) << c.what;
            EXPECT_EQ(box.icon, QMessageBox::Critical) << c.what;
        }
    }
}

// A handler that fails again while its error is on screen (a tick, say) must
// not open box upon box inside each box's own event loop.
TEST(ErrorDisplay, ErrorsWhileABoxIsOpenDoNotStackBoxes)
{
    BoxWatcher watcher;
    Thrower thrower;
    thrower.raise = [] { throw ErrorException(Error{ErrorCode::Other, {}, 0, "tick failed"}); };
    // The counter belongs to the application object and keeps what earlier tests added, so only
    // the difference is compared.
    const int before = App()->ExceptionsShown();
    watcher.whileOpen = [&thrower] {
        for (int i = 0; i < 3; ++i) {
            // sendEvent delivers at once and does not take ownership, so the event can live on the
            // stack. Each of the three errors is thrown and dealt with while the first box is
            // still open.
            QEvent again(QEvent::User);
            QCoreApplication::sendEvent(&thrower, &again);
        }
    };
    QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
    // One posted event opens the box and three are sent from inside it, which makes four.
    EXPECT_TRUE(QTest::qWaitFor([&] { return thrower.handled == 4; }, 5000));
    // The watcher looks every 10 ms, so this pause gives it several chances to find a box that was
    // wrongly opened for one of the later errors.
    QTest::qWait(100);
    EXPECT_EQ(watcher.boxes.size(), 1u);
    // Errors that get no box of their own still count: one box, four errors.
    EXPECT_EQ(App()->ExceptionsShown() - before, 4);
}

// ---------------------------------------------------------------- fonts, resources

TEST(Fonts, WindowFontNamesResolveToAnInstalledJapaneseFont)
{
    // The mapping has to be in place before the fonts below are resolved. The full-width and the
    // ASCII spelling of a name must lead to the same font, and the proportional names to the
    // proportional one.
    MapJapaneseFonts();
    struct Case {
        const char* requested;
        const char* expected;
    };
    const Case cases[] = {
        {"ＭＳ ゴシック", "IPAGothic"},
        {"MS Gothic", "IPAGothic"},
        {"ＭＳ Ｐゴシック", "IPAPGothic"},
        {"MS PGothic", "IPAPGothic"},
    };
    for (const Case& c : cases) {
        // QFontInfo tells which font was really matched, whereas QFont would just repeat the
        // requested name. The test therefore needs the IPA fonts on the machine.
        const QFontInfo info(QFont(QString::fromUtf8(c.requested)));
        EXPECT_EQ(info.family(), QString::fromUtf8(c.expected)) << c.requested;
    }
}

TEST(Resources, IconIsBuiltInAndIsTheApplicationsWindowIcon)
{
    const QImage icon(QStringLiteral(":/icons/aurelo.png"));
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(icon.size(), QSize(32, 32));
    EXPECT_FALSE(QApplication::windowIcon().isNull());
    EXPECT_GE(QApplication::windowIcon().availableSizes().size(), 3);
}

// ---------------------------------------------------------------- help

QString ResourceText(const QString& url)
{
    // QFile does not read qrc: addresses, so the path is put behind a colon:
    // "qrc:/help/sound.html" becomes ":/help/sound.html". A page that cannot be opened gives an
    // empty text, which fails the callers' checks.
    QFile file(QLatin1Char(':') + QUrl(url).path());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

TEST(Help, EveryContextHasItsOwnJapanesePageAndOthersOpenTheContents)
{
    // 5 is left out on purpose: it has no page of its own and is checked below among the numbers
    // that fall back to the contents.
    const int topics[] = {1, 2, 3, 4, 6, 7, 8, 9};
    QStringList pages;
    for (int context : topics) {
        const QString page = HelpPageFor(context);
        const QString text = ResourceText(page);
        EXPECT_GT(text.size(), 200) << "context " << context << ": " << page.toStdString();
        // The range covers hiragana and katakana. Kanji alone would prove little, since Chinese
        // text uses the same characters.
        EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("[\\x{3040}-\\x{30ff}]"))))
            << "context " << context << " has no Japanese text";
        EXPECT_FALSE(pages.contains(page)) << "context " << context << " shares a page";
        pages << page;
    }
    const QString contents = HelpPageFor(0);
    EXPECT_FALSE(pages.contains(contents));
    for (int other : {-1, 0, 5, 10, 1000})
        EXPECT_EQ(HelpPageFor(other), contents) << other;

    // The contents page leads to every topic.
    const QString index = ResourceText(contents);
    // The links are relative, so only the last part of the address is looked for:
    // "qrc:/help/sound.html" must appear as href="sound.html".
    for (const QString& page : pages)
        EXPECT_TRUE(index.contains(QStringLiteral("href=\"%1\"").arg(page.section('/', -1)))) << page.toStdString();
}

struct HelpFixture : ::testing::Test {
    void TearDown() override
    {
        // A test that stops at a failed assertion can leave a menu open, which would take the next
        // test's input. Popups can be nested, so closing goes on until none is active.
        while (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
        // The help window is shared by the whole process; destroying it gives each test a start
        // without a page or a history.
        DestroyHelpWindow();
    }
    static QString Shown()
    {
        // A missing or hidden window gives an empty text, so comparing with a page address also
        // checks that the help is visible.
        HelpWindow* w = CurrentHelpWindow();
        return w != nullptr && w->isVisible() ? w->Browser->source().toString() : QString();
    }
};

TEST_F(HelpFixture, ContentsAndContextOpenTheirPagesInOneWindow)
{
    ShowHelpContext(3);
    ASSERT_NE(CurrentHelpWindow(), nullptr);
    HelpWindow* window = CurrentHelpWindow();
    EXPECT_EQ(Shown(), QStringLiteral("qrc:/help/sound.html"));
    EXPECT_EQ(window->Browser->documentTitle(), QStringLiteral("サウンド設定"));

    ShowHelpContents();
    EXPECT_EQ(CurrentHelpWindow(), window);
    EXPECT_EQ(Shown(), QStringLiteral("qrc:/help/index.html"));
    // Going back reaches the sound page only if the contents were opened in the same browser, with
    // its history kept.
    window->BackButton->click();
    EXPECT_EQ(Shown(), QStringLiteral("qrc:/help/sound.html"));

    // Closing the help window does not end the program.
    EXPECT_FALSE(window->testAttribute(Qt::WA_QuitOnClose));
}

// The help opens in front of the window that asked for it, and goes with
// Escape or Ctrl+W as a document window does.
TEST_F(HelpFixture, OpensCentredOnTheAskerAndClosesFromTheKeyboard)
{
    QWidget asker;
    asker.setGeometry(150, 150, 400, 300);
    asker.show();
    asker.activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &asker; }, 5000));

    for (const QKeySequence& key : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        ShowHelpContext(1);
        HelpWindow* help = CurrentHelpWindow();
        ASSERT_NE(help, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == help; }, 5000));
        EXPECT_EQ(help->frameGeometry().center(), asker.frameGeometry().center())
            << key.toString().toStdString() << " help at " << help->frameGeometry().x() << ","
            << help->frameGeometry().y() << " " << help->frameGeometry().width() << "x"
            << help->frameGeometry().height();
        QTest::keySequence(help->Browser, key);
        EXPECT_FALSE(help->isVisible()) << key.toString().toStdString() << " left the help open";
        asker.activateWindow();
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &asker; }, 5000));
    }
}

// Asked from a dialog that stays above every window, the help goes beside it
// rather than over it, on the side where it covers the least of it.
TEST_F(HelpFixture, FromADialogOnTopItOpensBesideIt)
{
    QDialog dialog(nullptr, Qt::Dialog | Qt::WindowStaysOnTopHint);
    dialog.setGeometry(20, 60, 292, 180);
    dialog.show();
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &dialog; }, 5000));
    ShowHelpContext(4);
    HelpWindow* help = CurrentHelpWindow();
    ASSERT_NE(help, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(help));
    const QRect asker = dialog.frameGeometry();
    const QRect shown = help->frameGeometry();
    EXPECT_GT(shown.left(), asker.center().x()) << "beside the dialog, on its right, where there is more room";
    EXPECT_LT(shown.intersected(asker).width(), asker.width() / 2)
        << "help at " << shown.x() << "," << shown.y() << " " << shown.width() << "x" << shown.height();
    if (const QScreen* screen = dialog.screen()) {
        EXPECT_TRUE(screen->availableGeometry().contains(shown)) << "kept on the screen";
    }
    // It belongs to the dialog, which the window manager keeps it above.
    EXPECT_EQ(help->parentWidget(), &dialog);
    EXPECT_TRUE(help->isWindow());
    // Closing the dialog leaves its help open.
    dialog.hide();
    EXPECT_TRUE(help->isVisible());
}

// The about box is modal; help asked for from it must still take clicks,
// which the window system delivers only to windows the modal one allows.
TEST_F(HelpFixture, HelpOpenedFromAModalWindowTakesInput)
{
    QDialog modal;
    modal.setProperty("helpContext", 6);
    QString before, after;
    // The timer fires once modal.exec() below runs its loop, so the help is opened while the
    // dialog is already modal.
    QTimer::singleShot(0, &modal, [&] {
        ShowHelpContext(3);
        HelpWindow* help = CurrentHelpWindow();
        // The click needs a window that is really on screen. If it never gets there, both texts
        // stay empty and the comparisons at the end fail.
        if (help != nullptr && QTest::qWaitForWindowExposed(help)) {
            before = Shown();
            const QPoint at = help->ContentsButton->mapTo(help, help->ContentsButton->rect().center());
            // The click goes to the native window handle, so it passes through the stage where Qt
            // blocks input for windows behind a modal one. Sent straight to the button it would
            // skip that stage and prove nothing.
            QTest::mouseClick(help->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
            // A timeout shows in the comparison below.
            static_cast<void>(QTest::qWaitFor([&] { return Shown() != before; }, 2000));
            after = Shown();
        }
        // This runs whether or not the help appeared; otherwise exec() would not return and the
        // test would hang.
        modal.done(0);
    });
    modal.exec();
    EXPECT_EQ(before, HelpPageFor(3));
    EXPECT_EQ(after, HelpPageFor(0)) << "the click on the contents button was blocked";
}

// A main window with a menu and a dialog, tagged like the program's windows.
struct Windows {
    // The main window is the root of ownership: the other widgets and actions hang below it and go
    // when it is destroyed, so the plain pointers need no cleanup.
    QMainWindow main;
    QMenu* options = nullptr;
    QAction* sound = nullptr;
    QAction* exit = nullptr;
    QLineEdit* mainEdit = nullptr;
    QDialog* dialog = nullptr;
    QLineEdit* dialogEdit = nullptr;

    Windows()
    {
        main.setProperty("helpContext", 1);
        mainEdit = new QLineEdit(&main);
        main.setCentralWidget(mainEdit);
        options = new QMenu(QStringLiteral("設定(&O)"), &main);
        options->setProperty("helpContext", 2);
        sound = options->addAction(QStringLiteral("サウンド(&S)..."));
        sound->setProperty("helpContext", 3);
        // This item gets no helpContext, so that a test can see the lookup fall back to its menu's
        // 2.
        exit = options->addAction(QStringLiteral("終了(&X)"));
        dialog = new QDialog(&main);
        dialog->setProperty("helpContext", 4);
        auto* layout = new QVBoxLayout(dialog);
        // The extra widget puts the edit field two levels below the dialog. Neither of the two
        // carries a context, so the lookup has to climb past both to find 4.
        auto* inner = new QWidget(dialog);
        layout->addWidget(inner);
        dialogEdit = new QLineEdit(inner);
    }
};

// Window activation arrives as an event; the application's view of it lags.
bool Activate(QWidget* window)
{
    window->activateWindow();
    return QTest::qWaitFor([window] { return QApplication::activeWindow() == window; }, 5000);
}

TEST_F(HelpFixture, F1FollowsFocusedWindowAndHighlightedMenuItem)
{
    Windows w;
    w.main.show();
    ASSERT_TRUE(Activate(&w.main));
    w.mainEdit->setFocus();
    EXPECT_EQ(CurrentHelpContext(), 1);
    QTest::keyClick(w.mainEdit, Qt::Key_F1);
    EXPECT_EQ(Shown(), HelpPageFor(1));

    // A widget without a context of its own, deep in a dialog: the dialog's.
    w.dialog->show();
    ASSERT_TRUE(Activate(w.dialog));
    w.dialogEdit->setFocus();
    EXPECT_EQ(CurrentHelpContext(), 4);
    QTest::keyClick(w.dialogEdit, Qt::Key_F1);
    EXPECT_EQ(Shown(), HelpPageFor(4));
    // The dialog is hidden first so that the main window can become the active one again.
    w.dialog->hide();

    // An open menu: the highlighted item, or its menu when the item has none.
    ASSERT_TRUE(Activate(&w.main));
    // popup() returns at once, unlike exec(), so the test can go on while the menu is open.
    w.options->popup(w.main.mapToGlobal(QPoint(10, 10)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.options));
    w.options->setActiveAction(w.sound);
    EXPECT_EQ(CurrentHelpContext(), 3);
    w.options->setActiveAction(w.exit);
    EXPECT_EQ(CurrentHelpContext(), 2);
    // The highlight goes back to the item with its own context, so F1 must open page 3 and not the
    // menu's page 2.
    w.options->setActiveAction(w.sound);
    QTest::keyClick(w.options, Qt::Key_F1);
    EXPECT_EQ(Shown(), HelpPageFor(3));
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << "the menu stays open over the help";
}

} // namespace

// The program's own application object: its error display is under test.
const OffscreenApplication kApplication([](int& argc, char** argv) -> std::unique_ptr<QApplication> {
    // argc is passed on by reference because QApplication keeps that reference for its whole life;
    // a local copy would be gone too early.
    return std::make_unique<Application>(argc, argv);
});
