#include "fileio/atomic_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace fileio {

namespace {

constexpr std::string_view kPrefix = ".aurelo-";
constexpr std::size_t kRandomLength = 6;

std::string FolderOf(const std::string& path)
{
    // A bare file name has no parent path, so it maps to the current folder.
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

bool AllOf(std::string_view text, std::string_view allowed)
{
    return !text.empty() && text.find_first_not_of(allowed) == std::string_view::npos;
}

} // namespace

namespace {

// ext4 (with its default auto_da_alloc) and btrfs put a file's data on the
// disk before a rename of it over another file is committed; tmpfs has no disk.
bool OrdersReplacements(int fd)
{
    struct statfs fs { };
    if (::fstatfs(fd, &fs) != 0)
        return false;
    constexpr unsigned long kExt4 = 0xEF53;
    constexpr unsigned long kBtrfs = 0x9123683E;
    constexpr unsigned long kTmpfs = 0x01021994;
    const auto type = static_cast<unsigned long>(fs.f_type);
    return type == kExt4 || type == kBtrfs || type == kTmpfs;
}

} // namespace

// Makes a rename or a new link in the folder durable. This is best effort: failures are ignored,
// as the file already has its final name by then.
void SyncFolder(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

namespace {

bool Digits(std::string_view text, std::size_t count) { return text.size() == count && AllOf(text, "0123456789"); }

// "Aurelo-YYYYMMDD-HHMMSS", perhaps "-<n>", and one of the extensions takes
// and their exports get: a name this program gives, with nobody else's file
// behind it.
bool IsTakeFileName(std::string_view name)
{
    constexpr std::string_view kTake = "Aurelo-";
    if (name.substr(0, kTake.size()) != kTake)
        return false;
    name.remove_prefix(kTake.size());
    if (name.size() < 15 || !Digits(name.substr(0, 8), 8) || name[8] != '-' || !Digits(name.substr(9, 6), 6))
        return false;
    name.remove_prefix(15);
    const auto dot = name.find('.');
    if (dot == std::string_view::npos)
        return false;
    const std::string_view count = name.substr(0, dot);
    if (!count.empty() && (count[0] != '-' || !AllOf(count.substr(1), "0123456789")))
        return false;
    const std::string_view extension = name.substr(dot);
    return extension == ".mid" || extension == ".wav" || extension == ".flac" || extension == ".ogg";
}

} // namespace

bool IsTemporaryName(std::string_view name)
{
    constexpr std::string_view kAlnum = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    if (name.size() == kPrefix.size() + kRandomLength && name.substr(0, kPrefix.size()) == kPrefix)
        return AllOf(name.substr(kPrefix.size()), kAlnum);
    // Earlier versions named them ".<target>.<8 hex digits>.tmp", a shape other
    // programs use as well: only those whose target is a name of ours (a take,
    // its export under the name offered, the settings file) are told apart.
    constexpr std::string_view kTmp = ".tmp";
    if (name.size() > 1 + 1 + 8 + kTmp.size() && name[0] == '.' && name.substr(name.size() - kTmp.size()) == kTmp) {
        const std::string_view rest = name.substr(1, name.size() - 1 - kTmp.size());
        if (rest[rest.size() - 9] != '.' || !AllOf(rest.substr(rest.size() - 8), "0123456789abcdef"))
            return false;
        const std::string_view target = rest.substr(0, rest.size() - 9);
        return target == "AURELO.INI" || IsTakeFileName(target);
    }
    // ... and "AURELO.INI.tmp<pid>_<count>" for the settings file.
    constexpr std::string_view kIni = "AURELO.INI.tmp";
    if (name.size() > kIni.size() && name.substr(0, kIni.size()) == kIni) {
        const std::string_view rest = name.substr(kIni.size());
        const auto underscore = rest.find('_');
        return underscore != 0 && underscore != std::string_view::npos && underscore + 1 < rest.size() &&
            AllOf(rest, "0123456789_") && rest.find('_', underscore + 1) == std::string_view::npos;
    }
    return false;
}

// Resolves links by hand because rename() would replace the link itself and leave the file it
// points to untouched. On failure the reason is in errno.
bool FollowLinks(const std::string& path, std::string& target)
{
    namespace fs = std::filesystem;
    fs::path p(path);
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st { };
        // A path that lstat cannot find also ends the walk with success, so a link to a missing
        // file yields the name at which to create it.
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            target = p.string();
            return true;
        }
        std::error_code ec;
        const fs::path next = fs::read_symlink(p, ec);
        if (ec) {
            errno = ec.value();
            return false;
        }
        // A relative link counts from the folder holding the link: /a/b/l pointing to ../c becomes
        // /a/b/../c.
        p = next.is_absolute() ? next : p.parent_path() / next;
    }
    // After 40 links the chain is taken for a loop.
    errno = ELOOP;
    return false;
}

