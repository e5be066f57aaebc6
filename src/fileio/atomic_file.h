#pragma once
// Replacing a file so that a crash or a failure never leaves half of it: the
// data goes to a temporary file in the target's folder, is synced, takes the
// target's name in one rename, and the folder is synced so the rename lasts.
//
// Temporary names are ".aurelo-" and six letters or digits (14 bytes), short
// enough that any name the file system takes can be saved. A temporary file
// is locked while it lives, so a sweep at start tells the leftovers of a
// killed run from the files of a run still writing.
#include "engine/error.h"

#include <ctime>
#include <string>
#include <string_view>

#include <sys/stat.h>

namespace fileio {

// Makes a rename or a new name in folder durable, so a power cut after it
// does not bring the old state back. A failure is not worth failing a save
// over: nothing is reported.
void SyncFolder(const std::string& folder);

// Whether a file name is one of our temporary files: only names no other
// program makes (also those of earlier versions, which named them after their
// target, where that target is a name of ours).
bool IsTemporaryName(std::string_view name);

// The file path names once every symbolic link on the way is followed, also
// when the last one names a file that is not there yet. False, with errno set
// (ELOOP for a loop), when the links cannot be followed.
bool FollowLinks(const std::string& path, std::string& target);

// How long a replacement waits for the disk.
enum class Durability {
    // The data is on the disk before the rename, and the rename before the
    // call returns.
    Synced,
    // On file systems that write a replacing file's data ahead of its rename
    // by themselves (ext4, btrfs; tmpfs has no disk) nothing is waited for:
    // the kernel writes both back within seconds, and a crash before that
    // brings back the old file whole, never a part of the new one. Elsewhere
    // as Synced. For a save that must not hold up a program's end.
    Ordered,
};

// A temporary file for one target, created empty (mode 0666 less the umask)
// and locked. Removed on destruction unless it was given its name.
class TempFile {
public:
    enum class Mode {
        // Commit() puts the file in place of the target: a symbolic link is
        // written through (the link stays), an existing file keeps its mode,
        // and one that may not be written, or is not a regular file, is refused.
        Replace,
        // Only LinkAs() names the file, and never over an existing one.
        NewFile,
    };

    // Throws ErrorException: FileNotWritable or NotARegularFile (the target)
    // when the target refuses; FolderNotUsable (the folder, errno) when the
    // folder takes no new file.
    explicit TempFile(const std::string& target, Mode mode = Mode::Replace);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    int Fd() const { return fd_; }
    const std::string& Path() const { return path_; }
    // The file that Commit() replaces: the target with its links followed.
    const std::string& Target() const { return target_; }
    // Writes all of data. Throws ErrorException (FileNotWritable, the target, errno).
    void Write(std::string_view data);
    // Syncs, and closes unless close is false (a library that owns the fd
    // closes it).
    void Sync(bool close = true);
    // Syncs and closes the file, and gives it the target's name, replacing a
    // file of that name. written, when given, is the new file's state on disk.
    void Commit(struct stat* written = nullptr, Durability durability = Durability::Synced);
    // After Sync(): gives the file the name path but never replaces an
    // existing file; false when that name is taken (the file stays for another try).
    bool LinkAs(const std::string& path);
    // Forgets the fd without closing it (a library it was handed to closes it).
    void ReleaseFd() { fd_ = -1; }

private:
    [[noreturn]] void Fail(int err);

    std::string target_;
    std::string path_;
    int fd_ = -1;
    bool keepMode_ = false;
    mode_t mode_ = 0;
    bool done_ = false;
};

// Puts data in place of path in one step (TempFile::Mode::Replace). Code None
// on success, and written (when given) is the new file's state on disk. On any
// failure the old file stays as it was.
Error ReplaceFile(const std::string& path, std::string_view data, struct stat* written = nullptr,
                  Durability durability = Durability::Synced);

// Removes our temporary files in folder that a killed run left behind: those
// last changed before `before` (the start of this run) and locked by nobody.
// Returns how many went.
int RemoveStaleTemporaries(const std::string& folder, std::time_t before);

} // namespace fileio
