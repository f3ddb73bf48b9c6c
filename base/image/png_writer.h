#pragma once
// Pictures that tests and the demo leave behind for a person to look at (monitor outputs,
// surfaces, snapshots) are written as PNG: every viewer reads it and zlib is all it needs.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace image {

enum class PixelLayout
{
    Gray8, // one byte a pixel
    Rgb24, // R, G, B
    Rgba32 // R, G, B, A
};

struct PictureView
{
    std::span<const std::uint8_t> pixels;
    int width = 0;
    int height = 0;
    std::size_t stride = 0; // bytes from one row to the next
    PixelLayout layout = PixelLayout::Rgb24;
};

// The whole PNG file for the picture; empty when the view does not describe its pixels
// (no size, a stride shorter than a row, or fewer bytes than the rows need).
std::string encode_png(const PictureView& picture);

// Writes encode_png's bytes to path; false when the picture is invalid or the file cannot be written.
bool write_png(const std::string& path, const PictureView& picture);

} // namespace image
