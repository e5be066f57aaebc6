#pragma once
// Makes a folder refuse new files, or a file refuse writes, for as long as the
// object lives, also for root, whom permission bits do not stop: root gets the
// immutable flag instead (ext4, xfs, btrfs), everyone else read-only bits.
#include <string>
#include <utility>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

class ReadOnly {
public:
    explicit ReadOnly(std::string path)
        : path_(std::move(path))
    {
        struct stat st { };
        if (::stat(path_.c_str(), &st) != 0)
            return;
        mode_ = st.st_mode & 07777;
        if (::geteuid() == 0)
            ok_ = SetImmutable(true);
        else
            ok_ = ::chmod(path_.c_str(), mode_ & ~0222u) == 0;
    }
    ~ReadOnly()
    {
        if (!ok_)
            return;
        if (::geteuid() == 0)
            SetImmutable(false);
        else
            ::chmod(path_.c_str(), mode_);
    }
    ReadOnly(const ReadOnly&) = delete;
    ReadOnly& operator=(const ReadOnly&) = delete;

    // False where the file system keeps no immutable flag.
    bool Ok() const { return ok_; }

private:
    bool SetImmutable(bool on)
    {
        const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return false;
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return done;
    }

    std::string path_;
    unsigned mode_ = 0;
    bool ok_ = false;
};
