#include "storage/profile_file.h"

#include "engine/error.h"
#include "fileio/atomic_file.h"
#include "fileio/regular_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <limits>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kBlanks = " \t\r\v\f";

struct Line {
    std::string_view text; // without its line end
    std::string_view eol; // "\n", "\r\n", "\r" or "" for a last line without one
};

// How the file's text is stored. UTF-16 files (with their byte-order mark)
// are read as UTF-8 and written back as they came.
enum class Encoding { Utf8, Utf16Le, Utf16Be };

} // namespace

// The file as lines that point into its bytes, or into lines written since.
// It never moves once made: the lines point into it.
struct ProfileFile::Document {
    std::string content; // the bytes as read; for a UTF-16 file, its text in UTF-8
    Encoding encoding = Encoding::Utf8;
    std::string raw; // a UTF-16 file's bytes as read
    std::string oddByte; // a UTF-16 file's last byte when its length is odd
    std::deque<std::string> owned; // lines written since, at fixed addresses
    bool bom = false;
    std::vector<Line> lines;
    std::string_view newline = "\n"; // for lines we add: the file's own style
    bool styleSeen = false;
    std::vector<std::size_t> sections; // the lines that open a section, in order
};

// What tells one state of the file on disk from another.
struct ProfileFile::Identity {
    struct stat st { };
};

