#include "strevo/packet_index.h"

#include "strevo/store_entry.h"
#include "strevo/store_status.h"

#include <algorithm>
#include <vector>

namespace qmb::store {

ClosedIndex::ClosedIndex(const File& file, uint64_t base, const IndexHeader& header,
                         const std::array<ChannelIndexRecord, kChannels>& channels)
    : file_(file), entries_at_(base + header.entries_offset()), header_(header), channels_(channels)
{
}

std::unique_ptr<ClosedIndex> ClosedIndex::take(const File& file, uint64_t base, const IndexHeader& header,
                                               const std::array<ChannelIndexRecord, kChannels>& channels,
                                               uint64_t index_size, uint64_t data_bytes)
{
    std::unique_ptr<ClosedIndex> index(new ClosedIndex(file, base, header, channels));
    if (!index->summaries_hold(index_size) || !index->load(data_bytes))
        return nullptr;
    return index;
}

// The cheap checks first: the counts and the entries the summaries name.
bool ClosedIndex::summaries_hold(uint64_t index_size)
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
    return entry(0, &first) && entry(n - 1, &last) && first.date_code == header_.first_date &&
           first.time_ms == header_.first_time && last.date_code == header_.last_date &&
           last.time_ms == header_.last_time;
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
    if (!entry(c.first_index, &first) || !entry(c.last_index, &last))
        return false;
    if (first.channel != k || first.previous != kNoLink || last.channel != k || last.next != kNoLink ||
        (c.count == 1) != (c.first_index == c.last_index))
        return false;
    return first.date_code == c.first_date && first.time_ms == c.first_time &&
           last.date_code == c.last_date && last.time_ms == c.last_time;
}

bool ClosedIndex::entry(uint32_t index, IndexEntry* out) const
{
    uint8_t bytes[kEntrySize];
    if (index >= header_.entry_count ||
        file_.read_at(entries_at_ + uint64_t{index} * kEntrySize, bytes, sizeof bytes) != sizeof bytes)
        return false;
    *out = IndexEntry::decode(bytes);
    return out->valid() && out->length_units != 0;
}

// Every entry must be valid and of a counted channel, each channel's entries must form one chain
// in file order (each links back to the channel's entry before it, which links forward to it, and
// the channel record names the ends and the count) and carry the sequence the writer counts along
// it, and each packet must begin where the one before it ends, as the writer appends them. The
// packets' headers hold the rest of an entry, and each read holds it against them.
bool ClosedIndex::load(uint64_t data_bytes)
{
    const uint32_t n = header_.entry_count;
    table_.reserve(n);
    // Runs are made only when the file holds none.
    IndexSummary runs;
    const bool make_runs = header_.segment_count == 0;
    // Each channel's last entry so far and the next link it holds.
    std::array<uint32_t, kChannels> last, next;
    last.fill(kNoLink);
    next.fill(kNoLink);
    std::array<uint16_t, kChannels> sequence{};
    uint64_t units = 0;
    constexpr uint32_t kChunk = 1u << 15;
    std::vector<uint8_t> bytes(size_t{std::min(n, kChunk)} * kEntrySize);
    for (uint32_t from = 0; from < n; from += kChunk) {
        const uint32_t count = std::min(kChunk, n - from);
        const size_t size = size_t{count} * kEntrySize;
        if (file_.read_at(entries_at_ + uint64_t{from} * kEntrySize, bytes.data(), size) != size)
            return false;
        for (uint32_t k = 0; k < count; ++k) {
            const uint32_t number = from + k;
            const IndexEntry e = IndexEntry::decode(bytes.data() + size_t{k} * kEntrySize);
            if (!e.valid() || e.length_units == 0 || e.channel >= header_.channel_count ||
                e.previous != last[e.channel] || (e.previous != kNoLink && next[e.channel] != number) ||
                e.position != units || e.sequence != next_sequence(sequence[e.channel], e.frame_byte))
                return false;
            units += e.length_units;
            last[e.channel] = number;
            next[e.channel] = e.next;
            table_.add(e);
            if (make_runs)
                runs.count(e, number);
        }
    }
    if (units * 32 > data_bytes)
        return false;
    for (unsigned c = 0; c < kChannels; ++c) {
        const ChannelIndexRecord& record = channels_[c];
        if (table_.count(c) != record.count)
            return false;
        if (record.count != 0 && (table_.number_of(c, 0) != record.first_index ||
                                  last[c] != record.last_index || next[c] != kNoLink))
            return false;
    }
    if (make_runs) {
        runs.close_open_segments();
        made_segments_ = runs.segments();
    }
    return true;
}

int ClosedIndex::segment(unsigned index, SegmentRecord* out)
{
    if (header_.segment_count == 0) {
        if (index >= made_segments_.size())
            return kErrArgument;
        *out = made_segments_[index];
        return kOk;
    }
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

void MemoryIndex::take(const IndexEntry& entry)
{
    add(entry);
    ++taken_;
}

void MemoryIndex::add(const IndexEntry& found, uint8_t phase)
{
    // A writer takes a channel's input and field from its caller; a rebuild has only the packets.
    ChannelIndexRecord& c = summary_.channels[found.channel];
    if (c.count == 0) {
        c.input = found.encoder_input & 15;
        c.encoder_field = (found.encoder_input >> 4) & 3;
    }
    summary_.count(found, table_.size());
    table_.add(found, phase);
}

void MemoryIndex::finish()
{
    summary_.close_open_segments();
    summary_.header.segment_count = 0; // the segments are the list in memory
}

int MemoryIndex::segment(unsigned index, SegmentRecord* out)
{
    if (index >= summary_.segments().size())
        return kErrArgument;
    *out = summary_.segments()[index];
    return kOk;
}

} // namespace qmb::store
