#include "storage/profile_file.h"

#include "storage/exception.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kBom[] = "\xEF\xBB\xBF";
constexpr char kBlanks[] = " \t\r\v\f";

struct Line {
    std::string text; // without its line end
    std::string eol;  // "\n", "\r\n" or "" for a last line without one
};

struct Document {
    bool bom = false;
    std::vector<Line> lines;
    std::string newline = "\n"; // for lines we add: the file's own style
};

std::string Trim(const std::string& s)
{
    const auto first = s.find_first_not_of(kBlanks);
    if (first == std::string::npos)
        return {};
    const auto last = s.find_last_not_of(kBlanks);
    return s.substr(first, last - first + 1);
}

bool SameName(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z')
            x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

// "[name]" (blanks allowed around and inside the brackets) opens a section.
bool SectionName(const std::string& text, std::string& name)
{
    const auto first = text.find_first_not_of(kBlanks);
    if (first == std::string::npos || text[first] != '[')
        return false;
    const auto close = text.find(']', first + 1);
    name = Trim(text.substr(first + 1, close == std::string::npos ? std::string::npos
                                                                   : close - first - 1));
    return true;
}

// "key=value"; lines without '=' (comments among them) hold no key.
bool KeyName(const std::string& text, std::string& key)
{
    const auto eq = text.find('=');
    if (eq == std::string::npos)
        return false;
    key = Trim(text.substr(0, eq));
    return !key.empty() && key[0] != ';';
}

// The whole file, or false when there is none to read. Only a regular file is
// read, and without waiting: a pipe put in its place must not block us.
bool ReadWhole(const std::string& path, std::string& content, struct stat* info = nullptr)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    content.clear();
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return false;
        }
        if (n == 0)
            break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (info)
        *info = st;
    return true;
}

Document Parse(const std::string& content)
{
    Document doc;
    std::size_t pos = 0;
    if (content.compare(0, 3, kBom) == 0) {
        doc.bom = true;
        pos = 3;
    }
    bool styleSeen = false;
    while (pos < content.size()) {
        const auto nl = content.find('\n', pos);
        Line line;
        if (nl == std::string::npos) {
            line.text = content.substr(pos);
            pos = content.size();
        } else {
            std::size_t end = nl;
            if (end > pos && content[end - 1] == '\r') {
                --end;
                line.eol = "\r\n";
            } else {
                line.eol = "\n";
            }
            line.text = content.substr(pos, end - pos);
            pos = nl + 1;
            if (!styleSeen) {
                doc.newline = line.eol;
                styleSeen = true;
            }
        }
        doc.lines.push_back(std::move(line));
    }
    return doc;
}

std::string Serialise(const Document& doc)
{
    std::string out;
    if (doc.bom)
        out += kBom;
    for (const Line& line : doc.lines) {
        out += line.text;
        out += line.eol;
    }
    return out;
}

// Index of the first line of the first section called name, or npos; end is
// the index after its last line.
std::size_t FindSection(const Document& doc, const std::string& name, std::size_t& end)
{
    std::string found;
    for (std::size_t i = 0; i < doc.lines.size(); ++i) {
        if (SectionName(doc.lines[i].text, found) && SameName(found, name)) {
            end = i + 1;
            while (end < doc.lines.size() && !SectionName(doc.lines[end].text, found))
                ++end;
            return i;
        }
    }
    return std::string::npos;
}

std::size_t FindKey(const Document& doc, std::size_t begin, std::size_t end,
                    const std::string& key)
{
    std::string found;
    for (std::size_t i = begin; i < end; ++i) {
        if (KeyName(doc.lines[i].text, found) && SameName(found, key))
            return i;
    }
    return std::string::npos;
}

std::string FullPath(const std::string& path)
{
    std::error_code ec;
    const auto full = std::filesystem::absolute(path, ec);
    return ec ? path : full.string();
}

[[noreturn]] void Refused(const std::string& path)
{
    throw Exception(FullPath(path) + " に書き込めません");
}

bool WriteAll(int fd, const std::string& data)
{
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// A process killed in the middle of a save leaves its temporary file behind;
// the next save clears those whose writer is gone. Leftovers come from earlier
// runs, so the folder is looked through once per file and process, not at
// every one of a save's many writes.
void RemoveOrphanedTemps(const std::string& target)
{
    static std::string swept;
    if (swept == target)
        return;
    swept = target;
    namespace fs = std::filesystem;
    const fs::path path(target);
    const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
    const std::string prefix = path.filename().string() + ".tmp";
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
            continue;
        const std::string rest = name.substr(prefix.size());
        const auto underscore = rest.find('_');
        if (underscore == 0 || underscore == std::string::npos ||
            rest.find_first_not_of("0123456789_") != std::string::npos)
            continue;
        const long pid = std::strtol(rest.substr(0, underscore).c_str(), nullptr, 10);
        if (pid <= 0 || pid == ::getpid() || pid > INT_MAX)
            continue;
        if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            ::unlink(it->path().c_str());
    }
}

