#include "storage/soundfont_name.h"

#include "fileio/regular_file.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <unistd.h>

namespace {

std::uint32_t LittleEndian32(const unsigned char* p)
{
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// Reads exactly n bytes at offset; false at the end of the file or on an error.
bool ReadAt(int fd, std::uint64_t offset, unsigned char* into, std::size_t n)
{
    while (n > 0) {
        const ssize_t got = ::pread(fd, into, n, static_cast<off_t>(offset));
        if (got <= 0)
            return false;
        into += got;
        offset += static_cast<std::uint64_t>(got);
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

// The name's longest length the format allows (256 bytes with its end).
constexpr std::uint32_t kLongestName = 256;

std::string NameIn(int fd, std::uint64_t fileSize)
{
    unsigned char head[12];
    if (!ReadAt(fd, 0, head, sizeof head) || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "sfbk", 4) != 0)
        return {};
    // The INFO list comes first; the walk stays inside the file in any case.
    std::uint64_t at = 12;
    while (at + 12 <= fileSize) {
        unsigned char chunk[12];
        if (!ReadAt(fd, at, chunk, sizeof chunk))
            return {};
        const std::uint32_t size = LittleEndian32(chunk + 4);
        if (std::memcmp(chunk, "LIST", 4) == 0 && std::memcmp(chunk + 8, "INFO", 4) == 0) {
            const std::uint64_t end = std::min<std::uint64_t>(at + 8 + size, fileSize);
            std::uint64_t sub = at + 12;
            while (sub + 8 <= end) {
                unsigned char header[8];
                if (!ReadAt(fd, sub, header, sizeof header))
                    return {};
                const std::uint32_t length = LittleEndian32(header + 4);
                if (std::memcmp(header, "INAM", 4) == 0) {
                    const std::uint32_t n = std::min<std::uint32_t>(length, kLongestName);
                    if (sub + 8 + n > end)
                        return {};
                    std::string name(n, '\0');
                    if (!ReadAt(fd, sub + 8, reinterpret_cast<unsigned char*>(name.data()), n))
                        return {};
                    name.resize(std::strlen(name.c_str()));
                    // Only printable text: the name is shown as it is.
                    for (char& c : name) {
                        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                            c = ' ';
                    }
                    return name;
                }
                sub += 8 + std::uint64_t{length} + (length & 1);
            }
            return {};
        }
        at += 8 + std::uint64_t{size} + (size & 1);
    }
    return {};
}

} // namespace

std::string SoundFontName(const std::string& path)
{
    struct stat st { };
    const int fd = fileio::OpenRegular(path, st);
    if (fd < 0)
        return {};
    std::string name = NameIn(fd, static_cast<std::uint64_t>(st.st_size));
    ::close(fd);
    // Names are Latin-1 by the format's age; keep only what is also UTF-8 ASCII.
    for (char& c : name) {
        if (static_cast<unsigned char>(c) >= 0x80)
            c = '?';
    }
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    return name;
}
