// Pictures built to exhaust memory: small files that declare an enormous picture,
// or whose data ends long before the picture does. Each must fail without a large
// allocation and leave the bitmap alone. Each load runs in a child process, so its
// peak resident memory is its own; the times are printed, not asserted.
#include "storage/bitmap.h"
#include "storage/picture_loader.h"

#include <gtest/gtest.h>

#include <QImage>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

namespace {

namespace fs = std::filesystem;

using Bytes = std::string;

void Be32(Bytes& out, std::uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        out.push_back(static_cast<char>((v >> s) & 0xFF));
}

void Le16(Bytes& out, unsigned v)
{
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

void Le32(Bytes& out, std::uint32_t v)
{
    Le16(out, v & 0xFFFF);
    Le16(out, v >> 16);
}

void PngChunk(Bytes& out, const char* type, const Bytes& data)
{
    Be32(out, static_cast<std::uint32_t>(data.size()));
    const Bytes body = std::string(type, 4) + data;
    out += body;
    Be32(out,
         static_cast<std::uint32_t>(
             crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

// A PNG of width x height, 8-bit grey, whose data holds only `rows` zero rows.
Bytes Png(std::uint32_t width, std::uint32_t height, std::uint32_t rows)
{
    Bytes ihdr;
    Be32(ihdr, width);
    Be32(ihdr, height);
    ihdr += std::string("\x08\x00\x00\x00\x00", 5);
    const Bytes raw(static_cast<std::size_t>(width + 1) * rows, '\0');
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    Bytes packed(packedSize, '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
              static_cast<uLong>(raw.size()), 9);
    packed.resize(packedSize);
    Bytes out("\x89PNG\r\n\x1a\n", 8);
    PngChunk(out, "IHDR", ihdr);
    PngChunk(out, "IDAT", packed);
    PngChunk(out, "IEND", {});
    return out;
}

// A 7 x 5 PNG whose text chunk, right after the header, claims 1.2 GB: the
// file ends a few bytes later. Found by fuzzing the loader.
Bytes PngWithHugeText()
{
    Bytes ihdr;
    Be32(ihdr, 7);
    Be32(ihdr, 5);
    ihdr += std::string("\x10\x00\x00\x00\x00", 5);
    Bytes out("\x89PNG\r\n\x1a\n", 8);
    PngChunk(out, "IHDR", ihdr);
    Be32(out, 0x4B474425u);
    out += "tEXtdate:create";
    return out;
}

// A whole PNG of width x height, grey at `depth` bits, every pixel black:
// compressed as it goes, so the raw rows are never held.
Bytes BlackPng(std::uint32_t width, std::uint32_t height, int depth)
{
    Bytes ihdr;
    Be32(ihdr, width);
    Be32(ihdr, height);
    ihdr += static_cast<char>(depth);
    ihdr += std::string("\x00\x00\x00\x00", 4);
    const std::vector<Bytef> row(1 + (static_cast<std::size_t>(width) * depth + 7) / 8, 0);
    z_stream z{};
    deflateInit(&z, 9);
    Bytes packed;
    std::vector<Bytef> buffer(1 << 16);
    for (std::uint32_t y = 0; y <= height; ++y) {
        const bool last = y == height;
        z.next_in = const_cast<Bytef*>(row.data());
        z.avail_in = last ? 0 : static_cast<uInt>(row.size());
        do {
            z.next_out = buffer.data();
            z.avail_out = static_cast<uInt>(buffer.size());
            deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            packed.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - z.avail_out);
        } while (z.avail_out == 0 || (last && z.avail_in != 0));
    }
    deflateEnd(&z);
    Bytes out("\x89PNG\r\n\x1a\n", 8);
    PngChunk(out, "IHDR", ihdr);
    PngChunk(out, "IDAT", packed);
    PngChunk(out, "IEND", {});
    return out;
}

// A 24-bit BMP header for width x height followed by 16 bytes of pixels.
Bytes Bmp(std::int32_t width, std::int32_t height)
{
    Bytes out("BM", 2);
    Le32(out, 54 + 16);
    Le32(out, 0);
    Le32(out, 54);
    Le32(out, 40);
    Le32(out, static_cast<std::uint32_t>(width));
    Le32(out, static_cast<std::uint32_t>(height));
    Le16(out, 1);
    Le16(out, 24);
    for (int i = 0; i < 6; ++i)
        Le32(out, i == 2 || i == 3 ? 2835 : 0);
    return out + Bytes(16, '\0');
}

// A GIF whose logical screen is width x height, holding one 1 x 1 image.
Bytes Gif(unsigned width, unsigned height)
{
    Bytes out("GIF89a", 6);
    Le16(out, width);
    Le16(out, height);
    out += std::string("\xF0\x00\x00\x00\x00\x00\xFF\xFF\xFF", 9);
    out += std::string("\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00", 10);
    out += std::string("\x02\x02\x44\x01\x00\x3B", 6);
    return out;
}

// Writes width x height into the frame header that starts with marker.
Bytes DeclareSize(Bytes jpeg, const char* marker, unsigned width, unsigned height)
{
    const auto sof = jpeg.find(marker);
    jpeg[sof + 5] = static_cast<char>(height >> 8);
    jpeg[sof + 6] = static_cast<char>(height & 0xFF);
    jpeg[sof + 7] = static_cast<char>(width >> 8);
    jpeg[sof + 8] = static_cast<char>(width & 0xFF);
    return jpeg;
}

// An 8 x 8 grey JPEG with one-symbol Huffman tables, as an encoder that
// optimises its tables writes it, with its one byte of scan data taken out and
// its frame header changed to declare width x height.
Bytes TruncatedJpeg(unsigned width, unsigned height)
{
    static const char kJpeg[] = "\xFF\xD8\xFF\xE0\x00\x10\x4A\x46\x49\x46\x00\x01\x01\x00\x00\x01\x00\x01"
                                "\x00\x00\xFF\xDB\x00\x43\x00\x03\x02\x02\x02\x02\x02\x03\x02\x02\x02\x03"
                                "\x03\x03\x03\x04\x06\x04\x04\x04\x04\x04\x08\x06\x06\x05\x06\x09\x08\x0A"
                                "\x0A\x09\x08\x09\x09\x0A\x0C\x0F\x0C\x0A\x0B\x0E\x0B\x09\x09\x0D\x11\x0D"
                                "\x0E\x0F\x10\x10\x11\x10\x0A\x0C\x12\x13\x12\x10\x13\x0F\x10\x10\x10\xFF"
                                "\xC0\x00\x0B\x08\x00\x08\x00\x08\x01\x01\x11\x00\xFF\xC4\x00\x14\x00\x01"
                                "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x03\xFF\xC4"
                                "\x00\x14\x10\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
                                "\x00\x00\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00\xFF\xD9";
    return DeclareSize(Bytes(kJpeg, sizeof kJpeg - 1), "\xFF\xC0", width, height);
}

// A whole grey JPEG of width x height, every block flat: with a DC table
// whose one code means "no change", each block takes two zero bits.
Bytes FlatJpeg(unsigned width, unsigned height)
{
    Bytes jpeg = TruncatedJpeg(width, height);
    const auto dcSymbol = jpeg.find("\x03\xFF\xC4\x00\x14\x10");
    jpeg[dcSymbol] = '\0';
    const std::size_t blocks = static_cast<std::size_t>((width + 7) / 8) * ((height + 7) / 8);
    jpeg.insert(jpeg.size() - 2, Bytes((blocks * 2 + 7) / 8, '\0'));
    return jpeg;
}

// An 8 x 8 progressive JPEG cut after its first scan header, its frame header
// changed to declare width x height: the decoder sets up its whole-picture
// coefficient store before the first scan is read.
Bytes ProgressiveJpeg(unsigned width, unsigned height)
{
    static const char kJpeg[] = "\xFF\xD8\xFF\xE0\x00\x10\x4A\x46\x49\x46\x00\x01\x01\x00\x00\x01\x00\x01"
                                "\x00\x00\xFF\xDB\x00\x43\x00\x03\x02\x02\x02\x02\x02\x03\x02\x02\x02\x03"
                                "\x03\x03\x03\x04\x06\x04\x04\x04\x04\x04\x08\x06\x06\x05\x06\x09\x08\x0A"
                                "\x0A\x09\x08\x09\x09\x0A\x0C\x0F\x0C\x0A\x0B\x0E\x0B\x09\x09\x0D\x11\x0D"
                                "\x0E\x0F\x10\x10\x11\x10\x0A\x0C\x12\x13\x12\x10\x13\x0F\x10\x10\x10\xFF"
                                "\xDB\x00\x43\x01\x03\x03\x03\x04\x03\x04\x08\x04\x04\x08\x10\x0B\x09\x0B"
                                "\x10\x10\x10\x10\x10\x10\x10\x10\x10\x10\x10\x10\x10\x10\x10\x10\x10\x10"
                                "\x10\x10\x10\x10\x10\x10\x10\x10\x10\x10\x10\x10\x10\x10\x10\x10\x10\x10"
                                "\x10\x10\x10\x10\x10\x10\x10\x10\x10\x10\x10\x10\x10\x10\xFF\xC2\x00\x11"
                                "\x08\x00\x08\x00\x08\x03\x01\x11\x00\x02\x11\x01\x03\x11\x01\xFF\xC4\x00"
                                "\x14\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
                                "\x06\xFF\xC4\x00\x14\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
                                "\x00\x00\x00\x00\x07\xFF\xDA\x00\x0C\x03\x01\x00\x02\x10\x03\x10\x00\x00"
                                "\x01\xFF\xD9";
    return DeclareSize(Bytes(kJpeg, sizeof kJpeg - 1), "\xFF\xC2", width, height);
}

// A 275-byte JPEG found by fuzzing the loader: stray bytes before its tables,
// one Huffman table of its own, and a frame header declaring 17927 x 18249.
Bytes FuzzedJpeg()
{
    static const char kJpeg[] = "\xFF\xD8\x5C\x5C\x5C\x5C\x5C\x5C\x5C\x5C\x5C\x5C\x00\x01\x00\x00\xFF\xDB"
                                "\x00\x43\x00\x1B\x12\x14\x17\x14\x11\x1B\x17\x16\x17\x1E\x1C\x1B\x20\x28"
                                "\x42\x2B\x28\x25\x25\x28\x51\x3A\x3D\x30\x42\x60\x55\xFF\xFF\xFF\x7E\x5F"
                                "\x40\x00\x02\x38\xB0\x99\x81\x6A\x71\x90\x73\x5B\x5D\x85\xB5\x86\x90\x9E"
                                "\xA3\xAB\xAD\x01\x00\x60\x40\x00\x03\x38\x7A\x99\xA8\xAB\xA4\xFF\xDB\x00"
                                "\x43\x01\x1C\x1E\x1E\x28\x23\x28\x2B\x4E\x4E\x2B\xA4\x02\x00\x00\x00\xA4"
                                "\xA4\xA4\xA4\xA4\xA4\xA4\xA4\xA4\xA4\xA4\xA4\xA4\xA4\xA4\xA4\xA4\xA4\xA4"
                                "\xA4\xA4\xA4\xA4\xA4\xA4\xA4\xA4\xA4\xA4\xA4\xA4\xA4\xA4\xA4\xA4\xA4\xA4"
                                "\xA4\xA4\xA4\xA4\xA4\xA4\xA4\xA4\xA4\x40\xA4\xA4\xA4\xFF\xC0\x00\x11\x08"
                                "\x47\x49\x46\x07\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01\xFF\xC4\x00\x15"
                                "\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
                                "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x03\x14\x52\x01\xFF\xDA\x00\x0C"
                                "\x03\x01\x00\x02\x11\x03\x11\x00\x3F\x00\x8D\x5C\x5C\x5C\x5C\x5C\x5C\x5C"
                                "\x5C\x5C\x5C\x5C\x5C\x5C\x5C\x5C\x5C\x5C\x5C\x5C\x5C\x5C\x5C\x5C\x5C\x5C"
                                "\x5C\x5C\x5C\x5C\x5C\x5C\x5C\x5C\x5C\x5C\x5C\x5C\x5C\x5C\x5C\x5C\x5C\x5C"
                                "\x5C\x5C\x5C\x5C\x5C";
    return Bytes(kJpeg, sizeof kJpeg - 1);
}

// A 555-byte JPEG found by fuzzing the loader: arithmetic coding, four
// components, a frame header declaring 54535 x 15106, and a second frame.
Bytes FuzzedArithmeticJpeg()
{
    static const char kJpeg[] = "\xFF\xD8\xFF\x00\x0E\x7A\x03\x10\x10\x10\x10\x2B\x10\x10\x10\x41\xFF\xDB"
                                "\x00\x43\x00\x03\x02\x02\x02\x02\x02\x03\x02\x01\x00\x60\x40\x00\x01\x49"
                                "\xB4\x04\x04\x05\x00\x00\x08\x08\x09\x04\x60\x00\x00\x0C\x40\x07\xAE\x33"
                                "\x09\x09\x0D\x60\x40\x00\x07\xAE\x33\x09\x09\x0D\x11\xF9\x0E\x0F\x10\x10"
                                "\x11\x10\x0A\x0C\x12\x00\x00\x00\x06\xAC\x10\x10\x10\xFF\xDB\x00\x43\x01"
                                "\x3F\x89\x50\x4E\x03\x03\x04\x03\x00\x03\x10\x10\x10\x10\x2B\x10\x10\x10"
                                "\x41\xFF\xDB\x00\x43\x00\x03\x02\x02\x02\x02\x02\x03\x02\x01\x00\x60\x40"
                                "\x00\x01\x49\xB4\x04\x04\x05\x00\x00\x08\x08\x09\x04\x60\x00\x00\x0C\x40"
                                "\x07\xAE\x33\x09\x09\x0D\x60\x40\x00\x07\xAE\x33\x09\x09\x0D\x11\xF9\x0E"
                                "\x0F\x10\x10\x11\x10\x0A\x0C\x12\x00\x00\x00\x06\xAC\x10\x10\x10\xFF\xDB"
                                "\x00\x43\x01\x3F\x89\x50\x4E\x03\x03\x04\x03\x00\x00\xFF\x40\x60\x00\x00"
                                "\x00\x00\x00\xDB\xB2\xC4\x00\x16\x10\x01\x01\x01\x00\x00\x7E\x00\x00\x00"
                                "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x09\x00\x00\x10\x10\x10\x01"
                                "\x00\x00\x00\x00\x11\x10\xA2\x10\x50\x34\x0A\x34\x0A\x34\x2F\x44\xFB\x36"
                                "\x10\x10\x10\x10\x10\x10\xFF\xC9\x00\x14\x08\x3B\x02\xD5\x07\x04\x01\x11"
                                "\x00\x02\x13\x01\x03\x11\x01\x04\x11\x00\xD1\x01\x02\x03\x91\xA2\xFF\xDA"
                                "\x00\x0E\x04\x01\x00\x02\x11\x03\x11\x04\x00\x00\x00\x00\x00\x00\x13\x13"
                                "\x13\x13\x13\x13\x13\x13\x13\x13\x13\x13\x13\x13\x13\x13\x13\x13\x13\x13"
                                "\x13\x13\x13\x13\x13\x13\x13\x13\x13\x13\x13\x13\x13\x13\x13\x13\x13\x73"
                                "\x00\x04\x00\x1C\x13\x13\x13\x13\x13\x13\x13\x13\x13\x00\xD5\x5C\xD3\x12"
                                "\xBC\x88\x85\x00\x00\x47\x9F\x9E\xE9\x55\xA8\x00\xFF\x40\x60\x00\x00\x00"
                                "\x00\x00\xDB\xB2\xC4\x00\x16\x10\x01\x01\x01\x00\x00\x7E\x00\x00\x00\x00"
                                "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x09\x00\x00\x10\x10\x10\x01\x00"
                                "\x00\x00\x00\x11\x10\xA2\x10\x50\x34\x0A\x34\x0A\x34\x2F\x44\xFB\x36\x10"
                                "\x10\x10\x10\x10\x10\xFF\xC9\x00\x14\x08\x3B\x02\xD5\x07\x04\x01\x11\x00"
                                "\x02\x13\x01\x03\x11\x01\x04\x11\x00\xD1\x01\x02\x03\x91\xA2\xFF\xDA\x00"
                                "\x0E\x04\x01\x00\x02\x11\x03\x11\x04\x00\x00\x00\x00\x00\x00\x13\x13\x13"
                                "\x13\x13\x13\x13\x13\x13\x13\x13\x13\x13\x13\x13\x13\x13\x13\x13\x13\x13"
                                "\x13\x13\x13\x13\x13\x13\x13\x13\x13\x13\x13\x13\x13\x13\x13\x13\x73\x00"
                                "\x04\x00\x1C\x13\x13\x13\x13\x13\x13\x13\x13\x13\x00\xD5\x5C\xD3\x12\xBC"
                                "\x88\x85\x00\x00\x47\x9F\x9E\xE9\x55\xA8\x9E\x0F\x03\x26\x12";
    return Bytes(kJpeg, sizeof kJpeg - 1);
}

// Address space of this process at its largest, in kB.
long VmPeakKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmPeak:", 0) == 0)
            return std::stol(line.substr(7));
    return 0;
}

struct Outcome {
    bool loaded = false;
    bool untouched = false;
    long peakKb = 0;
    long reservedKb = 0; // address space taken during the load, touched or not
    double ms = 0;
};

// Loads path in a child process into a bitmap that already holds a 2 x 2 picture.
Outcome LoadInChild(const std::string& path)
{
    int pipefd[2];
    if (pipe(pipefd) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipefd[0]);
        Bitmap bitmap;
        bitmap.SetPixelFormat(Bitmap::pf24bit);
        bitmap.SetSize(2, 2);
        bitmap.ScanLine(1)[5] = 0xAB;
        const long vm0 = VmPeakKb();
        const auto t0 = std::chrono::steady_clock::now();
        const bool loaded = LoadImageFile(path, &bitmap);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        const bool untouched = bitmap.Width() == 2 && bitmap.Height() == 2 && bitmap.ScanLine(1)[5] == 0xAB;
        char line[64];
        const int n = std::snprintf(line, sizeof line, "%d %d %f %ld", loaded, untouched, ms, VmPeakKb() - vm0);
        if (write(pipefd[1], line, static_cast<std::size_t>(n)) != n)
            _exit(3);
        _exit(0);
    }
    close(pipefd[1]);
    char buffer[64] = {};
    const ssize_t n = read(pipefd[0], buffer, sizeof buffer - 1);
    close(pipefd[0]);
    int status = 0;
    struct rusage usage { };
    wait4(pid, &status, 0, &usage);
    Outcome o;
    int loaded = 0;
    int untouched = 0;
    if (n > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
        std::sscanf(buffer, "%d %d %lf %ld", &loaded, &untouched, &o.ms, &o.reservedKb) == 4) {
        o.loaded = loaded != 0;
        o.untouched = untouched != 0;
    }
    o.peakKb = usage.ru_maxrss;
    return o;
}

class PictureBombs : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() / ("aurelo-bombs-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string Write(const std::string& name, const Bytes& data)
    {
        const std::string path = (dir_ / name).string();
        std::ofstream(path, std::ios::binary) << data;
        return path;
    }

    fs::path dir_;
};

TEST_F(PictureBombs, FailFastWithoutLargeAllocation)
{
    // The baseline: an ordinary small picture, made and loaded the same way.
    const std::string small = (dir_ / "small.png").string();
    QImage picture(16, 16, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(QString::fromStdString(small), "PNG"));
    const Outcome base = LoadInChild(small);
    ASSERT_TRUE(base.loaded);
    std::printf("baseline 16 x 16 PNG: %.1f ms, peak RSS %ld kB\n", base.ms, base.peakKb);

    const struct {
        const char* name;
        Bytes data;
    } bombs[] = {
        // 65535 x 65535 would need 12 GB at 24 bits: beyond what the loader takes.
        {"declared_65535.png", Png(65535, 65535, 2)},
        // Within the size the loader takes, but the data stops after 3 of 30000 rows.
        {"truncated_30000.png", Png(30000, 30000, 3)},
        {"text_claims_1.2GB.png", PngWithHugeText()},
        {"declared_30000.bmp", Bmp(30000, 30000)},
        {"bottom_up_negative.bmp", Bmp(30000, -30000)},
        {"screen_65535.gif", Gif(65535, 65535)},
        // 65287 x 14971 fits the size the loader takes; the file is 140-odd bytes.
        {"truncated_65287x14971.jpg", TruncatedJpeg(65287, 14971)},
        {"progressive_8197x65287.jpg", ProgressiveJpeg(8197, 65287)},
        {"fuzzed_17927x18249.jpg", FuzzedJpeg()},
        {"fuzzed_arithmetic_54535x15106.jpg", FuzzedArithmeticJpeg()},
    };
    for (const auto& bomb : bombs) {
        SCOPED_TRACE(bomb.name);
        const Outcome o = LoadInChild(Write(bomb.name, bomb.data));
        std::printf("%s (%zu bytes): %s in %.1f ms, peak RSS %ld kB, address space reserved "
                    "%ld MB\n",
                    bomb.name, bomb.data.size(), o.loaded ? "loaded" : "refused", o.ms, o.peakKb, o.reservedKb / 1024);
        EXPECT_FALSE(o.loaded);
        EXPECT_TRUE(o.untouched);
        // A large allocation touched would show here; 64 MB is far below any of
        // these pictures and far above what a refusal needs. Address space that
        // is reserved but never touched costs no memory and is only reported.
        EXPECT_LT(o.peakKb - base.peakKb, 64 * 1024);
    }
}

// Whole, valid pictures, not cut short: refused from their header when their
// 24-bit rows would pass the loader's 512 MiB, and taken just below it.
TEST_F(PictureBombs, WholePicturesOverTheBudgetAreRefusedBeforeDecoding)
{
    const struct {
        const char* name;
        Bytes data;
        bool loads;
    } pictures[] = {
        // 171 kB of file, 4.1 GB of picture.
        {"whole_37000.png", BlackPng(37000, 37000, 1), false},
        // Just over: 40 200 bytes a row x 13 400 rows is 538.7 MB.
        {"whole_13400.png", BlackPng(13400, 13400, 8), false},
        {"whole_13400.gif", Gif(13400, 13400), false},
        {"whole_13400.jpg", FlatJpeg(13400, 13400), false},
        {"whole_37000.jpg", FlatJpeg(37000, 37000), false},
        // Just under: 39 900 x 13 300 is 530.7 MB.
        {"whole_13300.png", BlackPng(13300, 13300, 1), true},
    };
    for (const auto& picture : pictures) {
        SCOPED_TRACE(picture.name);
        const Outcome o = LoadInChild(Write(picture.name, picture.data));
        std::printf("%s (%zu bytes): %s in %.1f ms, peak RSS %ld kB\n", picture.name, picture.data.size(),
                    o.loaded ? "loaded" : "refused", o.ms, o.peakKb);
        EXPECT_EQ(o.loaded, picture.loads);
        EXPECT_EQ(o.untouched, !picture.loads);
        if (!picture.loads) {
            EXPECT_LT(o.peakKb, 64 * 1024);
        }
    }
}

} // namespace
