/*
 * Turns raw pixels and samples into files a person can open, each built whole in memory and
 * written at once by save. write_png puts a filter byte before each row, deflates the rows with
 * zlib's compress and wraps them in IHDR, IDAT and IEND chunks, each sealed by put_chunk with a
 * CRC. write_wav writes the 44-byte RIFF header and then the samples, low byte first.
 */
#include "picture_files.h"

#include <zlib.h>

#include <cstdio>
#include <memory>

namespace sample {
namespace {

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// High byte first: 0x01020304 gives 01 02 03 04.
void put_be32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(v >> shift));
}

// Low byte first, only the count asked for: 16 with two bytes gives 10 00.
void put_le(std::vector<uint8_t>& out, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

// A PNG chunk: length, type, data, and the CRC over type and data.
void put_chunk(std::vector<uint8_t>& out, const char type[4], const uint8_t* data, size_t length)
{
    put_be32(out, uint32_t(length));
    const size_t type_at = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data, data + length);
    // The CRC covers the type and the data, never the length in front of them.
    const uLong crc = crc32(0L, out.data() + type_at, uInt(4 + length));
    put_be32(out, uint32_t(crc));
}

bool save(const std::string& path, const std::vector<uint8_t>& bytes)
{
    File f(std::fopen(path.c_str(), "wb"), &std::fclose);
    // A short write answers false and leaves a partial file behind; the file is closed on every
    // path.
    return f && std::fwrite(bytes.data(), 1, bytes.size(), f.get()) == bytes.size();
}

} // namespace

bool write_png(const std::string& path, const std::vector<uint8_t>& rgb, int width, int height)
{
    // Extra bytes beyond width times height times 3 are ignored.
    if (width <= 0 || height <= 0 || rgb.size() < size_t(width) * size_t(height) * 3)
        return false;
    // Each row is preceded by its filter type, 0 (none).
    const size_t row = size_t(width) * 3;
    std::vector<uint8_t> raw;
    // For a 2 by 2 picture, each row is 6 bytes, so raw holds 2 times 7, 14 bytes.
    raw.reserve((row + 1) * size_t(height));
    for (int y = 0; y < height; ++y) {
        raw.push_back(0);
        raw.insert(raw.end(), rgb.begin() + ptrdiff_t(row * size_t(y)),
                   rgb.begin() + ptrdiff_t(row * size_t(y + 1)));
    }
    // compress shrinks packed_size to the bytes it produced, and that length, not the buffer's,
    // goes into IDAT.
    uLongf packed_size = compressBound(uLong(raw.size()));
    std::vector<uint8_t> packed(packed_size);
    if (compress(packed.data(), &packed_size, raw.data(), uLong(raw.size())) != Z_OK)
        return false;

    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    put_be32(header, uint32_t(width));
    put_be32(header, uint32_t(height));
    header.insert(header.end(), {8, 2, 0, 0, 0}); // 8 bits, truecolour, deflate, no filter set, no interlace
    put_chunk(out, "IHDR", header.data(), header.size());
    put_chunk(out, "IDAT", packed.data(), packed_size);
    put_chunk(out, "IEND", nullptr, 0);
    return save(path, out);
}

bool write_wav(const std::string& path, const std::vector<int16_t>& samples, unsigned sample_rate)
{
    const uint32_t data_bytes = uint32_t(samples.size() * 2);
    std::vector<uint8_t> out = {'R', 'I', 'F', 'F'};
    // The RIFF size counts everything after its own eight bytes: for 100 samples, 36 plus 200,
    // 236.
    put_le(out, 36 + data_bytes, 4);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put_le(out, 16, 4);              // format chunk size
    put_le(out, 1, 2);               // PCM
    put_le(out, 1, 2);               // mono
    put_le(out, sample_rate, 4);     //
    put_le(out, sample_rate * 2, 4); // bytes a second
    put_le(out, 2, 2);               // block align
    put_le(out, 16, 2);              // bits a sample
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    put_le(out, data_bytes, 4);
    for (const int16_t s : samples)
        put_le(out, uint16_t(s), 2);
    return save(path, out);
}

} // namespace sample
