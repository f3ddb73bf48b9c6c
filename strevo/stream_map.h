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
    // Reads the pack header and the map at the data offset; `packets_at` becomes where they say
    // the packets begin (the data offset itself when the file holds bare packets). The map is
    // looked for after the pack header as its stuffing length gives it and, failing that, where
    // our files put it, so that a damaged pack header does not hide it. kOk, or kErrShortRead
    // when the file ends inside them. A few damaged bytes here can say anything: the reader takes
    // `packets_at` only where the packets agree (data_start.h).
    int read(const File& data, uint64_t data_offset, uint64_t* packets_at);
    // Once the reader knows where the packets begin: a map whose declared length ends elsewhere
    // (a damaged length) is taken up to them instead.
    void fit(const File& data, uint64_t packets_at);

    int file_info(FileInfo* file);
    // The channel's record supplies what the index knows of it: input, frame flags, field.
    int channel_info(unsigned channel, const ChannelIndexRecord& record, ChannelInfo* info);

private:
    std::array<uint8_t, kMapSize> bytes_{};
    size_t length_ = 0;
    uint64_t at_ = 0;       // where a map that was read begins in the file
    uint64_t declared_ = 0; // the length it declares
    char file_name_[kNameLength + 1] = {};
    char channel_names_[kChannels][kNameLength + 1] = {};
};

} // namespace qmb::store
