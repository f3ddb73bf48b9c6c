/*
 * Turns an in-memory picture into PNG bytes. The view is checked first. Each row is copied behind
 * a filter byte, dropping any stride padding, and the rows are compressed with zlib. The result is
 * wrapped as signature, IHDR, IDAT and IEND chunks, each with a length and a CRC. write_png only
 * stores encode_png's bytes in a file.
 */
#include "base/image/png_writer.h"

#include <array>
#include <fstream>
#include <vector>
#include <zlib.h>

namespace image {
namespace {

// Returns 0 for a value outside the enum, which describes_its_pixels then refuses through row ==
// 0.
int bytes_per_pixel(PixelLayout layout)
{
    switch (layout) {
    case PixelLayout::Gray8:
        return 1;
    case PixelLayout::Rgb24:
        return 3;
    case PixelLayout::Rgba32:
        return 4;
    }
    return 0;
}

// These are the PNG colour types: 0 grey, 2 truecolour, 6 truecolour with alpha.
std::uint8_t colour_type(PixelLayout layout)
{
    switch (layout) {
    case PixelLayout::Gray8:
        return 0;
    case PixelLayout::Rgb24:
        return 2;
    case PixelLayout::Rgba32:
        return 6;
    }
    return 0;
}

// Most significant byte first; 0x0102 becomes 00 00 01 02.
void put_be32(std::string& out, std::uint32_t v)
{
    out.push_back(static_cast<char>(v >> 24));
    out.push_back(static_cast<char>(v >> 16));
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v));
}

// The length counts only the data. The CRC covers the type and the data, starting at crc_from, but
// not the length.
void put_chunk(std::string& out, const char (&type)[5], const std::string& data)
{
    put_be32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t crc_from = out.size();
    out.append(type, 4);
    out += data;
    const auto* crc_bytes = reinterpret_cast<const Bytef*>(out.data() + crc_from);
    put_be32(out, static_cast<std::uint32_t>(crc32(0, crc_bytes, static_cast<uInt>(out.size() - crc_from))));
}

bool describes_its_pixels(const PictureView& p)
{
    // The 65536 bound keeps width × bytes-per-pixel and stride × height within the size arithmetic
    // below.
    if (p.width <= 0 || p.height <= 0 || p.width > 1 << 16 || p.height > 1 << 16)
        return false;
    const std::size_t row = static_cast<std::size_t>(p.width) * bytes_per_pixel(p.layout);
    if (row == 0 || p.stride < row)
        return false;
    // The last row needs only its own bytes, not a full stride. For example, width 10 in Rgb24
    // with stride 32 and height 4 needs 32 × 3 + 30 = 126 bytes.
    return p.pixels.size() >= p.stride * (static_cast<std::size_t>(p.height) - 1) + row;
}

} // namespace

std::string encode_png(const PictureView& p)
{
    if (!describes_its_pixels(p))
        return {};
    const std::size_t row = static_cast<std::size_t>(p.width) * bytes_per_pixel(p.layout);

    // Every row starts with filter type 0 (none): the pictures are small and this keeps the writer plain.
    std::vector<std::uint8_t> raw;
    raw.reserve((row + 1) * static_cast<std::size_t>(p.height));
    for (int y = 0; y < p.height; ++y) {
        raw.push_back(0);
        // Only `row` bytes of each line are taken, so stride padding never reaches the file.
        const auto* line = p.pixels.data() + static_cast<std::size_t>(y) * p.stride;
        raw.insert(raw.end(), line, line + row);
    }
    // compressBound gives the worst-case size. The string is then cut to the length compress2
    // actually wrote. IDAT takes this zlib stream as it is.
    uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(packed_size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, raw.data(),
                  static_cast<uLong>(raw.size()), Z_BEST_SPEED) != Z_OK)
        return {};
    packed.resize(packed_size);

    std::string header;
    // IHDR is 13 bytes: width, height, bit depth, colour type and three method bytes.
    put_be32(header, static_cast<std::uint32_t>(p.width));
    put_be32(header, static_cast<std::uint32_t>(p.height));
    header.push_back(8); // bit depth
    header.push_back(static_cast<char>(colour_type(p.layout)));
    header.append(3, '\0'); // deflate, adaptive filtering, no interlace

    // The fixed eight-byte PNG file signature.
    std::string file("\x89PNG\r\n\x1a\n", 8);
    put_chunk(file, "IHDR", header);
    put_chunk(file, "IDAT", packed);
    put_chunk(file, "IEND", {});
    return file;
}

bool write_png(const std::string& path, const PictureView& picture)
{
    const std::string bytes = encode_png(picture);
    // The file is opened only after encoding succeeds, so an invalid view never creates or
    // truncates it.
    if (bytes.empty())
        return false;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A stream that failed to open makes the write and flush fail, so false covers both.
    return static_cast<bool>(out.flush());
}

} // namespace image
