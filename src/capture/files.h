#pragma once
// Writing files so that a crash or a failure never leaves half a file: the data
// goes to a temporary file in the target's folder, is synced, and only then
// takes the target's name.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace capture {

// A write that failed; the message names the file.
class CaptureError : public std::runtime_error {
public:
    CaptureError(const std::string& path, const std::string& reason);
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// A temporary file beside `target`, created empty (mode 0666 less the umask).
// Removed on destruction unless committed.
class TempFile {
public:
    explicit TempFile(const std::string& target);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    int Fd() const { return fd_; }
    const std::string& Path() const { return path_; }
    const std::string& Target() const { return target_; }
    // Writes all of data; throws CaptureError naming the target.
    void Write(std::string_view data);
    // Syncs and closes the file, and gives it the target's name, replacing a
    // file of that name.
    void Commit();
    // After Sync: gives the file the name `path` but never replaces an existing
    // file; false when that name is taken (the temporary file stays for another try).
    bool LinkAs(const std::string& path);
    // Syncs and closes without renaming (for writers that close the fd themselves,
    // pass false to skip the close).
    void Sync(bool close = true);
    // Forgets the fd without closing it (the caller has handed it to a library
    // that closes it).
    void ReleaseFd() { fd_ = -1; }

private:
    [[noreturn]] void Fail(const std::string& reason);

    std::string target_;
    std::string path_;
    int fd_ = -1;
    bool done_ = false;
};

// Writes data to path atomically, replacing an existing file.
void WriteFileAtomically(const std::string& path, std::string_view data);

// "Aurelo-YYYYMMDD-HHMMSS" from a wall-clock time, in local time.
std::string TakeName(std::int64_t wallClockSeconds);

// Writes data as folder/<name>.mid, or <name>-2.mid, <name>-3.mid ... when that
// is taken; never replaces a file. Makes the folder when missing. Returns the path.
std::string WriteNewFile(const std::string& folder, const std::string& name, const std::string& extension,
                         std::string_view data);

} // namespace capture
