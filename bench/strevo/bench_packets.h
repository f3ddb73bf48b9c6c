// What the store benchmarks share: packets of a size and channel, a writer opened on the 32
// channels, and the statistics they print.
#pragma once

#include "common/packet/packet_header.h"
#include "strevo/recording_store.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace qmb::store::bench {

inline std::vector<uint8_t> packet(unsigned channel, uint32_t length, uint32_t time_ms)
{
    namespace pk = qmb::packet;
    std::vector<uint8_t> p(length, 0x11);
    pk::HeaderFields f;
    // Channels 0 to 15 get video stream ids and 16 and up get audio ids numbered from zero, so
    // channel 18 becomes audio stream 2.
    f.stream_id = channel < 16 ? pk::video_stream_id(channel, false) : pk::audio_stream_id(channel - 16);
    f.length = length;
    f.previous_length = pk::kNoPreviousLength;
    // Times are in 90 kHz ticks: 40 ms becomes 3600.
    f.dts = f.pts = uint64_t{time_ms} * 90;
    f.frame_byte = 0x1C;
    f.stuffing_byte = 0xC0;
    f.date_code = 0x3594;
    pk::build_header(p.data(), f);
    return p;
}

inline std::vector<ChannelInfo> channel_infos()
{
    std::vector<ChannelInfo> infos(32);
    for (unsigned k = 0; k < 32; ++k)
        infos[k].streamId = static_cast<uint8_t>(k < 16 ? 0xE0 + k : 0xC0 + k - 16);
    return infos;
}

inline void open_writer(RecordingStore& store, const std::string& path)
{
    FileInfo file{};
    const auto infos = channel_infos();
    store.OpenWrite(path.c_str(), &file, 32, infos.data());
}

// Takes a copy so sorting leaves the caller's samples in order; with an even count it picks the
// upper middle, index 2 of 4.
inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    // An empty list gives 0 rather than reading past the end.
    return v.empty() ? 0 : v[v.size() / 2];
}

inline double minimum(const std::vector<double>& v)
{
    return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}

} // namespace qmb::store::bench
