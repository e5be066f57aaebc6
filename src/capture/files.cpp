/*
 * Works out where takes are kept, names them by local start time and puts their bytes on disk. The
 * lookup is a chain: home folder, user-dirs file, music folder, then the takes' own subfolder,
 * with a fallback where a step yields nothing usable. Both writers go through TempFile, one to
 * replace its target, the other to claim the first free numbered name. Nothing is cached, so each
 * call reads the environment and the disk again.
 */
#include "capture/files.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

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
    // Local time repeats an hour when clocks go back, so two takes can get the same name; the
    // numbering in WriteNewFile keeps them apart.
    localtime_r(&t, &local);
    char text[40];
    std::strftime(text, sizeof text, "Aurelo-%Y%m%d-%H%M%S", &local);
    return text;
}

namespace {

bool Absolute(const char* path) { return path != nullptr && path[0] == '/'; }

std::string HomeFolder(const GetEnv& getenv)
{
    // An unset, empty or relative HOME is passed over, since Absolute accepts null and wants a
    // leading slash.
    if (const char* home = getenv("HOME"); Absolute(home))
        return home;
    // No usable HOME: the account's own, as the shell would have set it.
    if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && Absolute(pw->pw_dir))
        return pw->pw_dir;
    return "/";
}

// The value of key in a user-dirs.dirs file: KEY="value", with \ escapes.
bool UserDir(const std::string& file, const std::string& key, std::string& value)
{
    std::ifstream in(file, std::ios::binary);
    std::string line;
    bool found = false;
    while (std::getline(in, line)) {
        const auto first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#' || line.compare(first, key.size(), key) != 0)
            continue;
        std::size_t at = first + key.size();
        // The key matched only as a prefix so far; requiring = right after it rejects a longer key
        // such as XDG_MUSIC_DIR_OLD.
        if (at >= line.size() || line[at] != '=' || at + 1 >= line.size() || line[at + 1] != '"')
            continue;
        std::string text;
        bool closed = false;
        for (at += 2; at < line.size(); ++at) {
            if (line[at] == '\\' && at + 1 < line.size()) {
                // The escaped character is taken as it is, so \" adds a quote to the value instead
                // of closing it.
                text += line[++at];
            } else if (line[at] == '"') {
                closed = true;
                break;
            } else {
                text += line[at];
            }
        }
        // A line without its closing quote is dropped, and a value found earlier stands.
        if (closed) {
            value = text; // the last one counts, as when the file is sourced
            found = true;
        }
    }
    return found;
}

} // namespace

std::string MusicFolder(const GetEnv& getenv)
{
    const std::string home = HomeFolder(getenv);
    const char* config = getenv("XDG_CONFIG_HOME");
    const std::string dirs = (Absolute(config) ? std::string(config) : home + "/.config") + "/user-dirs.dirs";
    std::string value;
    if (UserDir(dirs, "XDG_MUSIC_DIR", value)) {
        // With a home of /home/user, $HOME/Songs becomes /home/user/Songs. $HOMEwork is not
        // expanded and, having no leading slash, ends at the default below.
        if (value.compare(0, 5, "$HOME") == 0 && (value.size() == 5 || value[5] == '/'))
            return home + value.substr(5);
        if (!value.empty() && value[0] == '/')
            return value;
    }
    return home + "/Music";
}

std::string TakesFolder(const GetEnv& getenv)
{
    std::string music = MusicFolder(getenv);
    // Trailing slashes go so that the join gives one separator; a bare / is kept here and turned
    // into an empty prefix below, giving /Aurelo.
    while (music.size() > 1 && music.back() == '/')
        music.pop_back();
    return (music == "/" ? std::string() : music) + "/Aurelo";
}

std::string TakesFolder()
{
    return TakesFolder([](const char* name) -> const char* { return std::getenv(name); });
}

void MakeFolder(const std::string& folder)
{
    std::error_code ec;
    // An existing folder makes this return false without an error, so success is judged by ec
    // alone.
    std::filesystem::create_directories(folder, ec);
    if (!ec)
        return;
    // A link whose target is gone reads as "exists" to mkdir: say what it is.
    for (std::filesystem::path p(folder); !p.empty() && p != p.root_path(); p = p.parent_path()) {
        struct stat st { };
        // lstat looks at the link itself and stat at its target: a link that exists while its
        // target gives ENOENT is dangling. The walk goes up through the parents because the broken
        // link may be higher in the path.
        if (::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && ::stat(p.c_str(), &st) != 0 && errno == ENOENT) {
            std::error_code linkError;
            const auto target = std::filesystem::read_symlink(p, linkError);
            throw ErrorException(Error{ErrorCode::DanglingLink, p.string(), ENOENT, linkError ? "" : target.string()});
        }
    }
    throw ErrorException(Error{ErrorCode::FolderNotUsable, folder, ec.value(), {}});
}

std::string NumberedName(const std::string& name, int n, const std::string& extension)
{
    return n == 1 ? name + extension : name + "-" + std::to_string(n) + extension;
}

std::string WriteNewFile(const std::string& folder, const std::string& name, const std::string& extension,
                         std::string_view data)
{
    MakeFolder(folder);
    const std::string first = folder + "/" + name + extension;
    // The data is written and synced once, before any final name is tried, so a name never points
    // to half a take. When LinkAs returns false, the same temporary file is offered under the next
    // name.
    TempFile file(first, TempFile::Mode::NewFile);
    file.Write(data);
    file.Sync();
    // FindSameTake in the journal code walks the names in this same order and stops at the first
    // gap, so the two loops must stay in step.
    for (int n = 1; n < 10000; ++n) {
        const std::string path = folder + "/" + NumberedName(name, n, extension);
        if (file.LinkAs(path))
            return path;
    }
    throw ErrorException(Error{ErrorCode::NoFreeName, first, 0, {}});
}

} // namespace capture
