#include "storage/picture_loader.h"

#include "fileio/regular_file.h"
#include "storage/bitmap.h"

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QtGlobal>

#include <algorithm>
#include <csetjmp>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <jpeglib.h>
// After jpeglib.h, which it needs.
#include <jerror.h>
#include <png.h>

namespace {

// The largest picture the loader takes, as the bitmap holds it (24-bit rows
// padded to 4 bytes): 512 MiB, some 178 megapixels, more than twice a 24-bit
// camera's 72 MB. A larger picture is refused from the size in its header,
// before anything is decoded: a few megabytes of file can declare gigabytes of
// pixels, and the picture is loaded again at every start.
constexpr std::uint64_t kMaxPixelBytes = std::uint64_t{512} * 1024 * 1024;

bool Fits(std::int64_t width, std::int64_t height)
{
    if (width <= 0 || height <= 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF)
        return false;
    const std::uint64_t row = (static_cast<std::uint64_t>(width) * 3 + 3) / 4 * 4;
    return row * static_cast<std::uint64_t>(height) <= kMaxPixelBytes;
}

// ---- JPEG: straight from the decoder into the bitmap's rows -----------------
// Photos are the usual background and the largest pictures; decoding them
// through Qt's image reader costs a second 32-bit copy and two passes over it.

struct JpegErrors {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

[[noreturn]] void JpegFail(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1); }

void JpegMessage(j_common_ptr info, int level)
{
    // Data that ends before the picture does (the file ends, a marker comes in
    // the middle of a scan, or the coded data is broken so the decoder would
    // grey-fill the rest) is a picture we do not have, not a grey-filled one;
    // and a small file claiming a huge picture is refused at its first scan.
    const int code = info->err->msg_code;
    if (level < 0 &&
        (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER || code == JWRN_HUFF_BAD_CODE || code == JWRN_ARITH_BAD_CODE))
        JpegFail(info);
    // Other warnings (stray bytes between markers and the like) are common in
    // cameras' files and harmless; nothing is printed.
}

struct JpegDecoder {
    jpeg_decompress_struct info{};
    JpegErrors errors{};
    std::FILE* file = nullptr;
    std::vector<std::uint8_t> firstRows;
    ~JpegDecoder()
    {
        jpeg_destroy_decompress(&info);
        if (file)
            std::fclose(file);
    }
};

// Adobe's CMYK JPEGs store the inks inverted (as nearly every CMYK JPEG is);
// a plain multiply by the black channel gives the colour, as Qt's reader does.
void CmykRowToBgr(const std::uint8_t* cmyk, std::uint8_t* bgr, std::size_t width)
{
    for (std::size_t x = 0; x < width; ++x, cmyk += 4, bgr += 3) {
        const unsigned k = cmyk[3];
        bgr[0] = static_cast<std::uint8_t>(k * cmyk[2] / 255);
        bgr[1] = static_cast<std::uint8_t>(k * cmyk[1] / 255);
        bgr[2] = static_cast<std::uint8_t>(k * cmyk[0] / 255);
    }
}

// A stdio stream over a duplicate of fd, so closing it leaves fd open; null on failure.
FILE* OpenDuplicate(int fd)
{
    const int own = ::dup(fd);
    if (own < 0)
        return nullptr;
    FILE* file = ::fdopen(own, "rb");
    if (file == nullptr)
        ::close(own);
    return file;
}

// Reads from its own duplicate of fd.
bool DecodeJpeg(int fd, Bitmap& out)
{
    JpegDecoder d;
    d.info.err = jpeg_std_error(&d.errors.pub);
    d.errors.pub.error_exit = JpegFail;
    d.errors.pub.emit_message = JpegMessage;
    d.file = OpenDuplicate(fd);
    if (d.file == nullptr)
        return false;
    // Nothing with a destructor is made from here on in this function: a jump
    // back here skips no clean-up.
    if (setjmp(d.errors.jump))
        return false;
    jpeg_create_decompress(&d.info);
    jpeg_stdio_src(&d.info, d.file);
    jpeg_read_header(&d.info, TRUE);
    // Arithmetic-coded JPEGs are refused: hardly any program writes or reads
    // them, and their decoder fills missing data with zeros without a word, so
    // a few hundred bytes could claim, and make us decode, gigabytes.
    if (d.info.arith_code)
        return false;
    // CMYK is decoded here too, so that it gets the same early-end check as
    // every other JPEG (Qt would reserve the declared size before reading).
    const bool cmyk = d.info.jpeg_color_space == JCS_CMYK || d.info.jpeg_color_space == JCS_YCCK;
    // The size in the header, before anything is allocated for the pixels.
    if (!Fits(d.info.image_width, d.info.image_height))
        return false;
    d.info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGR;
    jpeg_start_decompress(&d.info);
    const int components = cmyk ? 4 : 3;
    if (d.info.output_components != components || !Fits(d.info.output_width, d.info.output_height))
        return false;
    // The first rows are decoded before the picture's memory is taken: a small
    // file that declares a huge picture runs out of data here.
    const std::size_t width = d.info.output_width;
    const std::size_t rowBytes = width * static_cast<std::size_t>(components);
    JSAMPROW rows[16];
    const int batch = std::clamp(d.info.rec_outbuf_height, 1, 16);
    const int buffered = cmyk ? 16 : batch;
    d.firstRows.resize(rowBytes * static_cast<std::size_t>(buffered));
    for (int i = 0; i < buffered; ++i)
        rows[i] = d.firstRows.data() + rowBytes * static_cast<std::size_t>(i);
    const int decoded = static_cast<int>(jpeg_read_scanlines(&d.info, rows, static_cast<JDIMENSION>(batch)));

    out.SetPixelFormat(Bitmap::pf24bit);
    out.SetSize(static_cast<int>(d.info.output_width), static_cast<int>(d.info.output_height));
    for (int i = 0; i < decoded; ++i) {
        if (cmyk)
            CmykRowToBgr(rows[i], out.ScanLine(i), width);
        else
            std::memcpy(out.ScanLine(i), rows[i], rowBytes);
    }
    const int height = static_cast<int>(d.info.output_height);
    while (static_cast<int>(d.info.output_scanline) < height) {
        const int first = static_cast<int>(d.info.output_scanline);
        int count = 0;
        for (; count < 16 && first + count < height; ++count) {
            if (!cmyk)
                rows[count] = out.ScanLine(first + count);
        }
        const int got = static_cast<int>(jpeg_read_scanlines(&d.info, rows, static_cast<JDIMENSION>(count)));
        if (cmyk) {
            for (int i = 0; i < got; ++i)
                CmykRowToBgr(rows[i], out.ScanLine(first + i), width);
        }
    }
    jpeg_finish_decompress(&d.info);
    return true;
}

// ---- PNG: libpng straight into the bitmap's rows -----------------------------
// Qt's reader leaves libpng's own error output on, which prints its messages
// ("Read Error", "Invalid IHDR data") to standard error; a broken picture is a
// failed load here and nothing more. It also spares the 32-bit copy.

struct PngDecoder {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::FILE* file = nullptr;
    std::vector<std::uint8_t> firstRow;
    ~PngDecoder()
    {
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        if (file)
            std::fclose(file);
    }
};

[[noreturn]] void PngFail(png_structp png, png_const_charp) { png_longjmp(png, 1); }

void PngWarning(png_structp, png_const_charp) { }

bool IsPng(int fd)
{
    png_byte head[8] = {};
    return ::pread(fd, head, sizeof head, 0) == 8 && png_sig_cmp(head, 0, sizeof head) == 0;
}

// Reads from its own duplicate of fd. The colours come out as Qt's reader
// gives them: palette and grey expanded, 16 bits rounded to 8, alpha dropped
// (the stored colour stays), no gamma applied.
bool DecodePng(int fd, Bitmap& out)
{
    PngDecoder d;
    d.file = OpenDuplicate(fd);
    if (d.file == nullptr)
        return false;
    if (::lseek(::fileno(d.file), 0, SEEK_SET) != 0)
        return false;
    d.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngFail, PngWarning);
    if (d.png == nullptr)
        return false;
    d.info = png_create_info_struct(d.png);
    if (d.info == nullptr)
        return false;
    // Nothing with a destructor is made from here on in this function: a jump
    // back here skips no clean-up.
    if (setjmp(png_jmpbuf(d.png)))
        return false;
    png_init_io(d.png, d.file);
    // Only the pixels and their palette and transparency are used; every other
    // chunk is passed over unread. libpng would take a text chunk's buffer
    // as large as the chunk claims and clear it before reading: a hundred
    // bytes of file claiming 1.2 GB of text cost that memory and seconds.
    png_set_keep_unknown_chunks(d.png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_read_info(d.png, d.info);
    const png_uint_32 width = png_get_image_width(d.png, d.info);
    const png_uint_32 height = png_get_image_height(d.png, d.info);
    if (!Fits(width, height))
        return false;
    png_set_expand(d.png);
    png_set_scale_16(d.png);
    png_set_strip_alpha(d.png);
    png_set_gray_to_rgb(d.png);
    png_set_bgr(d.png);
    const int passes = png_set_interlace_handling(d.png);
    png_read_update_info(d.png, d.info);
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
    if (png_get_channels(d.png, d.info) != 3 || png_get_bit_depth(d.png, d.info) != 8 ||
        png_get_rowbytes(d.png, d.info) != rowBytes)
        return false;
    // The first row is decoded before the picture's memory is taken: a small
    // file that declares a large picture runs out of data here.
    if (passes == 1) {
        d.firstRow.resize(rowBytes);
        png_read_row(d.png, d.firstRow.data(), nullptr);
    }
    out.SetPixelFormat(Bitmap::pf24bit);
    out.SetSize(static_cast<int>(width), static_cast<int>(height));
    const int rows = static_cast<int>(height);
    if (passes == 1) {
        std::memcpy(out.ScanLine(0), d.firstRow.data(), rowBytes);
        for (int y = 1; y < rows; ++y)
            png_read_row(d.png, out.ScanLine(y), nullptr);
    } else {
        for (int pass = 0; pass < passes; ++pass)
            for (int y = 0; y < rows; ++y)
                png_read_row(d.png, out.ScanLine(y), nullptr);
    }
    // Every row is in: what follows the pixels (text, a missing end chunk)
    // does not take the picture away.
    if (setjmp(png_jmpbuf(d.png)))
        return true;
    png_read_end(d.png, nullptr);
    return true;
}

// ---- Everything else: Qt's image reader ------------------------------------

// Qt's image handlers report a broken file on Qt's log (through qWarning);
// the picture loader's answer is its failed load, so the messages raised by
// a decode on this thread are dropped and every other message goes on.
thread_local bool t_decoding = false;
QtMessageHandler g_nextHandler = nullptr;

void QuietWhileDecoding(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (t_decoding && type != QtFatalMsg)
        return;
    if (g_nextHandler)
        g_nextHandler(type, context, text);
    else
        qt_message_output(type, context, text);
}

// Qt's TIFF plugin leaves libtiff's own handlers on, and those print to
// standard error. Once the plugin has brought libtiff in, its handlers are
// switched off (libtiff then says nothing); until then there is nothing to do.
void QuietLibtiff()
{
    static bool done = false;
    if (done)
        return;
    using Handler = void (*)(const char*, const char*, va_list);
    using SetHandler = Handler (*)(Handler);
    for (const char* name : {"libtiff.so.6", "libtiff.so.5"}) {
        void* lib = ::dlopen(name, RTLD_LAZY | RTLD_NOLOAD);
        if (lib == nullptr)
            continue;
        for (const char* setter : {"TIFFSetErrorHandler", "TIFFSetWarningHandler"}) {
            if (auto set = reinterpret_cast<SetHandler>(::dlsym(lib, setter)))
                set(nullptr);
        }
        ::dlclose(lib);
        done = true;
    }
}

class QuietDecode {
public:
    QuietDecode()
    {
        // Installed once, in front of whatever handler there is then.
        static const bool installed = [] {
            g_nextHandler = qInstallMessageHandler(QuietWhileDecoding);
            return true;
        }();
        static_cast<void>(installed);
        t_decoding = true;
    }
    ~QuietDecode() { t_decoding = false; }
    QuietDecode(const QuietDecode&) = delete;
    QuietDecode& operator=(const QuietDecode&) = delete;
};

// Qt refuses by default to decode images over 128 MB; ours may be larger. The
// limit is raised for one picture at a time, to what its declared size needs,
// and put back afterwards.
class AllocationLimit {
public:
    explicit AllocationLimit(int megabytes)
        : saved_(QImageReader::allocationLimit())
    {
        QImageReader::setAllocationLimit(megabytes);
    }
    ~AllocationLimit() { QImageReader::setAllocationLimit(saved_); }
    AllocationLimit(const AllocationLimit&) = delete;
    AllocationLimit& operator=(const AllocationLimit&) = delete;

private:
    int saved_;
};

int LimitFor(std::int64_t width, std::int64_t height)
{
    // The decoders may use up to 8 bytes a pixel (16 bits per channel) before
    // the conversion to 24 bits.
    // A picture that does not tell its size beforehand gets room for the
    // largest we take at 4 bytes a pixel.
    std::uint64_t bytes = kMaxPixelBytes / 3 * 4;
    if (width > 0 && height > 0)
        bytes = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 8;
    return static_cast<int>(bytes / (1024 * 1024) + 1);
}

bool DecodeWithQt(int fd, Bitmap& out)
{
    // From the start, whatever was read from fd before.
    if (::lseek(fd, 0, SEEK_SET) != 0)
        return false;
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return false;
    QuietDecode quiet;
    // No file name is given to the reader, so the format comes from the content alone.
    QImageReader reader(&file);
    reader.setDecideFormatFromContent(true);
    if (!reader.canRead())
        return false;
    QuietLibtiff();
    // The size in the header, checked before anything is decoded: a small file
    // that declares an enormous picture is refused here, before any allocation.
    const QSize declared = reader.size();
    if (declared.isValid() && !Fits(declared.width(), declared.height()))
        return false;
    QImage image;
    {
        AllocationLimit limit(LimitFor(declared.width(), declared.height()));
        if (!reader.read(&image) || image.isNull() || !Fits(image.width(), image.height()))
            return false;
    }
    // Alpha is dropped, not blended (premultiplied pixels are taken back to
    // their colour); in place where Qt can, so the picture is not held a third time.
    image.convertTo(QImage::Format_BGR888);
    if (image.format() != QImage::Format_BGR888 || image.isNull())
        return false;

    out.SetPixelFormat(Bitmap::pf24bit);
    out.SetSize(image.width(), image.height());
    const std::size_t rowBytes = static_cast<std::size_t>(image.width()) * 3;
    for (int r = 0; r < image.height(); ++r)
        std::memcpy(out.ScanLine(r), image.constScanLine(r), rowBytes);
    return true;
}

// libjpeg takes any file that starts with the start-of-image marker, so the
// same test decides which decoder gets it.
bool IsJpeg(int fd)
{
    unsigned char head[2] = {};
    return ::pread(fd, head, sizeof head, 0) == 2 && head[0] == 0xFF && head[1] == 0xD8;
}

} // namespace

bool LoadImageFile(const std::string& path, Bitmap* bitmap)
{
    if (bitmap == nullptr)
        return false;
    try {
        // A pipe or a device named in the settings must not keep us waiting.
        struct stat st { };
        const int fd = fileio::OpenRegular(path, st);
        if (fd < 0)
            return false;
        struct Closer {
            int fd;
            ~Closer() { ::close(fd); }
        } closer{fd};
        // The picture is decoded into a bitmap of its own and handed over only
        // once complete: every failure leaves the caller's bitmap as it was.
        Bitmap decoded;
        const bool done = IsJpeg(fd) ? DecodeJpeg(fd, decoded)
            : IsPng(fd)              ? DecodePng(fd, decoded)
                                     : DecodeWithQt(fd, decoded);
        if (!done)
            return false;
        *bitmap = std::move(decoded);
        return true;
    } catch (...) {
        return false;
    }
}
