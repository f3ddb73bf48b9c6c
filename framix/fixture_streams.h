// The committed test streams of testdata/: compressed pictures and ffmpeg's decode of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace framix::testing {

struct FixtureStream
{
    std::vector<std::vector<uint8_t>> pictures; // one compressed picture each, decode order
    std::vector<std::string> md5;               // ffmpeg's decode, output order
};

// name without extension, e.g. "h264" loads testdata/h264.264, h264.sizes and h264.md5.
FixtureStream load_fixture(const std::string& file_name);

// MD5 (hex) of a planar picture's rows packed without padding, the way ffmpeg's framemd5 hashes.
std::string planar_md5(const uint8_t* const planes[3], const int pitches[3], const int widths[3],
                       const int heights[3], int plane_count);

std::string testdata_path(const std::string& file_name);

} // namespace framix::testing
