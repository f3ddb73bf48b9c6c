// What an index sums up about its entries: the header's counts and first and last times, the
// channel records, and each channel's continuous runs. A writer counts every packet it stores
// into one, and a rebuild counts every entry it recovers into another along the same path, so
// a recording reads back with the same summary whether its writer closed it or died.
#pragma once

#include "strevo/store_format.h"

#include <array>
#include <cstdint>
#include <vector>

namespace qmb::store {

class IndexSummary
{
public:
    IndexHeader header = IndexHeader::created();
    std::array<ChannelIndexRecord, kChannels> channels{};

    // Counts the entry numbered `index` in file order into its channel's record, the header and
    // its channel's open run.
    void count(const IndexEntry& entry, uint32_t index);
    // Ends every channel's open run: it joins the finished segments.
    void close_open_segments();
    const std::vector<SegmentRecord>& segments() const { return segments_; }

private:
    struct OpenSegment
    {
        bool open = false;
        SegmentRecord record;
    };
    void update_segment(const IndexEntry& entry);

    std::array<OpenSegment, kChannels> open_{};
    std::vector<SegmentRecord> segments_;
};

} // namespace qmb::store
