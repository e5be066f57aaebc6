#include "ui/single_instance.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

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
