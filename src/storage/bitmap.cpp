#include "storage/bitmap.h"

#include <limits>
#include <new>
#include <stdexcept>

void Bitmap::SetSize(int width, int height)
{
    if (width < 0 || height < 0)
        throw std::length_error("Bitmap::SetSize: negative size");
    // Rows of 3-byte pixels, each padded to a multiple of 4 bytes.
    const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
    const std::size_t rows = static_cast<std::size_t>(height);
    if (rows != 0 && stride > std::numeric_limits<std::size_t>::max() / rows)
        throw std::length_error("Bitmap::SetSize: too large");
    const std::size_t bytes = stride * rows;
    if (bytes != bytes_ || !pixels_) {
        // A fresh block, so a smaller picture does not keep a larger one's
        // memory. calloc: large blocks come zeroed from the system, without a
        // pass over them.
        auto* fresh = static_cast<std::uint8_t*>(std::calloc(bytes == 0 ? 1 : bytes, 1));
        if (fresh == nullptr)
            throw std::bad_alloc();
        pixels_.reset(fresh);
        bytes_ = bytes;
    }
    width_ = width;
    height_ = height;
    stride_ = stride;
}

std::uint8_t* Bitmap::ScanLine(int row)
{
    if (row < 0 || row >= height_)
        throw std::out_of_range("Bitmap::ScanLine: row out of range");
    return pixels_.get() + static_cast<std::size_t>(row) * stride_;
}

const std::uint8_t* Bitmap::ScanLine(int row) const
{
    if (row < 0 || row >= height_)
        throw std::out_of_range("Bitmap::ScanLine: row out of range");
    return pixels_.get() + static_cast<std::size_t>(row) * stride_;
}
