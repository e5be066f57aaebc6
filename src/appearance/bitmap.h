#pragma once
// The program's own 24-bit picture: blue-green-red rows, top row first, each row
// padded to a multiple of 4 bytes. Stands where the platform bitmap stood.
#include <cstddef>
#include <cstdint>
#include <vector>

class Bitmap {
public:
    enum TPixelFormat { pfDevice, pf24bit };

    TPixelFormat PixelFormat() const { return format_; }
    void SetPixelFormat(TPixelFormat f) { format_ = f; }
    // Throws std::bad_alloc (or std::length_error) when the rows cannot be held.
    void SetSize(int width, int height);
    std::uint8_t* ScanLine(int row);
    const std::uint8_t* ScanLine(int row) const;

    int Width() const { return width_; }
    int Height() const { return height_; }
    bool Empty() const { return width_ <= 0 || height_ <= 0; }
    std::size_t Stride() const { return stride_; }
    // The rows back to back, for painting without a copy.
    const std::uint8_t* Bits() const { return pixels_.data(); }

private:
    TPixelFormat format_ = pfDevice;
    int width_ = 0;
    int height_ = 0;
    std::size_t stride_ = 0;
    std::vector<std::uint8_t> pixels_;
};
