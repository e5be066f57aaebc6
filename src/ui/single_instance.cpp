#include "ui/single_instance.h"

#include <QDeadlineTimer>
#include <QLocalSocket>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// What a second start says; anything else on the socket is ignored.
constexpr std::string_view kFrontRequest = "front\n";

// A folder of this user that nobody else may enter or change.
bool IsOwnFolder(const struct stat& st)
{
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 0077) == 0;
}

// Second starts that may wait to be accepted; more are refused by the system.
constexpr int kQueue = 64;

qint64 Now() { return QDeadlineTimer::current().deadline(); }

} // namespace

SingleInstance::SingleInstance(std::string folder, std::string fallback)
    : fallback_(std::move(fallback))
    , fallbackGiven_(!fallback_.empty())
{
    if (folder.empty())
        folder = RuntimeFolder();
    if (!folder.empty())
        path_ = folder + "/" + kSingleInstanceName + ".lock";
}

SingleInstance::~SingleInstance() { Release(); }

std::string SingleInstance::RuntimeFolder()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') {
        // The variable is the user's own: a link to their folder is followed.
        struct stat st { };
        if (::stat(runtime, &st) == 0 && IsOwnFolder(st) && ::access(runtime, W_OK | X_OK) == 0)
            return runtime;
    }
    return PrivateFolder();
}

std::string SingleInstance::PrivateFolder()
{
    // The same fallback the desktop libraries use. /tmp is shared, so the
    // folder must be ours and closed to others, or someone else could hold the
    // lock and keep the program from starting.
    const std::string folder = "/tmp/runtime-" + std::to_string(::geteuid());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    struct stat st { };
    return ::lstat(folder.c_str(), &st) == 0 && IsOwnFolder(st) ? folder : std::string();
}

SingleInstance::Result SingleInstance::Lock(const std::string& path, int& fd)
{
    // Never follow a link, never wait on a pipe: the lock file is only ever a
    // plain file of ours.
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0)
        return Result::Unavailable;
    struct stat st { };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        fd = -1;
        return Result::Unavailable;
    }
    int rc;
    do
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int err = errno;
        ::close(fd);
        fd = -1;
        return err == EWOULDBLOCK ? Result::AlreadyRuns : Result::Unavailable;
    }
    return Result::Acquired;
}

SingleInstance::Result SingleInstance::Acquire()
{
    if (fd_ >= 0)
        return Result::Acquired;
    if (path_.empty())
        return Result::Unavailable;
    const Result first = Lock(path_, fd_);
    if (first != Result::Unavailable)
        return first;
    // A lock that cannot be used is no reason to run unguarded: every copy
    // that meets the same unusable file meets it here and moves on to the
    // same private folder.
    const std::string folder = fallbackGiven_ ? fallback_ : PrivateFolder();
    if (folder.empty())
        return Result::Unavailable;
    const std::string path = folder + "/" + kSingleInstanceName + ".lock";
    if (path == path_)
        return Result::Unavailable;
    const Result second = Lock(path, fd_);
    if (second != Result::Unavailable)
        path_ = path;
    return second;
}

void SingleInstance::Release()
{
    // The file stays: removing it would let a third copy lock a fresh file
    // while a second one still holds the old, unlinked one.
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

std::string SingleInstance::DoorPath() const
{
    if (path_.empty())
        return {};
    return path_.substr(0, path_.size() - std::string_view(".lock").size()) + ".sock";
}

bool SingleInstance::AskRunningCopyToFront() const
{
    const std::string door = DoorPath();
    if (door.empty())
        return false;
    // Blocking calls: there is no event loop yet, and none will be made.
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(door), QIODevice::WriteOnly);
    if (!socket.waitForConnected(1000))
        return false;
    socket.write(kFrontRequest.data(), static_cast<qint64>(kFrontRequest.size()));
    const bool sent = socket.waitForBytesWritten(1000);
    socket.disconnectFromServer();
    return sent;
}

