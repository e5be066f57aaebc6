#include "capture/files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace capture {

namespace {

std::string ErrnoText(int err) { return std::strerror(err); }

std::string FolderOf(const std::string& path)
{
    const std::filesystem::path p(path);
    const std::filesystem::path parent = p.parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

// Makes the rename itself durable, so a power cut after the save does not
// bring the old name back. Failure here is not worth failing the save over.
void SyncFolder(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

CaptureError::CaptureError(const std::string& path, const std::string& reason)
    : std::runtime_error(path + ": " + reason)
    , path_(path)
{
}

TempFile::TempFile(const std::string& target)
    : target_(target)
{
    const std::string folder = FolderOf(target);
    const std::string base = std::filesystem::path(target).filename().string();
    std::random_device seed;
    std::mt19937 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
        path_ = folder + "/." + base + "." + suffix + ".tmp";
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ >= 0)
            return;
        if (errno != EEXIST) {
            const int err = errno;
            path_.clear();
            throw CaptureError(target_, ErrnoText(err));
        }
    }
    path_.clear();
    throw CaptureError(target_, "no free temporary name");
}

TempFile::~TempFile()
{
    if (fd_ >= 0)
        ::close(fd_);
    if (!done_ && !path_.empty())
        ::unlink(path_.c_str());
}

void TempFile::Fail(const std::string& reason)
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    if (!path_.empty())
        ::unlink(path_.c_str());
    done_ = true;
    throw CaptureError(target_, reason);
}

void TempFile::Write(std::string_view data)
{
    while (!data.empty()) {
        const ssize_t n = ::write(fd_, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            Fail(ErrnoText(errno));
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

void TempFile::Sync(bool close)
{
    if (fd_ < 0)
        return;
    if (::fsync(fd_) != 0)
        Fail(ErrnoText(errno));
    if (close) {
        // A delayed write error (a full disk on some file systems) shows up here.
        const int rc = ::close(fd_);
        fd_ = -1;
        if (rc != 0 && errno != EINTR)
            Fail(ErrnoText(errno));
    }
}

void TempFile::Commit()
{
    Sync();
    if (::rename(path_.c_str(), target_.c_str()) != 0)
        Fail(ErrnoText(errno));
    done_ = true;
    SyncFolder(FolderOf(target_));
}

bool TempFile::LinkAs(const std::string& path)
{
    // link() fails with EEXIST instead of replacing, on every file system that
    // has hard links; the temporary name is dropped afterwards.
    if (::link(path_.c_str(), path.c_str()) != 0) {
        if (errno == EEXIST)
            return false;
        if (errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS) {
            // No hard links here (a FAT stick): a check and a rename; only one
            // copy of the program writes takes, so nobody else takes the name between.
            struct stat st;
            if (::lstat(path.c_str(), &st) == 0)
                return false;
            if (::rename(path_.c_str(), path.c_str()) == 0) {
                done_ = true;
                SyncFolder(FolderOf(path));
                return true;
            }
        }
        const int err = errno;
        target_ = path;
        Fail(ErrnoText(err));
    }
    ::unlink(path_.c_str());
    done_ = true;
    SyncFolder(FolderOf(path));
    return true;
}

void WriteFileAtomically(const std::string& path, std::string_view data)
{
    TempFile file(path);
    file.Write(data);
    file.Commit();
}

std::string TakeName(std::int64_t wallClockSeconds)
{
    const std::time_t t = static_cast<std::time_t>(wallClockSeconds);
    std::tm local{};
    localtime_r(&t, &local);
    char text[40];
    std::strftime(text, sizeof text, "Aurelo-%Y%m%d-%H%M%S", &local);
    return text;
}

std::string WriteNewFile(const std::string& folder, const std::string& name, const std::string& extension,
                         std::string_view data)
{
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const std::string first = folder + "/" + name + extension;
    if (ec)
        throw CaptureError(first, ec.message());
    TempFile file(first);
    file.Write(data);
    file.Sync();
    for (int n = 1; n < 10000; ++n) {
        const std::string path = n == 1 ? first : folder + "/" + name + "-" + std::to_string(n) + extension;
        if (file.LinkAs(path))
            return path;
    }
    throw CaptureError(first, "no free file name");
}

} // namespace capture