// Puts data in place of target in one step: a new file beside it, flushed to
// disk, renamed over it. On any failure the old file stays as it was.
bool ReplaceFile(const std::string& target, const std::string& data, const struct stat* old)
{
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(target).parent_path();
    static unsigned counter = 0;
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = target + ".tmp" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
        // 0666 under the umask, as any new file; an existing file's mode is kept below.
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;
    bool ok = WriteAll(fd, data);
    if (ok && old)
        ok = ::fchmod(fd, old->st_mode & 07777) == 0;
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    // The rename itself must reach the disk too.
    const int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    RemoveOrphanedTemps(target);
    return true;
}

} // namespace

ProfileFile::ProfileFile(std::string path) : path_(std::move(path)) {}

std::string ProfileFile::ReadString(const std::string& section, const std::string& key,
                                    const std::string& def) const
{
    std::string content;
    if (!ReadWhole(path_, content))
        return def;
    const Document doc = Parse(content);
    std::size_t end = 0;
    const std::size_t begin = FindSection(doc, section, end);
    if (begin == std::string::npos)
        return def;
    const std::size_t at = FindKey(doc, begin + 1, end, key);
    if (at == std::string::npos)
        return def;
    const std::string& text = doc.lines[at].text;
    return Trim(text.substr(text.find('=') + 1));
}

bool ProfileFile::ParseInteger(const std::string& text, int& value)
{
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        std::uint64_t v = 0;
        for (std::size_t i = 2; i < text.size(); ++i) {
            const char c = text[i];
            unsigned digit;
            if (c >= '0' && c <= '9')
                digit = static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                digit = static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                digit = static_cast<unsigned>(c - 'A' + 10);
            else
                return false;
            v = v * 16 + digit;
            if (v > 0xFFFFFFFFu)
                return false;
        }
        // The 32 bits as they stand: 0xFFFFFFFF is -1, as a colour value would be.
        value = static_cast<int>(static_cast<std::uint32_t>(v));
        return true;
    }
    std::size_t i = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (negative)
        i = 1;
    if (i == text.size())
        return false;
    std::int64_t v = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
        if (v > std::int64_t{std::numeric_limits<int>::max()} + 1)
            return false;
    }
    if (negative)
        v = -v;
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        return false;
    value = static_cast<int>(v);
    return true;
}

int ProfileFile::ReadInteger(const std::string& section, const std::string& key, int def) const
{
    int value = 0;
    return ParseInteger(ReadString(section, key, std::string()), value) ? value : def;
}

bool ProfileFile::ReadBool(const std::string& section, const std::string& key, bool def) const
{
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

void ProfileFile::WriteString(const std::string& section, const std::string& key,
                              const std::string& value)
{
    namespace fs = std::filesystem;
    // A line break in the value would start a line of its own (a key or a
    // section nobody wrote): the value ends where its first line ends.
    const std::string line = value.substr(0, value.find_first_of(std::string("\r\n\0", 3)));

    // Write through a symbolic link to the file it names, not over the link.
    std::string target = path_;
    std::error_code ec;
    if (fs::is_symlink(target, ec)) {
        const auto real = fs::weakly_canonical(target, ec);
        if (ec)
            Refused(path_);
        target = real.string();
    }

    std::string content;
    struct stat info {};
    bool exists = ReadWhole(target, content, &info);
    // A file made read-only stays as it is: putting a new file in its place
    // would get round its permissions.
    if (exists && ::access(target.c_str(), W_OK) != 0)
        Refused(path_);
    if (!exists) {
        // Something other than a regular file, or a file we may not read:
        // replacing it would lose what it holds.
        struct stat st {};
        if (::stat(target.c_str(), &st) == 0)
            Refused(path_);
        const fs::path dir = fs::path(target).parent_path();
        if (!dir.empty()) {
            fs::create_directories(dir, ec);
            if (ec)
                Refused(path_);
        }
    }

    Document doc = Parse(content);
    const std::string entry = key + "=" + line;
    std::size_t end = 0;
    const std::size_t begin = FindSection(doc, section, end);
    if (begin != std::string::npos) {
        const std::size_t at = FindKey(doc, begin + 1, end, key);
        if (at != std::string::npos) {
            std::string& text = doc.lines[at].text;
            if (Trim(text.substr(text.find('=') + 1)) == line)
                return; // the file would read the same; keep its bytes as they are
            std::string name;
            KeyName(text, name);
            text = name + "=" + line;
        } else {
            // After the section's last non-blank line, so a blank line that
            // separates it from the next section stays where it is.
            std::size_t pos = end;
            while (pos > begin + 1 && Trim(doc.lines[pos - 1].text).empty())
                --pos;
            if (doc.lines[pos - 1].eol.empty())
                doc.lines[pos - 1].eol = doc.newline;
            doc.lines.insert(doc.lines.begin() + static_cast<std::ptrdiff_t>(pos),
                             Line{entry, doc.newline});
        }
    } else {
        if (!doc.lines.empty() && doc.lines.back().eol.empty())
            doc.lines.back().eol = doc.newline;
        doc.lines.push_back(Line{"[" + section + "]", doc.newline});
        doc.lines.push_back(Line{entry, doc.newline});
    }

    if (!ReplaceFile(target, Serialise(doc), exists ? &info : nullptr))
        Refused(path_);
    ++replacements_;
}

void ProfileFile::WriteInteger(const std::string& section, const std::string& key, int value)
{
    WriteString(section, key, std::to_string(value));
}

void ProfileFile::WriteBool(const std::string& section, const std::string& key, bool value)
{
    WriteString(section, key, value ? "1" : "0");
}