FrontDoor::FrontDoor(const std::string& path, std::function<void()> onKnock, QObject* parent)
    : QObject(parent)
    , path_(path)
    , onKnock_(std::move(onKnock))
{
    sockaddr_un address{};
    if (path.empty() || path.size() >= sizeof address.sun_path)
        return;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    // A socket of our own, not Qt's local server: that one closes for good at
    // the first accept that fails, and takes the socket file with it.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    // Whoever holds the lock owns the door: a socket left there is a dead
    // copy's (a crash leaves it behind).
    ::unlink(path.c_str());
    struct stat st { };
    // Only the user may knock (the folder is closed to others as well).
    const mode_t mask = ::umask(0077);
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::umask(mask);
    if (!bound || ::listen(fd, kQueue) != 0 || ::lstat(path.c_str(), &st) != 0) {
        ::close(fd);
        return;
    }
    listen_ = fd;
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    spare_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    listening_ = new QSocketNotifier(listen_, QSocketNotifier::Read, this);
    connect(listening_, &QSocketNotifier::activated, this, &FrontDoor::Accept);
    idle_ = new QTimer(this);
    idle_->setInterval(kIdleMs / 4);
    connect(idle_, &QTimer::timeout, this, &FrontDoor::HangUpIdle);
    // Without a spare file, a caller that cannot be accepted waits in the
    // queue; the door looks again a little later instead of spinning.
    retry_ = new QTimer(this);
    retry_->setSingleShot(true);
    retry_->setInterval(100);
    connect(retry_, &QTimer::timeout, this, [this] {
        if (spare_ < 0)
            spare_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        listening_->setEnabled(true);
        Accept();
    });
}

FrontDoor::~FrontDoor()
{
    while (!callers_.empty())
        HangUp(callers_.size() - 1);
    if (listen_ < 0)
        return;
    delete listening_;
    ::close(listen_);
    if (spare_ >= 0)
        ::close(spare_);
    // The socket file goes with the listening copy, unless it is no longer ours.
    struct stat st { };
    if (::lstat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_)
        ::unlink(path_.c_str());
}

void FrontDoor::Accept()
{
    // A queue's worth at a time: callers that keep coming do not hold the
    // window's thread (the notifier wakes the door again for the rest).
    for (int taken = 0; taken < kQueue; ++taken) {
        const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            if (static_cast<int>(callers_.size()) >= kMaxCallers) {
                ::close(fd);
                continue;
            }
            Caller caller;
            caller.fd = fd;
            caller.deadline = Now() + kIdleMs;
            caller.notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
            connect(caller.notifier, &QSocketNotifier::activated, this, [this, fd] { Hear(fd); });
            callers_.push_back(std::move(caller));
            if (!idle_->isActive())
                idle_->start();
            continue;
        }
        int err = errno;
        if (err == EINTR || err == ECONNABORTED || err == EPROTO)
            continue;
        if ((err == EMFILE || err == ENFILE) && spare_ >= 0) {
            // No file left for the caller: the spare one makes room to take it
            // off the queue and hang up, so it is told at once, and the
            // queue does not keep waking the door.
            ::close(spare_);
            spare_ = -1;
            const int dropped = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            err = errno;
            if (dropped >= 0)
                ::close(dropped);
            spare_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (dropped >= 0)
                continue;
        }
        if (err != EAGAIN && err != EWOULDBLOCK) {
            listening_->setEnabled(false);
            retry_->start();
        }
        return;
    }
}

void FrontDoor::Hear(int fd)
{
    const auto it = std::find_if(callers_.begin(), callers_.end(), [fd](const Caller& c) { return c.fd == fd; });
    if (it == callers_.end())
        return;
    const std::size_t index = static_cast<std::size_t>(it - callers_.begin());
    char buffer[64];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return;
    if (n <= 0) {
        HangUp(index);
        return;
    }
    std::string& heard = callers_[index].heard;
    heard.append(buffer, static_cast<std::size_t>(n));
    const auto end = heard.find('\n');
    // A line longer than any request is no request.
    if (end == std::string::npos && heard.size() <= 64)
        return;
    const bool knock = end != std::string::npos && std::string_view(heard).substr(0, end + 1) == kFrontRequest;
    HangUp(index);
    if (knock && onKnock_)
        onKnock_();
}

void FrontDoor::HangUp(std::size_t index)
{
    Caller& caller = callers_[index];
    // Perhaps inside its own signal: it goes once that is over.
    caller.notifier->setEnabled(false);
    caller.notifier->deleteLater();
    ::close(caller.fd);
    callers_.erase(callers_.begin() + static_cast<std::ptrdiff_t>(index));
    if (callers_.empty() && idle_)
        idle_->stop();
}

void FrontDoor::HangUpIdle()
{
    const qint64 now = Now();
    for (std::size_t i = callers_.size(); i-- > 0;) {
        if (callers_[i].deadline <= now)
            HangUp(i);
    }
    // A caller hung up on makes room for one waiting in the queue.
    if (listening_ && listening_->isEnabled())
        Accept();
}

void BringToFront(QWidget& window)
{
    if (window.isMinimized())
        window.setWindowState((window.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window.show();
    window.raise();
    window.activateWindow();
}
