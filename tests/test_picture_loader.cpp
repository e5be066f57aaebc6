// The picture loader on real files that the tests make: Qt writes most of
// them, Debian's convert the GIFs, and the broken ones are made byte by byte.
#include "storage/bitmap.h"
#include "storage/picture_loader.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QString>
#include <QtEndian>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using Bgr = std::array<int, 3>;

Bgr PixelAt(const Bitmap& bitmap, int x, int y)
{
    const std::uint8_t* p = bitmap.ScanLine(y) + 3 * x;
    return {p[0], p[1], p[2]};
}

Bgr ToBgr(QColor c) { return {c.blue(), c.green(), c.red()}; }

std::string Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void Put(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// A picture where every pixel differs from its neighbours, so a row shift or
// a swapped channel shows.
QImage Pattern(int width, int height, QImage::Format format = QImage::Format_RGB32)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixelColor(x, y, QColor((20 + 70 * x) % 256, (10 + 50 * y) % 256, (x * 31 + y * 17 + 5) % 256));
    return image.convertToFormat(format);
}

std::uint32_t Crc32(const QByteArray& bytes)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (char ch : bytes) {
        crc ^= static_cast<std::uint8_t>(ch);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

QByteArray Chunk(const char* type, const QByteArray& data)
{
    QByteArray length(4, 0), crc(4, 0);
    qToBigEndian<quint32>(static_cast<quint32>(data.size()), length.data());
    const QByteArray body = QByteArray(type) + data;
    qToBigEndian<quint32>(Crc32(body), crc.data());
    return length + body + crc;
}

// A well-formed PNG head that declares width x height RGB pixels, followed by
// a few compressed bytes: a file of some dozens of bytes.
std::string PngBomb(quint32 width, quint32 height)
{
    QByteArray ihdr(13, 0);
    qToBigEndian<quint32>(width, ihdr.data());
    qToBigEndian<quint32>(height, ihdr.data() + 4);
    ihdr[8] = 8; // bits per channel
    ihdr[9] = 2; // RGB
    const QByteArray zlib = qCompress(QByteArray(64, 0)).mid(4); // without Qt's length prefix
    const QByteArray png =
        QByteArray("\x89PNG\r\n\x1a\n", 8) + Chunk("IHDR", ihdr) + Chunk("IDAT", zlib) + Chunk("IEND", QByteArray());
    return png.toStdString();
}

// The frame header of a baseline or progressive JPEG made to declare another size.
std::string JpegDeclaring(std::string jpeg, int width, int height)
{
    auto sof = jpeg.find("\xFF\xC0");
    if (sof == std::string::npos)
        sof = jpeg.find("\xFF\xC2");
    if (sof == std::string::npos)
        return {};
    jpeg[sof + 5] = static_cast<char>(height >> 8);
    jpeg[sof + 6] = static_cast<char>(height & 0xFF);
    jpeg[sof + 7] = static_cast<char>(width >> 8);
    jpeg[sof + 8] = static_cast<char>(width & 0xFF);
    return jpeg;
}

class PictureLoaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char name[] = "/tmp/aurelo-pictures-XXXXXX";
        dir = ::mkdtemp(name);
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string Save(const QImage& image, const std::string& name, const char* format, int quality = -1)
    {
        const std::string path = dir + "/" + name;
        EXPECT_TRUE(image.save(QString::fromStdString(path), format, quality)) << name;
        return path;
    }
    // Files that Qt does not write go through Debian's convert; frames are
    // written as PNG first.
    std::string Convert(const std::vector<QImage>& frames, const std::string& name, const std::string& options = "")
    {
        std::string command = "/usr/bin/convert";
        for (std::size_t i = 0; i < frames.size(); ++i) {
            command += ' ';
            command += Save(frames[i], name + std::to_string(i) + ".png", "PNG");
        }
        const std::string path = dir + "/" + name;
        command += options;
        command += ' ';
        command += path;
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return path;
    }

    std::string dir;
};

void ExpectPicture(const Bitmap& bitmap, const QImage& expected, int tolerance)
{
    ASSERT_EQ(bitmap.PixelFormat(), Bitmap::pf24bit);
    ASSERT_EQ(bitmap.Width(), expected.width());
    ASSERT_EQ(bitmap.Height(), expected.height());
    for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width(); ++x) {
            const Bgr got = PixelAt(bitmap, x, y);
            const Bgr want = ToBgr(expected.pixelColor(x, y));
            for (int k = 0; k < 3; ++k)
                ASSERT_NEAR(got[k], want[k], tolerance) << "pixel " << x << "," << y << " byte " << k;
        }
}

