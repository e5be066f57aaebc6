#include "ui/single_instance.h"

#include <QByteArray>
#include <QLocalServer>
#include <QLocalSocket>
#include <QString>
#include <QWidget>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What a second start says; anything else on the socket is ignored.
constexpr char kFrontRequest[] = "front\n";

bool IsOwnFolder(const std::string& path)
{
    struct stat st { };
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
        (st.st_mode & 0077) == 0;
}

} // namespace

SingleInstance::SingleInstance(std::string folder)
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
        struct stat st { };
        if (::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode))
            return runtime;
    }
    // The same fallback the desktop libraries use. /tmp is shared, so the
    // folder must be ours and closed to others, or someone else could hold the
    // lock and keep the program from starting.
    const std::string fallback = "/tmp/runtime-" + std::to_string(::geteuid());
    if (::mkdir(fallback.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    return IsOwnFolder(fallback) ? fallback : std::string();
}

SingleInstance::Result SingleInstance::Acquire()
{
    if (fd_ >= 0)
        return Result::Acquired;
    if (path_.empty())
        return Result::Unavailable;
    // Never follow a link: the lock file is only ever a plain file of ours.
    const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return Result::Unavailable;
    int rc;
    do
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int err = errno;
        ::close(fd);
        return err == EWOULDBLOCK ? Result::AlreadyRuns : Result::Unavailable;
    }
    fd_ = fd;
    return Result::Acquired;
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
    socket.write(kFrontRequest, sizeof kFrontRequest - 1);
    const bool sent = socket.waitForBytesWritten(1000);
    socket.disconnectFromServer();
    return sent;
}

FrontDoor::FrontDoor(const std::string& path, std::function<void()> onKnock, QObject* parent)
    : QObject(parent)
    , server_(new QLocalServer(this))
    , onKnock_(std::move(onKnock))
{
    if (path.empty())
        return;
    // The socket lies in the user's own runtime folder; only they may knock.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    // Whoever holds the lock owns the door: a socket left there is a dead
    // copy's (a crash leaves it behind).
    QLocalServer::removeServer(QString::fromStdString(path));
    if (!server_->listen(QString::fromStdString(path)))
        return;
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (!socket->canReadLine()) {
                    // A line longer than any request is no request.
                    if (socket->bytesAvailable() > 64)
                        socket->abort();
                    return;
                }
                const QByteArray line = socket->readLine();
                socket->disconnectFromServer();
                if (line == kFrontRequest && onKnock_)
                    onKnock_();
            });
        }
    });
}

FrontDoor::~FrontDoor()
{
    // The socket file goes with the listening copy.
    server_->close();
}

bool FrontDoor::Listening() const { return server_->isListening(); }

void BringToFront(QWidget& window)
{
    if (window.isMinimized())
        window.setWindowState((window.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window.show();
    window.raise();
    window.activateWindow();
}
