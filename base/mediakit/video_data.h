// Descriptor of one picture: format, size, planes, field structure and picture type.
// A descriptor filled by a decoder holds a reference to the decoded picture (owner), so its planes
// stay valid for as long as the descriptor keeps it, even when the decoder is reset or deleted.
#pragma once

#include <cstdint>
#include <memory>

namespace mediakit {

enum class ColorFormat
{
    None,
    // Planar sources (what the decoders give) and planar outputs.
    YUV420, // Y, Cb, Cr planes, chroma half size both ways
    YUV422, // chroma half width, full height
    YUV444,
    GRAY, // Y only; chroma is taken as neutral
    YV12, // output only: Y, Cr, Cb planes
    NV12, // output only: Y plane, then interleaved Cb/Cr pairs
    // Packed outputs.
    YUY2,
    UYVY,
    RGB24,
    BGR24,
    BGRA32,
    RGB565,
    RGB555,
};

enum class ColorRange
{
    Studio,
    Full
};

enum class PictureStructure
{
    Progressive,
    TopFieldFirst,
    BottomFieldFirst
};

// 0 means "no picture": a descriptor that holds nothing decoded.
enum class FrameType
{
    None = 0,
    I = 1,
    P = 2,
    B = 3
};

struct Plane
{
    uint8_t* data = nullptr;
    int pitch = 0;
    int width = 0;  // bytes of picture per row (8-bit samples; interleaved planes count each byte)
    int height = 0; // rows
};

struct VideoData
{
    ColorFormat format = ColorFormat::None;
    ColorRange range = ColorRange::Studio;
    PictureStructure structure = PictureStructure::Progressive;
    FrameType frame_type = FrameType::None;
    int width = 0;
    int height = 0;
    int plane_count = 0;
    Plane planes[3];
    int64_t time_stamp = -1;
    // Keeps the decoded picture alive while this descriptor (or a copy of it) refers to it.
    std::shared_ptr<const void> owner;

    void reset() { *this = VideoData(); }
    bool has_picture() const { return frame_type != FrameType::None && plane_count > 0; }
};

} // namespace mediakit