TEST_F(PictureLoaderTest, FormatsDecodeToTopDownBgrRows)
{
    const QImage odd = Pattern(3, 3); // 9 bytes a row, padded to 12 in the bitmap
    const QImage wide = Pattern(37, 5);
    QImage flat(16, 8, QImage::Format_RGB32);
    flat.fill(QColor(200, 120, 40));
    // Grey rows, so JPEG's colour subsampling cannot blur them into each other.
    QImage rows(3, 3, QImage::Format_RGB32);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            rows.setPixelColor(x, y, QColor::fromRgb(y * 120, y * 120, y * 120));
    struct Case {
        std::string path;
        QImage expected;
        int tolerance;
    } cases[] = {
        {Save(odd, "odd.bmp", "BMP"), odd, 0},
        {Save(odd, "odd.png", "PNG"), odd, 0},
        {Save(wide, "wide.bmp", "BMP"), wide, 0},
        {Save(wide, "wide.ppm", "PPM"), wide, 0},
        // Flat colour survives JPEG almost exactly.
        {Save(flat, "flat.jpg", "JPEG", 100), flat, 3},
        {Save(rows, "rows.jpg", "JPEG", 100), rows, 3},
        {Save(rows.convertToFormat(QImage::Format_Grayscale8), "grey.jpg", "JPEG", 100), rows, 3},
        {Convert({flat}, "progressive.jpg", " -quality 100 -interlace JPEG"), flat, 3},
        {Convert({flat}, "cmyk.jpg", " -quality 100 -colorspace CMYK"), flat, 6},
        // A GIF holds 256 colours; the pattern has fewer.
        {Convert({odd}, "odd.gif"), odd, 0},
        // Chosen by content, not by name.
        {Save(wide, "wide-really-a-png.jpg", "PNG"), wide, 0},
        {Save(odd, "no-extension", "BMP"), odd, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Bitmap bitmap;
        ASSERT_TRUE(LoadImageFile(c.path, &bitmap));
        ExpectPicture(bitmap, c.expected, c.tolerance);
        EXPECT_GE(bitmap.Stride(), static_cast<std::size_t>(bitmap.Width()) * 3);
        EXPECT_EQ(bitmap.Stride() % 4, 0u);
    }
}

TEST_F(PictureLoaderTest, OtherPixelFormatsComeOutAs24BitColour)
{
    // Alpha: the stored colour stays, whatever the transparency.
    QImage alpha(4, 2, QImage::Format_ARGB32);
    alpha.fill(QColor(10, 200, 30, 255));
    alpha.setPixelColor(0, 0, QColor(250, 100, 50, 128));
    alpha.setPixelColor(1, 0, QColor(40, 80, 160, 0));
    QImage alphaSeen(alpha.size(), QImage::Format_RGB32);
    for (int y = 0; y < alpha.height(); ++y)
        for (int x = 0; x < alpha.width(); ++x) {
            QColor c = alpha.pixelColor(x, y);
            c.setAlpha(255);
            alphaSeen.setPixelColor(x, y, c);
        }

    QImage palette = Pattern(5, 4).convertToFormat(QImage::Format_Indexed8);
    QImage transparentPalette = palette;
    QList<QRgb> table = transparentPalette.colorTable();
    table[transparentPalette.pixelIndex(0, 0)] &= 0x00FFFFFFu; // that colour fully transparent
    transparentPalette.setColorTable(table);

    const QImage grey = Pattern(6, 3, QImage::Format_Grayscale8);
    const QImage grey16 = Pattern(6, 3, QImage::Format_Grayscale16);
    const QImage deep = Pattern(7, 3, QImage::Format_RGBX64);
    QImage deepAlpha = Pattern(7, 3, QImage::Format_RGBA64);
    deepAlpha.setPixelColor(2, 1, QColor(90, 60, 30, 10));
    QImage deepAlphaSeen = deepAlpha.convertToFormat(QImage::Format_RGBA64);
    deepAlphaSeen.setPixelColor(2, 1, QColor(90, 60, 30));

    struct Case {
        std::string path;
        QImage expected;
        int tolerance;
    } cases[] = {
        {Save(alpha, "alpha.png", "PNG"), alphaSeen, 0},
        {Save(palette, "palette.png", "PNG"), palette, 0},
        {Save(transparentPalette, "palette-alpha.png", "PNG"), palette, 0},
        {Save(grey, "grey.png", "PNG"), grey, 0},
        {Save(grey16, "grey16.png", "PNG"), grey16, 1},
        {Save(deep, "deep.png", "PNG"), deep, 1},
        {Save(deepAlpha, "deep-alpha.png", "PNG"), deepAlphaSeen, 1},
    };
    // Make sure the fixtures are what they claim: byte 24 of a PNG is its bit depth.
    EXPECT_EQ(Slurp(cases[4].path).at(24), 16);
    EXPECT_EQ(Slurp(cases[5].path).at(24), 16);
    EXPECT_EQ(Slurp(cases[1].path).at(25), 3); // colour type: palette

    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Bitmap bitmap;
        ASSERT_TRUE(LoadImageFile(c.path, &bitmap));
        ExpectPicture(bitmap, c.expected, c.tolerance);
    }
}