TempFile::TempFile(const std::string& target, Mode mode)
    : target_(target)
{
    if (mode == Mode::Replace) {
        if (!FollowLinks(target, target_))
            throw ErrorException(Error{ErrorCode::FileNotWritable, target, errno, {}});
        struct stat st { };
        if (::stat(target_.c_str(), &st) == 0) {
            if (!S_ISREG(st.st_mode))
                throw ErrorException(Error{ErrorCode::NotARegularFile, target, S_ISDIR(st.st_mode) ? EISDIR : 0, {}});
            // A file made read-only stays as it is: a new file in its place
            // would get round its permissions.
            if (::access(target_.c_str(), W_OK) != 0)
                throw ErrorException(Error{ErrorCode::FileNotWritable, target, errno, {}});
            keepMode_ = true;
            mode_ = st.st_mode & 07777;
        }
    }
    const std::string folder = FolderOf(target_);
    constexpr char kAlnum[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device seed;
    std::mt19937 random(seed());
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlnum - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name(kPrefix);
        for (std::size_t i = 0; i < kRandomLength; ++i)
            name += kAlnum[pick(random)];
        path_ = folder + "/" + name;
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ >= 0) {
            ::flock(fd_, LOCK_EX);
            return;
        }
        if (errno != EEXIST)
            break;
    }
    const int err = errno;
    path_.clear();
    throw ErrorException(Error{ErrorCode::FolderNotUsable, folder, err, {}});
}

TempFile::~TempFile()
{
    if (fd_ >= 0)
        ::close(fd_);
    // Drops the file if it was abandoned before Commit, LinkAs or Fail finished with it.
    if (!done_ && !path_.empty())
        ::unlink(path_.c_str());
}

// Never returns. The error comes in as a value because close() and unlink() may overwrite errno,
// and done_ keeps the destructor from unlinking again.
void TempFile::Fail(int err)
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    if (!path_.empty())
        ::unlink(path_.c_str());
    done_ = true;
    throw ErrorException(Error{ErrorCode::FileNotWritable, target_, err, {}});
}

void TempFile::Write(std::string_view data)
{
    while (!data.empty()) {
        const ssize_t n = ::write(fd_, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            Fail(errno);
        }
        // write() may take only part of the data, so the loop goes on with the remainder.
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

void TempFile::Sync(bool close)
{
    // Once closed there is nothing left to sync, so a Commit after a closing Sync goes straight to
    // the rename.
    if (fd_ < 0)
        return;
    if (keepMode_ && ::fchmod(fd_, mode_) != 0)
        Fail(errno);
    keepMode_ = false;
    // The data must reach the disk before the rename; otherwise a crash could leave the final name
    // on an empty or partial file.
    if (::fsync(fd_) != 0)
        Fail(errno);
    if (close) {
        // A delayed write error (a full disk on some file systems) shows up here.
        const int rc = ::close(fd_);
        // Cleared before the check so that Fail does not close the same descriptor number twice.
        fd_ = -1;
        if (rc != 0 && errno != EINTR)
            Fail(errno);
    }
}

void TempFile::Commit(struct stat* written, Durability durability)
{
    const bool ordered = durability == Durability::Ordered && fd_ >= 0 && OrdersReplacements(fd_);
    if (ordered) {
        if (keepMode_ && ::fchmod(fd_, mode_) != 0)
            Fail(errno);
        keepMode_ = false;
        const int rc = ::close(fd_);
        fd_ = -1;
        if (rc != 0 && errno != EINTR)
            Fail(errno);
    } else {
        Sync();
    }
    if (::rename(path_.c_str(), target_.c_str()) != 0)
        Fail(errno);
    done_ = true;
    // After the rename, which counts as a change of the file's own state.
    if (written && ::stat(target_.c_str(), written) != 0)
        *written = {};
    if (!ordered)
        SyncFolder(FolderOf(target_));
}

// Returns false if the name is taken; the temporary file then stays, and the caller can try
// another name. It does not sync the data itself, so Sync has to come first where the contents
// must survive a crash.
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
        // Both a failed link and a failed fallback rename end here; target_ changes so that the
        // Error names the path asked for.
        target_ = path;
        Fail(err);
    }
    ::unlink(path_.c_str());
    done_ = true;
    SyncFolder(FolderOf(path));
    return true;
}

Error ReplaceFile(const std::string& path, std::string_view data, struct stat* written, Durability durability)
{
    try {
        TempFile file(path);
        file.Write(data);
        file.Commit(written, durability);
        return {};
    } catch (const ErrorException& e) {
        return e.error();
    }
}

// Returns the number of files removed, 0 if the folder cannot be opened. Only files modified
// strictly before the given time qualify, which also spares a new file in the moment between its
// creation and its lock.
int RemoveStaleTemporaries(const std::string& folder, std::time_t before)
{
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return 0;
    const int dfd = ::dirfd(dir);
    int removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (!IsTemporaryName(entry->d_name))
            continue;
        // O_NONBLOCK keeps a pipe with a matching name from stalling the open, and O_NOFOLLOW
        // refuses links.
        const int fd = ::openat(dfd, entry->d_name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st { };
        // Looked up again after locking: the name may meanwhile belong to another file, so device
        // and inode must match before it is unlinked.
        struct stat named { };
        // A writer holds its lock for as long as the file is its own: a
        // file that can be locked was left behind.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_mtime < before &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstatat(dfd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_dev == st.st_dev && named.st_ino == st.st_ino && ::unlinkat(dfd, entry->d_name, 0) == 0)
            ++removed;
        ::close(fd);
    }
    ::closedir(dir);
    return removed;
}

} // namespace fileio
