#pragma once
// The program's own 24-bit picture: blue-green-red rows, top row first, each row
// padded to a multiple of 4 bytes. Stands where the platform bitmap stood.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

class Bitmap {
public:
    enum TPixelFormat { pfDevice, pf24bit };

    Bitmap() = default;
    // A picture is moved, never copied: it can be hundreds of megabytes.
    Bitmap(Bitmap&&) noexcept = default;
    Bitmap& operator=(Bitmap&&) noexcept = default;

    TPixelFormat PixelFormat() const { return format_; }
    void SetPixelFormat(TPixelFormat f) { format_ = f; }
    // New rows are black. Throws std::bad_alloc (or std::length_error) when the
    // rows cannot be held; the bitmap is then unchanged.
    void SetSize(int width, int height);
    std::uint8_t* ScanLine(int row);
    const std::uint8_t* ScanLine(int row) const;

    int Width() const { return width_; }
    int Height() const { return height_; }
    bool Empty() const { return width_ <= 0 || height_ <= 0; }
    std::size_t Stride() const { return stride_; }
    // The rows back to back, for painting without a copy. A picture put in by
    // the loader always lives at a new address, so the address tells pictures apart.
    const std::uint8_t* Bits() const { return pixels_.get(); }

private:
    struct Free {
        void operator()(std::uint8_t* p) const { std::free(p); }
    };
    TPixelFormat format_ = pfDevice;
    int width_ = 0;
    int height_ = 0;
    std::size_t stride_ = 0;
    std::size_t bytes_ = 0;
    std::unique_ptr<std::uint8_t[], Free> pixels_;
};
