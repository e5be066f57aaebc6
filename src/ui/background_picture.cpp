/*
 * Turns a loaded bitmap into an image for a client area, either the whole picture stretched or
 * just its top-left piece. The stretch picks a whole reduction factor for each axis, averages
 * blocks of pixels when either factor exceeds one, and leaves the remaining scaling to Qt. An
 * empty bitmap or client gives a null image.
 */
#include "ui/background_picture.h"

#include "storage/bitmap.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

// The bitmap's rows as an image, without a copy: valid while the bitmap is.
QImage Rows(const Bitmap& bitmap)
{
    return QImage(bitmap.Bits(), bitmap.Width(), bitmap.Height(), static_cast<qsizetype>(bitmap.Stride()),
                  QImage::Format_BGR888);
}

// Every kx x ky block of the picture averaged into one pixel.
QImage BoxReduced(const Bitmap& bitmap, int kx, int ky)
{
    // The division drops leftover columns and rows at the right and bottom: 1000 pixels at kx 3
    // give 333, and the last source column is not read.
    const int w = bitmap.Width() / kx;
    const int h = bitmap.Height() / ky;
    QImage out(w, h, QImage::Format_RGB32);
    if (out.isNull())
        return out;
    std::vector<std::uint32_t> sums(static_cast<std::size_t>(w) * 3);
    const std::uint32_t n = static_cast<std::uint32_t>(kx) * static_cast<std::uint32_t>(ky);
    for (int y = 0; y < h; ++y) {
        // One row of sums serves the whole picture, so it must be cleared before the next ky
        // source rows are added.
        std::fill(sums.begin(), sums.end(), 0);
        for (int r = 0; r < ky; ++r) {
            const std::uint8_t* row = bitmap.ScanLine(y * ky + r);
            for (int x = 0; x < w; ++x) {
                std::uint32_t* s = &sums[static_cast<std::size_t>(x) * 3];
                const std::uint8_t* p = row + static_cast<std::size_t>(x) * kx * 3;
                for (int c = 0; c < kx; ++c, p += 3) {
                    s[0] += p[0];
                    s[1] += p[1];
                    s[2] += p[2];
                }
            }
        }
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const std::uint32_t* s = &sums[static_cast<std::size_t>(x) * 3];
            // Adding n / 2 rounds to nearest: a sum of 1000 over 6 pixels gives 167, not 166. The
            // source bytes run blue, green, red, so s[2] is the red.
            line[x] = qRgb(static_cast<int>((s[2] + n / 2) / n), static_cast<int>((s[1] + n / 2) / n),
                           static_cast<int>((s[0] + n / 2) / n));
        }
    }
    return out;
}

} // namespace

QImage StretchedPicture(const Bitmap& bitmap, QSize client)
{
    if (bitmap.Empty() || client.isEmpty())
        return {};
    // Whole factors that leave at least the client's size (under twice it).
    const int kx = std::max(1, bitmap.Width() / client.width());
    // A 5000 x 3000 picture for an 800 x 600 client gets factors 6 and 5, reducing it to 833 x
    // 600. A side shorter than the client's would divide to 0, hence the minimum of 1.
    const int ky = std::max(1, bitmap.Height() / client.height());
    if (kx == 1 && ky == 1)
        return Rows(bitmap).scaled(client, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QImage reduced = BoxReduced(bitmap, kx, ky);
    if (reduced.isNull())
        return {};
    return reduced.scaled(client, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QImage FirstTile(const Bitmap& bitmap, QSize client)
{
    if (bitmap.Empty() || client.isEmpty())
        return {};
    // The copy has its own pixels and does not depend on the bitmap afterwards.
    return Rows(bitmap).copy(0, 0, std::min(bitmap.Width(), client.width()),
                             std::min(bitmap.Height(), client.height()));
}
