#include "strevo/packet_index.h"

#include "strevo/store_status.h"

namespace qmb::store {

ClosedIndex::ClosedIndex(const File& file, uint64_t base, const IndexHeader& header,
                         const std::array<ChannelIndexRecord, kChannels>& channels)
    : file_(file), entries_at_(base + header.entries_offset()), header_(header), channels_(channels)
{
}

bool ClosedIndex::start(uint64_t index_size, uint64_t data_bytes)
{
    const uint32_t n = header_.entry_count;
    if (n == 0 || entries_at_ + uint64_t{n} * kEntrySize > index_size)
        return false;
    uint64_t sum = 0;
    for (unsigned k = 0; k < kChannels; ++k) {
        const ChannelIndexRecord& c = channels_[k];
        if (k >= header_.channel_count && c.count != 0)
            return false;
        if (c.count == 0)
            continue;
        sum += c.count;
        if (!summary_holds(k))
            return false;
    }
    if (sum != n)
        return false;
    IndexEntry first, last;
    if (entry(0, &first) != kOk || entry(n - 1, &last) != kOk)
        return false;
    if (first.date_code != header_.first_date || first.time_ms != header_.first_time ||
        last.date_code != header_.last_date || last.time_ms != header_.last_time)
        return false;
    // The last packet's bytes must be in the data file; an index cut off from a truncated data
    // file is rebuilt instead.
    return (uint64_t{last.position} + last.length_units) * 32 <= data_bytes;
}

// A channel record names its first and last entries: both must be of the channel, open-ended
// and carry the times the record reports.
bool ClosedIndex::summary_holds(unsigned k)
{
    const ChannelIndexRecord& c = channels_[k];
    const uint32_t n = header_.entry_count;
    if (c.count > n || c.first_index >= n || c.last_index >= n || c.last_index < c.first_index)
        return false;
    IndexEntry first, last;
    if (entry(c.first_index, &first) != kOk || entry(c.last_index, &last) != kOk)
        return false;
    if (first.channel != k || first.previous != kNoLink || last.channel != k || last.next != kNoLink ||
        (c.count == 1) != (c.first_index == c.last_index))
        return false;
    if (first.date_code != c.first_date || first.time_ms != c.first_time || last.date_code != c.last_date ||
        last.time_ms != c.last_time)
        return false;
    cache_[k] = first;
    cache_index_[k] = c.first_index;
    cursor_[k] = 0;
    return true;
}

int ClosedIndex::entry(uint32_t index, IndexEntry* out)
{
    if (index >= header_.entry_count)
        return kErrArgument;
    uint8_t bytes[kEntrySize];
    if (file_.read_at(entries_at_ + uint64_t{index} * kEntrySize, bytes, sizeof bytes) != sizeof bytes)
        return kDamaged;
    *out = IndexEntry::decode(bytes);
    if (!out->valid() || out->length_units == 0)
        return kDamaged;
    return kOk;
}

int ClosedIndex::channel_entry(unsigned channel, uint32_t position, IndexEntry* out, uint32_t* number)
{
    // One link at a time from where the channel's cursor rests. Entries are in file order, so a
    // link forward must lead to a later entry and one back to an earlier one, and the entry it
    // lands on must be of this channel and link back.
    while (cursor_[channel] != position) {
        const bool forward = cursor_[channel] < position;
        const uint32_t from = cache_index_[channel];
        const uint32_t link = forward ? cache_[channel].next : cache_[channel].previous;
        if (link == kNoLink || (forward ? link <= from : link >= from))
            return kDamaged;
        IndexEntry step;
        int status = entry(link, &step);
        if (status != kOk)
            return kDamaged;
        if (step.channel != channel || (forward ? step.previous : step.next) != from)
            return kDamaged;
        cache_[channel] = step;
        cache_index_[channel] = link;
        cursor_[channel] += forward ? 1 : -1;
    }
    *out = cache_[channel];
    *number = cache_index_[channel];
    return kOk;
}

bool ClosedIndex::links_hold(uint32_t number, const IndexEntry& e)
{
    const bool back = e.previous != kNoLink;
    const uint32_t link = back ? e.previous : e.next;
    if (link == kNoLink) {
        const ChannelIndexRecord& c = channels_[e.channel];
        return c.count == 1 && c.first_index == number;
    }
    IndexEntry neighbour;
    return (back ? link < number : link > number) && entry(link, &neighbour) == kOk &&
           neighbour.channel == e.channel && (back ? neighbour.next : neighbour.previous) == number;
}

int ClosedIndex::segment(unsigned index, SegmentRecord* out)
{
    if (index >= header_.segment_count)
        return kErrArgument;
    uint8_t bytes[kSegmentRecordSize];
    const uint64_t at =
        entries_at_ + uint64_t{header_.entry_count} * kEntrySize + uint64_t{index} * kSegmentRecordSize;
    if (file_.read_at(at, bytes, sizeof bytes) != sizeof bytes)
        return kErrShortRead;
    *out = SegmentRecord::decode(bytes);
    if (out->channel >= kChannels || out->reserved != 0)
        return kErrArgument;
    return kOk;
}

MemoryIndex::MemoryIndex(const std::array<ChannelIndexRecord, kChannels>* descriptions)
{
    if (descriptions == nullptr)
        return;
    for (unsigned k = 0; k < kChannels; ++k) {
        summary_.channels[k].input = (*descriptions)[k].input;
        summary_.channels[k].encoder_field = (*descriptions)[k].encoder_field;
    }
}

void MemoryIndex::add(const IndexEntry& found)
{
    IndexEntry e = found;
    const uint32_t index = static_cast<uint32_t>(entries_.size());
    auto& list = channel_entries_[e.channel];
    e.previous = list.empty() ? kNoLink : list.back();
    e.next = kNoLink;
    if (!list.empty())
        entries_[list.back()].next = index;
    entries_.push_back(e);
    list.push_back(index);

    // A writer takes a channel's input and field from its caller; a rebuild has only the packets.
    ChannelIndexRecord& c = summary_.channels[e.channel];
    if (c.count == 0) {
        c.input = e.encoder_input & 15;
        c.encoder_field = (e.encoder_input >> 4) & 3;
    }
    summary_.count(e, index);
}

void MemoryIndex::finish()
{
    summary_.close_open_segments();
    summary_.header.segment_count = 0; // the segments are the list in memory
}

const IndexEntry* MemoryIndex::last_of(unsigned channel) const
{
    const auto& list = channel_entries_[channel];
    return list.empty() ? nullptr : &entries_[list.back()];
}

int MemoryIndex::entry(uint32_t index, IndexEntry* out)
{
    if (index >= entries_.size())
        return kErrArgument;
    *out = entries_[index];
    return kOk;
}

int MemoryIndex::channel_entry(unsigned channel, uint32_t position, IndexEntry* out, uint32_t* number)
{
    if (channel >= kChannels || position >= channel_entries_[channel].size())
        return kErrArgument;
    *number = channel_entries_[channel][position];
    *out = entries_[*number];
    return kOk;
}

int MemoryIndex::segment(unsigned index, SegmentRecord* out)
{
    if (index >= summary_.segments().size())
        return kErrArgument;
    *out = summary_.segments()[index];
    return kOk;
}

} // namespace qmb::store
