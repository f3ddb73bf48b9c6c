// Picture output: from a context's decoded picture to the caller's buffer and format.
#pragma once

#include <cstdint>

#include "base/mediakit/video_data.h"
#include "base/mediakit/video_processing.h"

namespace framix {

// Largest output picture, each way.
inline constexpr int kMaxOutputSide = 8192;

struct OutputFormatRow
{
    int code;
    mediakit::ColorFormat format;
};

// The caller's format code, or null when refused.
const OutputFormatRow* output_format(int code);

// Interlaced television sizes are deinterlaced, or reduced to their top field when the output is
// no taller than a field; every other size, and H.264, is a progressive frame.
mediakit::FieldMode field_mode_for(uint8_t codec, int source_width, int source_height, int output_height);

// Describes the caller's buffer as the destination picture: planar formats carry their chroma
// after the luma rows at half the pitch (NV12: one interleaved plane at the full pitch).
// False when pitch cannot hold a row of some plane.
bool describe_destination(uint8_t* destination, int pitch, mediakit::ColorFormat format, int width,
                          int height, mediakit::VideoData* out);

} // namespace framix
