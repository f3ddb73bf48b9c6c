// Small streams made with the codec library's own encoders, for the kit's tests and benchmarks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mediakit::testing {

struct EncodedStream
{
    std::vector<std::vector<uint8_t>> packets; // one compressed picture each, in decode order
    int width = 0;
    int height = 0;
};

// frames pictures of a moving pattern, time stamps 0..frames-1. encoder is the codec library's
// encoder name ("mpeg2video", "mpeg4", "h263", "mjpeg"); b_frames > 0 asks for reordering.
EncodedStream encode_pattern(const std::string& encoder, int width, int height, int frames, int b_frames,
                             bool full_range_422 = false);

} // namespace mediakit::testing
