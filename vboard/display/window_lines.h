// A window's lines as the DSP writes them into the PC's memory: the composed frame's samples
// taken by nearest sample (the same source column for every line) and put in the window's pixel
// format. Pure pixel work, kept apart from the engine that checks the records and walks the
// pages, so that it is built as the hardware is: optimised.
#pragma once

#include <cstdint>
#include <span>

namespace vboard::display {

// The pixel layouts the board writes (the display block's format codes name them).
enum class LineFormat
{
    rgb555,
    rgb565,
    rgb24,
    rgb32, // blue, green, red and a spare zero byte
    yv12,  // the luma line; every other line also gives a chroma line of each plane
    uyvy,
    grey,
};

// One frame line: its luma samples and the chroma line that goes with it (4:2:0).
struct SourceLine
{
    const uint8_t* luma;
    const uint8_t* cb;
    const uint8_t* cr;
};

// Destination column x shows source column source_column[x]; `out` takes source_column.size()
// pixels. For YV12, out_cb and out_cr take one sample for every two columns (rounded up).
void convert_line(LineFormat format, const SourceLine& in, std::span<const uint32_t> source_column,
                  uint8_t* out, uint8_t* out_cb, uint8_t* out_cr);

} // namespace vboard::display
