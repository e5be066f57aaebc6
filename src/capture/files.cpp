/*
 * Builds the takes' file operations on TempFile, which holds the data until it is committed or
 * linked under its final name. Replacing a file goes through Commit; creating one goes through
 * LinkAs, trying further names while it returns false.
 */
#include "capture/files.h"

#include <cerrno>
#include <ctime>
#include <filesystem>

#include <sys/stat.h>

namespace capture {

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

void MakeFolder(const std::string& folder)
{
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (!ec)
        return;
    // A link whose target is gone reads as "exists" to mkdir: say what it is.
    for (std::filesystem::path p(folder); !p.empty() && p != p.root_path(); p = p.parent_path()) {
        struct stat st { };
        // lstat sees the link itself and stat its target, so success followed by ENOENT means a
        // dangling link. The order matters: the second call overwrites st and sets errno.
        if (::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && ::stat(p.c_str(), &st) != 0 && errno == ENOENT) {
            std::error_code linkError;
            const auto target = std::filesystem::read_symlink(p, linkError);
            throw ErrorException(Error{ErrorCode::DanglingLink, p.string(), ENOENT, linkError ? "" : target.string()});
        }
    }
    throw ErrorException(Error{ErrorCode::FolderNotUsable, folder, ec.value(), {}});
}

std::string WriteNewFile(const std::string& folder, const std::string& name, const std::string& extension,
                         std::string_view data)
{
    MakeFolder(folder);
    const std::string first = folder + "/" + name + extension;
    TempFile file(first, TempFile::Mode::NewFile);
    file.Write(data);
    // Synced before it gets its name, so a visible take already has its data on disk.
    file.Sync();
    // Tries name, then name-2 up to name-9999; the data is written once however many are taken.
    for (int n = 1; n < 10000; ++n) {
        const std::string path = n == 1 ? first : folder + "/" + name + "-" + std::to_string(n) + extension;
        if (file.LinkAs(path))
            return path;
    }
    throw ErrorException(Error{ErrorCode::NoFreeName, first, 0, {}});
}

} // namespace capture
