// Test and benchmark support: elementary streams from files, cut into one frame per picture
// (the headers in front of the first picture stay with it), as the recorder stores them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace m4dec {

inline std::vector<uint8_t> read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::vector<std::vector<uint8_t>> split_frames(const std::vector<uint8_t>& es)
{
    std::vector<size_t> starts;
    for (size_t i = 0; i + 4 <= es.size(); ++i)
        if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && es[i + 3] == 0xb6)
            starts.push_back(i);
    std::vector<std::vector<uint8_t>> frames;
    for (size_t k = 0; k < starts.size(); ++k) {
        const size_t begin = k == 0 ? 0 : starts[k];
        const size_t end = k + 1 < starts.size() ? starts[k + 1] : es.size();
        frames.emplace_back(es.begin() + static_cast<ptrdiff_t>(begin),
                            es.begin() + static_cast<ptrdiff_t>(end));
    }
    return frames;
}

// Byte offsets of the resync markers of 16 zeros (I-VOPs, P-VOPs of f_code 1) in a frame: video
// packets start on a byte boundary, so such a marker is 00 00 and a byte with its top bit set.
inline std::vector<size_t> resync_markers(const std::vector<uint8_t>& frame)
{
    std::vector<size_t> at;
    for (size_t i = 4; i + 2 < frame.size(); ++i)
        if (frame[i] == 0 && frame[i + 1] == 0 && frame[i + 2] >= 0x80)
            at.push_back(i);
    return at;
}

// The frame without the video packet that begins at its first resync marker, as when a packet
// was lost in transmission.
inline std::vector<uint8_t> without_first_packet(const std::vector<uint8_t>& frame)
{
    const std::vector<size_t> at = resync_markers(frame);
    if (at.size() < 2)
        return {};
    std::vector<uint8_t> out(frame.begin(), frame.begin() + static_cast<ptrdiff_t>(at[0]));
    out.insert(out.end(), frame.begin() + static_cast<ptrdiff_t>(at[1]), frame.end());
    return out;
}

// Under QMB_TEST_DATA; benchmarks, which run outside the test driver, fall back on the source
// tree they were built from.
inline std::string testdata_path(const std::string& name)
{
#ifdef QMB_SOURCE_ROOT
    const char* fallback = QMB_SOURCE_ROOT;
#else
    const char* fallback = ".";
#endif
    const char* root = std::getenv("QMB_TEST_DATA");
    return std::string(root ? root : fallback) + "/framix/m4core/testdata/" + name;
}

} // namespace m4dec