TEST_F(PictureLoaderTest, AnimatedGifGivesItsFirstFrame)
{
    QImage red(6, 4, QImage::Format_RGB32), blue(6, 4, QImage::Format_RGB32);
    red.fill(QColor(255, 0, 0));
    blue.fill(QColor(0, 0, 255));
    const std::string path = Convert({red, blue, blue}, "anim.gif");
    Bitmap bitmap;
    ASSERT_TRUE(LoadImageFile(path, &bitmap));
    ExpectPicture(bitmap, red, 0);
}

TEST_F(PictureLoaderTest, FailuresLeaveThePreviousPictureUntouched)
{
    const QImage before = Pattern(3, 2);
    const std::string good = Save(before, "good.png", "PNG");

    const std::string text = dir + "/notes.png";
    Put(text, "This is a text file, not a picture.\n");
    const std::string empty = dir + "/empty.jpg";
    Put(empty, "");
    const std::string truncated = dir + "/truncated.png";
    const std::string whole = Slurp(Save(Pattern(64, 64), "whole.png", "PNG"));
    Put(truncated, whole.substr(0, whole.size() / 2));
    const std::string truncatedJpeg = dir + "/truncated.jpg";
    const std::string photo = Slurp(Save(Pattern(64, 64), "photo.jpg", "JPEG", 90));
    Put(truncatedJpeg, photo.substr(0, photo.size() / 2));
    const std::string bomb = dir + "/bomb.png";
    Put(bomb, PngBomb(100000, 100000));
    // Small files whose size in the header is beyond what we take, or within
    // it but with the data of a 64 x 64 picture behind it.
    const std::string jpegBomb = dir + "/bomb.jpg";
    Put(jpegBomb, JpegDeclaring(photo, 65000, 65000));
    const std::string jpegShortData = dir + "/short-data.jpg";
    Put(jpegShortData, JpegDeclaring(photo, 30000, 30000));
    const std::string progressiveShortData = dir + "/progressive-short-data.jpg";
    Put(progressiveShortData,
        JpegDeclaring(Slurp(Convert({Pattern(64, 64)}, "progressive.jpg", " -quality 90 -interlace JPEG")), 30000,
                      30000));
    for (const std::string& path : {jpegBomb, jpegShortData, progressiveShortData})
        ASSERT_GT(Slurp(path).size(), 0u) << path;
    const std::string fifo = dir + "/pipe.png";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0); // opening it for reading would wait for a writer
    const std::string folder = dir + "/folder.png";
    fs::create_directory(folder);

    const std::string failing[] = {
        text, empty,  truncated, truncatedJpeg,       bomb, jpegBomb, jpegShortData, progressiveShortData,
        fifo, folder, "",        dir + "/missing.png"};
    Bitmap bitmap;
    ASSERT_TRUE(LoadImageFile(good, &bitmap));
    const std::uint8_t* const bits = bitmap.Bits();
    for (const std::string& path : failing) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(LoadImageFile(path, &bitmap));
        ExpectPicture(bitmap, before, 0);
        EXPECT_EQ(bitmap.Bits(), bits);
    }
    EXPECT_LT(Slurp(bomb).size(), 100u);

    // An untouched new bitmap stays as it was too.
    Bitmap fresh;
    EXPECT_FALSE(LoadImageFile(bomb, &fresh));
    EXPECT_EQ(fresh.PixelFormat(), Bitmap::pfDevice);
    EXPECT_TRUE(fresh.Empty());
    EXPECT_FALSE(LoadImageFile(good, nullptr));
}