namespace {

using Document = ProfileFile::Document;

bool Same(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
        a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
        a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

std::string_view Trim(std::string_view s)
{
    const auto first = s.find_first_not_of(kBlanks);
    if (first == std::string_view::npos)
        return {};
    const auto last = s.find_last_not_of(kBlanks);
    return s.substr(first, last - first + 1);
}

bool SameName(std::string_view a, std::string_view b)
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
bool IsSection(std::string_view text)
{
    const auto first = text.find_first_not_of(kBlanks);
    return first != std::string_view::npos && text[first] == '[';
}

std::string_view SectionName(std::string_view text)
{
    const auto first = text.find('[');
    const auto close = text.find(']', first + 1);
    return Trim(text.substr(first + 1, close == std::string_view::npos ? std::string_view::npos : close - first - 1));
}

// "key=value"; lines without '=' (comments among them) hold no key.
bool KeyName(std::string_view text, std::string_view& key)
{
    const auto eq = text.find('=');
    if (eq == std::string_view::npos)
        return false;
    key = Trim(text.substr(0, eq));
    return !key.empty() && key[0] != ';';
}

std::string_view Value(std::string_view text) { return Trim(text.substr(text.find('=') + 1)); }

bool ReadAll(int fd, std::string& content, std::size_t expected)
{
    content.clear();
    content.reserve(expected);
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        content.append(buffer, static_cast<std::size_t>(n));
    }
}

void Parse(Document& doc)
{
    const std::string_view content = doc.content;
    std::size_t pos = 0;
    if (content.substr(0, 3) == kBom) {
        doc.bom = true;
        pos = 3;
    }
    while (pos < content.size()) {
        // A line ends at LF, CR LF, or a CR alone (as older Mac files end them).
        const std::size_t brk = content.find_first_of("\r\n", pos);
        Line line;
        if (brk == std::string_view::npos) {
            line.text = content.substr(pos);
            pos = content.size();
        } else {
            if (content[brk] == '\n')
                line.eol = "\n";
            else if (brk + 1 < content.size() && content[brk + 1] == '\n')
                line.eol = "\r\n";
            else
                line.eol = "\r";
            line.text = content.substr(pos, brk - pos);
            pos = brk + line.eol.size();
            if (!doc.styleSeen) {
                doc.newline = line.eol;
                doc.styleSeen = true;
            }
        }
        if (IsSection(line.text))
            doc.sections.push_back(doc.lines.size());
        doc.lines.push_back(line);
    }
}

// UTF-16 code units to UTF-8. Whatever is not proper UTF-16 still comes back
// byte for byte when written: a lone surrogate is kept as its own three bytes,
// one of U+DC80..U+DCFF as the byte it stands for (the way a byte that is not
// UTF-8 is written).
std::string FromUtf16(std::string_view bytes, bool bigEndian)
{
    const auto unit = [&](std::size_t i) -> char32_t {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        return bigEndian ? char32_t(a << 8 | b) : char32_t(b << 8 | a);
    };
    std::string out;
    out.reserve(bytes.size() / 2 * 3 / 2);
    const auto put = [&out](char32_t c) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    };
    const std::size_t end = bytes.size() & ~std::size_t{1};
    for (std::size_t i = 0; i < end; i += 2) {
        const char32_t c = unit(i);
        if (c >= 0xD800 && c < 0xDC00 && i + 3 < end) {
            const char32_t low = unit(i + 2);
            if (low >= 0xDC00 && low < 0xE000) {
                put(0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
                i += 2;
                continue;
            }
        }
        if (c >= 0xDC80 && c <= 0xDCFF)
            out += static_cast<char>(c - 0xDC00);
        else
            put(c);
    }
    return out;
}

// UTF-8 text to UTF-16 code units, the reverse of FromUtf16: a byte that
// starts no UTF-8 sequence becomes U+DC80..U+DCFF, three bytes of a
// surrogate the lone surrogate they stand for.
std::string ToUtf16(std::string_view text, bool bigEndian)
{
    std::string out;
    out.reserve(text.size() * 2);
    const auto unit = [&](char32_t u) {
        const char hi = static_cast<char>(u >> 8);
        const char lo = static_cast<char>(u & 0xFF);
        out += bigEndian ? hi : lo;
        out += bigEndian ? lo : hi;
    };
    const auto cont = [&](std::size_t i) {
        return i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        char32_t c = 0;
        std::size_t n = 0;
        if (b < 0x80) {
            c = b;
            n = 1;
        } else if (b >= 0xC2 && b < 0xE0 && cont(i + 1)) {
            c = char32_t(b & 0x1F) << 6 | (static_cast<unsigned char>(text[i + 1]) & 0x3F);
            n = 2;
        } else if (b >= 0xE0 && b < 0xF0 && cont(i + 1) && cont(i + 2)) {
            c = char32_t(b & 0x0F) << 12 | char32_t(static_cast<unsigned char>(text[i + 1]) & 0x3F) << 6 |
                (static_cast<unsigned char>(text[i + 2]) & 0x3F);
            n = c >= 0x800 ? 3 : 0;
        } else if (b >= 0xF0 && b < 0xF5 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
            c = char32_t(b & 0x07) << 18 | char32_t(static_cast<unsigned char>(text[i + 1]) & 0x3F) << 12 |
                char32_t(static_cast<unsigned char>(text[i + 2]) & 0x3F) << 6 |
                (static_cast<unsigned char>(text[i + 3]) & 0x3F);
            n = c >= 0x10000 && c < 0x110000 ? 4 : 0;
        }
        if (n == 0) {
            unit(0xDC00 + b);
            ++i;
            continue;
        }
        if (c >= 0x10000) {
            unit(0xD800 + ((c - 0x10000) >> 10));
            unit(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            unit(c);
        }
        i += n;
    }
    return out;
}

// A UTF-16 file (known by its byte-order mark) is parsed as UTF-8.
void Decode(Document& doc)
{
    const std::string_view bytes = doc.content;
    if (bytes.size() < 2)
        return;
    const bool le = bytes[0] == '\xFF' && bytes[1] == '\xFE';
    const bool be = bytes[0] == '\xFE' && bytes[1] == '\xFF';
    if (!le && !be)
        return;
    doc.encoding = le ? Encoding::Utf16Le : Encoding::Utf16Be;
    doc.raw = std::move(doc.content);
    const std::string_view units = std::string_view(doc.raw).substr(2);
    doc.content = FromUtf16(units, be);
    if (units.size() % 2 != 0)
        doc.oddByte.assign(1, units.back());
}

// The bytes the document was read from.
const std::string& OldBytes(const Document& doc) { return doc.encoding == Encoding::Utf8 ? doc.content : doc.raw; }

std::string Serialise(const Document& doc)
{
    std::size_t size = doc.bom ? kBom.size() : 0;
    for (const Line& line : doc.lines)
        size += line.text.size() + line.eol.size();
    std::string out;
    out.reserve(size);
    if (doc.bom)
        out += kBom;
    for (const Line& line : doc.lines) {
        out += line.text;
        out += line.eol;
    }
    if (doc.encoding == Encoding::Utf8)
        return out;
    const bool be = doc.encoding == Encoding::Utf16Be;
    std::string bytes = be ? std::string("\xFE\xFF") : std::string("\xFF\xFE");
    bytes += ToUtf16(out, be);
    bytes += doc.oddByte;
    return bytes;
}

// Index of the first line of the first section called name, or npos; end is
// the index after its last line.
std::size_t FindSection(const Document& doc, std::string_view name, std::size_t& end)
{
    for (std::size_t s = 0; s < doc.sections.size(); ++s) {
        const std::size_t at = doc.sections[s];
        if (SameName(SectionName(doc.lines[at].text), name)) {
            end = s + 1 < doc.sections.size() ? doc.sections[s + 1] : doc.lines.size();
            return at;
        }
    }
    return std::string::npos;
}

std::size_t FindKey(const Document& doc, std::size_t begin, std::size_t end, std::string_view key)
{
    std::string_view found;
    for (std::size_t i = begin; i < end; ++i) {
        if (KeyName(doc.lines[i].text, found) && SameName(found, key))
            return i;
    }
    return std::string::npos;
}

std::string_view Own(Document& doc, std::string text)
{
    doc.owned.push_back(std::move(text));
    return doc.owned.back();
}

void InsertLine(Document& doc, std::size_t pos, std::string text)
{
    const Line line{Own(doc, std::move(text)), doc.newline};
    for (std::size_t& s : doc.sections) {
        if (s >= pos)
            ++s;
    }
    if (IsSection(line.text)) {
        auto at = doc.sections.begin();
        while (at != doc.sections.end() && *at < pos)
            ++at;
        doc.sections.insert(at, pos);
    }
    doc.lines.insert(doc.lines.begin() + static_cast<std::ptrdiff_t>(pos), line);
}

// A last line that had no line end gets one. The document is left as reading
// the written file back would make it: a carriage return before the new line
// end belongs to the line end, and the first line end sets the style.
void EndLine(Document& doc, Line& line)
{
    if (!line.eol.empty())
        return;
    line.eol = doc.newline;
    if (line.eol == "\n" && !line.text.empty() && line.text.back() == '\r') {
        line.text.remove_suffix(1);
        line.eol = "\r\n";
    }
}

// One key written into the document; false when the file would read the same
// and its bytes are kept as they are.
bool Apply(Document& doc, const std::string& section, const std::string& key, const std::string& value)
{
    std::size_t end = 0;
    const std::size_t begin = FindSection(doc, section, end);
    if (begin != std::string::npos) {
        const std::size_t at = FindKey(doc, begin + 1, end, key);
        if (at != std::string::npos) {
            Line& line = doc.lines[at];
            if (Value(line.text) == value)
                return false;
            std::string_view name;
            KeyName(line.text, name);
            line.text = Own(doc, std::string(name) + "=" + value);
        } else {
            // After the section's last non-blank line, so a blank line that
            // separates it from the next section stays where it is.
            std::size_t pos = end;
            while (pos > begin + 1 && Trim(doc.lines[pos - 1].text).empty())
                --pos;
            EndLine(doc, doc.lines[pos - 1]);
            InsertLine(doc, pos, key + "=" + value);
        }
    } else {
        if (!doc.lines.empty())
            EndLine(doc, doc.lines.back());
        InsertLine(doc, doc.lines.size(), "[" + section + "]");
        InsertLine(doc, doc.lines.size(), key + "=" + value);
    }
    // The lines this write added took the style the file had before it; the
    // file read back takes the style of its first line end.
    if (!doc.styleSeen && !doc.lines.empty() && !doc.lines.front().eol.empty()) {
        doc.newline = doc.lines.front().eol;
        doc.styleSeen = true;
    }
    return true;
}

std::string FullPath(const std::string& path)
{
    std::error_code ec;
    const auto full = std::filesystem::absolute(path, ec);
    return ec ? path : full.string();
}

// The settings store's error: the file's full path and the system's reason.
[[noreturn]] void Refused(const std::string& path, int err)
{
    throw ErrorException(Error{ErrorCode::SettingsNotWritable, FullPath(path), err, {}});
}

bool WriteAll(int fd, const std::string& data, off_t at)
{
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::pwrite(fd, data.data() + done, data.size() - done, at + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// For a file whose folder takes no new file: its own bytes overwritten. The
// room for the new content is taken first, so a full disk refuses it before
// anything changes; should a write still fail, the old bytes are put back.
bool RewriteInPlace(const std::string& target, const std::string& data, const std::string& old, const struct stat& read,
                    struct stat& now)
{
    const int fd = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st { };
    // Only the file that was read: one put in its place meanwhile is not ours to overwrite.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !Same(st, read)) {
        ::close(fd);
        return false;
    }
    if (data.size() > old.size() && ::posix_fallocate(fd, 0, static_cast<off_t>(data.size())) != 0) {
        static_cast<void>(::ftruncate(fd, static_cast<off_t>(old.size())));
        ::close(fd);
        return false;
    }
    bool ok = WriteAll(fd, data, 0) && ::ftruncate(fd, static_cast<off_t>(data.size())) == 0 && ::fsync(fd) == 0 &&
        ::fstat(fd, &now) == 0;
    if (!ok) {
        if (WriteAll(fd, old, 0))
            static_cast<void>(::ftruncate(fd, static_cast<off_t>(old.size())));
        ::fsync(fd);
    }
    ::close(fd);
    return ok;
}

} // namespace

ProfileFile::ProfileFile(std::string path)
    : path_(std::move(path))
{
    // A run killed in the middle of a save left its temporary file behind;
    // the file is opened once per run, at its start, which is when they go.
    std::string target;
    if (fileio::FollowLinks(path_, target)) {
        const std::filesystem::path dir = std::filesystem::path(target).parent_path();
        fileio::RemoveStaleTemporaries(dir.empty() ? "." : dir.string(), std::time(nullptr));
    }
}

ProfileFile::~ProfileFile() = default;

const ProfileFile::Document* ProfileFile::Current() const
{
    struct stat st { };
    const int fd = fileio::OpenRegular(path_, st);
    if (fd < 0) {
        cache_.reset();
        cacheId_.reset();
        return nullptr;
    }
    if (cache_ && cacheId_ && Same(cacheId_->st, st)) {
        ::close(fd);
        return cache_.get();
    }
    cache_.reset();
    cacheId_.reset();
    auto doc = std::make_unique<Document>();
    const bool read = ReadAll(fd, doc->content, static_cast<std::size_t>(st.st_size));
    ::close(fd);
    if (!read)
        return nullptr;
    Decode(*doc);
    Parse(*doc);
    ++parses_;
    cache_ = std::move(doc);
    cacheId_ = std::make_unique<Identity>(Identity{st});
    return cache_.get();
}

std::string ProfileFile::ReadString(const std::string& section, const std::string& key, const std::string& def) const
{
    const Document* doc = Current();
    if (doc == nullptr)
        return def;
    std::size_t end = 0;
    const std::size_t begin = FindSection(*doc, section, end);
    if (begin == std::string::npos)
        return def;
    const std::size_t at = FindKey(*doc, begin + 1, end, key);
    if (at == std::string::npos)
        return def;
    return std::string(Value(doc->lines[at].text));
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

void ProfileFile::WriteString(const std::string& section, const std::string& key, const std::string& value)
{
    // A line break in the value would start a line of its own (a key or a
    // section nobody wrote): the value ends where its first line ends.
    pending_.push_back({section, key, value.substr(0, value.find_first_of(std::string("\r\n\0", 3)))});
    if (!batching_)
        Commit();
}

void ProfileFile::WriteInteger(const std::string& section, const std::string& key, int value)
{
    WriteString(section, key, std::to_string(value));
}

void ProfileFile::WriteBool(const std::string& section, const std::string& key, bool value)
{
    WriteString(section, key, value ? "1" : "0");
}

void ProfileFile::BeginBatch()
{
    pending_.clear();
    batching_ = true;
}

void ProfileFile::CommitBatch()
{
    batching_ = false;
    Commit();
}

void ProfileFile::AbandonBatch()
{
    batching_ = false;
    pending_.clear();
}

void ProfileFile::Commit()
{
    namespace fs = std::filesystem;
    std::vector<Write> writes;
    writes.swap(pending_);
    if (writes.empty())
        return;

    // Write through a symbolic link to the file it names, not over the link.
    std::string target;
    if (!fileio::FollowLinks(path_, target))
        Refused(path_, errno);

    const Document* current = Current();
    const bool exists = current != nullptr;
    // A file made read-only stays as it is: putting a new file in its place
    // would get round its permissions.
    if (exists && ::access(target.c_str(), W_OK) != 0)
        Refused(path_, errno);
    if (!exists) {
        // Something other than a regular file, or a file we may not read:
        // replacing it would lose what it holds.
        struct stat st { };
        if (::stat(target.c_str(), &st) == 0)
            Refused(path_, S_ISDIR(st.st_mode) ? EISDIR : EACCES);
        const fs::path dir = fs::path(target).parent_path();
        if (!dir.empty()) {
            std::error_code ec;
            fs::create_directories(dir, ec);
            if (ec)
                Refused(path_, ec.value());
        }
    }

    // The writes go into the parsed file itself, which then is the new file;
    // should the file not be replaced after all, it is read afresh next time.
    std::unique_ptr<Document> doc = exists ? std::move(cache_) : std::make_unique<Document>();
    std::unique_ptr<Identity> before = std::move(cacheId_);
    bool changed = false;
    for (const Write& w : writes)
        changed = Apply(*doc, w.section, w.key, w.line) || changed;
    if (!changed) {
        if (exists) {
            cache_ = std::move(doc);
            cacheId_ = std::move(before);
        }
        return;
    }

    const std::string data = Serialise(*doc);
    struct stat now { };
    const Error replaced = fileio::ReplaceFile(target, data, &now, durability_);
    if (replaced) {
        // Only where the folder takes no new file may the file be rewritten in place.
        const int err = replaced.sysErrno;
        const bool noTemporary =
            replaced.code == ErrorCode::FolderNotUsable && (err == EACCES || err == EPERM || err == EROFS);
        if (!noTemporary || !exists || !RewriteInPlace(target, data, OldBytes(*doc), before->st, now))
            Refused(path_, err);
    }
    ++replacements_;
    cache_ = std::move(doc);
    cacheId_ = std::make_unique<Identity>(Identity{now});
}
