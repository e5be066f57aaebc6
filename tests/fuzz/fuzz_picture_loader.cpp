// Fuzzes the picture loader with arbitrary file contents, as a user may pick any
// file in the design dialog or name one in AURELO.INI. Besides not crashing or
// hanging, it checks the loader's promise to its callers: on failure the bitmap
// keeps its previous picture untouched; on success it holds a 24-bit picture.
#include "storage/bitmap.h"
#include "storage/picture_loader.h"

#include <QCoreApplication>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

namespace {

int g_fd = -1;
std::string g_path;
QCoreApplication* g_app = nullptr;

// A small picture with a recognisable pattern, the "previous picture".
void FillPrevious(Bitmap& b)
{
    b.SetPixelFormat(Bitmap::pf24bit);
    b.SetSize(5, 3);
    for (int r = 0; r < 3; ++r)
        for (int i = 0; i < 15; ++i)
            b.ScanLine(r)[i] = static_cast<std::uint8_t>(r * 31 + i * 7);
}

bool SameAsPrevious(const Bitmap& b)
{
    Bitmap want;
    FillPrevious(want);
    if (b.Width() != 5 || b.Height() != 3 || b.PixelFormat() != Bitmap::pf24bit)
        return false;
    for (int r = 0; r < 3; ++r)
        if (std::memcmp(b.ScanLine(r), want.ScanLine(r), 15) != 0)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // The image plug-ins (TIFF, WebP, ...) are found through the application's
    // library paths, as in the program.
    g_app = new QCoreApplication(*argc, *argv);
    // A file in memory: a regular file to the loader, no disk traffic per input.
    g_fd = memfd_create("aurelo-fuzz-picture", MFD_CLOEXEC);
    if (g_fd < 0)
        std::abort();
    g_path = "/proc/self/fd/" + std::to_string(g_fd);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (ftruncate(g_fd, 0) != 0 || pwrite(g_fd, data, size, 0) != static_cast<ssize_t>(size))
        std::abort();
    Bitmap bitmap;
    FillPrevious(bitmap);
    if (LoadImageFile(g_path, &bitmap)) {
        if (bitmap.Empty() || bitmap.PixelFormat() != Bitmap::pf24bit ||
            bitmap.Stride() < static_cast<std::size_t>(bitmap.Width()) * 3) {
            std::fprintf(stderr, "loaded a picture of %d x %d, stride %zu\n", bitmap.Width(), bitmap.Height(),
                         bitmap.Stride());
            std::abort();
        }
        // Every row must be reachable: touch the last byte of the last row.
        volatile std::uint8_t last =
            bitmap.ScanLine(bitmap.Height() - 1)[static_cast<std::size_t>(bitmap.Width()) * 3 - 1];
        static_cast<void>(last);
    } else if (!SameAsPrevious(bitmap)) {
        std::fprintf(stderr, "a failed load changed the previous picture\n");
        std::abort();
    }
    return 0;
}