TEST_F(PictureLoaderTest, SecondLoadReplacesTheFirstWithItsOwnSize)
{
    const QImage big = Pattern(40, 30), small = Pattern(3, 5);
    Bitmap bitmap;
    ASSERT_TRUE(LoadImageFile(Save(big, "big.bmp", "BMP"), &bitmap));
    ASSERT_TRUE(LoadImageFile(Save(small, "small.png", "PNG"), &bitmap));
    ExpectPicture(bitmap, small, 0);

    // Another picture of the same size lands at another address, which is how
    // a painter that keeps a converted copy knows the picture changed.
    const std::uint8_t* const first = bitmap.Bits();
    ASSERT_TRUE(LoadImageFile(Save(small.mirrored(true, false), "small.bmp", "BMP"), &bitmap));
    ExpectPicture(bitmap, small.mirrored(true, false), 0);
    EXPECT_NE(bitmap.Bits(), first);
}

// Larger than the 128 MB that Qt allows by default once decoded at 4 bytes a pixel.
TEST_F(PictureLoaderTest, FiftyMegapixelPictureLoads)
{
    QImage photo(8660, 5774, QImage::Format_RGB32);
    photo.fill(QColor(30, 60, 90));
    photo.setPixelColor(8659, 5773, QColor(255, 255, 255));
    const std::string path = Save(photo, "large.png", "PNG");
    photo = QImage();
    Bitmap bitmap;
    ASSERT_TRUE(LoadImageFile(path, &bitmap));
    EXPECT_EQ(bitmap.Width(), 8660);
    EXPECT_EQ(bitmap.Height(), 5774);
    EXPECT_EQ(PixelAt(bitmap, 0, 0), (Bgr{90, 60, 30}));
    EXPECT_EQ(PixelAt(bitmap, 8659, 5773), (Bgr{255, 255, 255}));
}

// What the loader's process writes to standard error while f runs.
template <typename F> std::string StandardErrorOf(F f)
{
    std::fflush(stderr);
    char name[] = "/tmp/aurelo-stderr-XXXXXX";
    const int capture = ::mkstemp(name);
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(capture, STDERR_FILENO);
    f();
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(capture);
    const std::string text = Slurp(name);
    ::unlink(name);
    return text;
}

TEST_F(PictureLoaderTest, BrokenPicturesFailWithoutAWordOnStandardError)
{
    const std::string png = Slurp(Save(Pattern(40, 30), "whole.png", "PNG"));
    // Bit depth 3 does not exist: libpng calls the header invalid. The CRC is made right.
    QByteArray ihdr = QByteArray::fromStdString(png.substr(16, 13));
    ihdr[8] = 3;
    const std::string badHeader = png.substr(0, 8) + Chunk("IHDR", ihdr).toStdString() + png.substr(33);
    std::string badCrc = png;
    badCrc[29] = static_cast<char>(badCrc[29] ^ 0x55);
    const std::string xpm = Slurp(Save(Pattern(40, 30), "whole.xpm", "XPM"));
    const std::string icns = Slurp(Save(Pattern(32, 32), "whole.icns", "ICNS"));
    const std::string tiff = Slurp(Save(Pattern(40, 30), "whole.tif", "TIFF"));
    const struct {
        const char* name;
        std::string bytes;
    } broken[] = {
        {"cut.png", png.substr(0, png.size() / 2)}, // "Read Error"
        {"bad-header.png", badHeader}, // "Invalid IHDR data"
        {"bad-crc.png", badCrc},
        {"cut.xpm", xpm.substr(0, xpm.size() / 2)}, // pixels missing
        {"cut.tif", tiff.substr(0, tiff.size() / 2)}, // libtiff's own messages
        {"spoilt.icns", icns.substr(0, 8) + std::string(8, '\xFF') + icns.substr(16)},
    };
    for (const auto& b : broken) {
        SCOPED_TRACE(b.name);
        const std::string path = dir + "/" + b.name;
        Put(path, b.bytes);
        Bitmap bitmap;
        bool loaded = true;
        EXPECT_EQ(StandardErrorOf([&] { loaded = LoadImageFile(path, &bitmap); }), "");
        EXPECT_FALSE(loaded);
    }
    // Qt's other messages still come through.
    EXPECT_NE(StandardErrorOf([] { qWarning("still heard"); }), "");
}

} // namespace
