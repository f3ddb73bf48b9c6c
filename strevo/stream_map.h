// The program stream map of a recording as it was written or read: the recording's and the
// channels' descriptions, and the names handed out as terminated copies.
#pragma once

#include "qmb/STREVO.h"
#include "strevo/file_io.h"
#include "strevo/store_format.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace qmb::store {

class StreamMap
{
public:
    // The map a writer wrote.
    void keep(const std::array<uint8_t, kMapSize>& map);
    // Reads the pack header and the map at the data offset; `data_start` becomes where the
    // packets begin (the data offset itself when the file holds bare packets). kOk, or
    // kErrShortRead when the file ends inside them.
    int read(const File& data, uint64_t data_offset, uint64_t* data_start);

    int file_info(FileInfo* file);
    // The channel's record supplies what the index knows of it: input, frame flags, field.
    int channel_info(unsigned channel, const ChannelIndexRecord& record, ChannelInfo* info);

private:
    std::array<uint8_t, kMapSize> bytes_{};
    size_t length_ = 0;
    char file_name_[kNameLength + 1] = {};
    char channel_names_[kChannels][kNameLength + 1] = {};
};

} // namespace qmb::store
