#include "strevo/store_reader.h"

#include "common/packet/packet_header.h"
#include "strevo/data_start.h"
#include "strevo/store_entry.h"
#include "strevo/store_recovery.h"
#include "strevo/store_status.h"

#include <algorithm>
#include <cstdio>
#include <optional>

namespace qmb::store {

namespace pk = qmb::packet;

int StoreReader::open(const char* path, uint64_t data_offset, uint64_t index_offset)
{
    if (!data_.open_read(path))
        return kErrOpen;
    const int64_t size = data_.size();
    if (size < 0)
        return kErrSeek;
    data_size_ = static_cast<uint64_t>(size);
    path_ = path;
    uint64_t head_start = 0;
    const int status = map_.read(data_, data_offset, &head_start);
    if (status != kOk)
        return status;
    head_start = std::min(head_start, data_size_);
    const std::string index_path = index_offset == 0 ? path_ + "i" : path_;
    if (index_file_.open_read(index_path)) {
        has_index_file_ = true;
        index_base_ = index_offset;
        load_index(data_offset, head_start);
    } else {
        std::printf("strevo: %s no index file\n", path);
        std::fflush(stdout);
        data_start_ = start_without_entries(data_, data_offset, data_size_, head_start);
        index_ = scan_index({data_, data_start_, data_size_});
    }
    // The map ends where the packets begin, whatever its length field says.
    const EntryTable& table = index_->table();
    map_.fit(data_, data_start_ + (table.size() != 0 ? table.offset(0) : 0));
    start_merged_cursor();
    return kOk;
}

void StoreReader::load_index(uint64_t data_offset, uint64_t head_start)
{
    const int64_t size = index_file_.size();
    const uint64_t index_size = size < 0 ? 0 : static_cast<uint64_t>(size);
    uint8_t head[kIndexHeaderSize];
    IndexHeader header;
    std::array<ChannelIndexRecord, kChannels> channels{};
    bool usable = index_file_.read_at(index_base_, head, sizeof head) == sizeof head;
    if (usable) {
        header = IndexHeader::decode(head);
        usable = header.readable();
    }
    for (unsigned k = 0; usable && k < header.channel_count; ++k) {
        uint8_t bytes[kChannelRecordSize];
        usable = index_file_.read_at(index_base_ + kIndexHeaderSize + uint64_t{k} * kChannelRecordSize, bytes,
                                     sizeof bytes) == sizeof bytes;
        channels[k] = ChannelIndexRecord::decode(bytes);
    }
    const uint64_t entries_at = index_base_ + header.entries_offset();
    // The packets begin where the first entries find theirs; an index that finds none of them
    // cannot be taken as it stands.
    std::optional<uint64_t> pinned;
    if (usable)
        pinned = start_from_entries(data_, data_offset, data_size_, head_start,
                                    leading_entries(entries_at, index_size, header.entry_count));
    data_start_ = pinned ? *pinned : start_without_entries(data_, data_offset, data_size_, head_start);
    if (pinned) {
        index_ = ClosedIndex::take(index_file_, index_base_, header, channels, index_size,
                                   data_size_ - data_start_);
        if (index_ != nullptr)
            return;
    }
    // Never closed, or not to be trusted: rebuilt from what the entries and the data say.
    unclosed_ = usable && header.entry_count == 0;
    index_ = rebuild_index(path_, {data_, data_start_, data_size_}, index_file_, entries_at, index_size,
                           usable ? &channels : nullptr);
}

// The first few valid entries of the index, read straight from the file: its count when it was
// closed, else up to the first invalid one.
std::vector<IndexEntry> StoreReader::leading_entries(uint64_t entries_at, uint64_t index_size,
                                                     uint32_t count) const
{
    constexpr uint32_t kLeading = 8;
    std::vector<IndexEntry> leading;
    for (uint32_t i = 0; i < kLeading && (count == 0 || i < count); ++i) {
        uint8_t bytes[kEntrySize];
        const uint64_t at = entries_at + uint64_t{i} * kEntrySize;
        if (at + kEntrySize > index_size || index_file_.read_at(at, bytes, sizeof bytes) != sizeof bytes)
            break;
        const IndexEntry e = IndexEntry::decode(bytes);
        if (!e.valid() || e.length_units == 0)
            break;
        leading.push_back(e);
    }
    return leading;
}

void StoreReader::start_merged_cursor()
{
    merged_cursor_ = 0;
    cursor_rank_ = 0;
}

MergedCursor StoreReader::merged_cursor() const
{
    MergedCursor m;
    m.entry = merged_cursor_;
    const EntryTable& table = index_->table();
    if (merged_cursor_ >= table.size())
        return m;
    m.channel = table.at(merged_cursor_).channel;
    for (unsigned c = 0; c < kChannels; ++c)
        m.passed[c] = table.passed(c, merged_cursor_);
    return m;
}

int StoreReader::read(PacketRecord* r)
{
    if (r == nullptr)
        return kErrArgument;
    const bool all = r->channel == 0xFFFF;
    if ((!all && r->channel >= kChannels) || r->index >= (all ? index_->total() : index_->count(r->channel)))
        return kErrArgument;
    const EntryTable& table = index_->table();
    return read_packet(table, all ? r->index : table.number_of(r->channel, r->index), r);
}

// A packet whose header no longer is the one its entry describes (either file was damaged, or
// the recording was written again at its path while this reader held it) answers an error in
// its place: the numbers of the others stay as the open gave them.
int StoreReader::read_packet(const EntryTable& table, uint32_t number, PacketRecord* r)
{
    const IndexEntry entry = table.at(number);
    const uint32_t capacity = r->length;
    const uint32_t length = entry.length();
    const uint64_t offset = data_start_ + table.offset(number);
    // The header is read in any case: it must be the packet the entry describes before the
    // entry's description or bytes go out.
    const bool whole = r->buffer != nullptr && capacity >= length;
    uint8_t header[pk::kHeaderSize];
    const uint8_t* h = whole ? r->buffer : header;
    const size_t want = whole ? length : sizeof header;
    if (data_.read_at(offset, whole ? r->buffer : header, want) != want)
        return kErrShortRead;
    // Every field the entry shares with the header, its date and time where its writer took them
    // from the header.
    if (!header_describes(h, entry, index_->dated_by_writer(number)))
        return kErrArgument;
    fill_record(r, entry);
    if (r->buffer == nullptr)
        return kOk;
    if (!whole)
        return kErrArgument;
    r->length = length - pk::stuffing_of(r->buffer);
    if (r->items != nullptr) {
        const uint32_t groups =
            std::min<uint32_t>(pk::extension_groups_of(r->buffer), (length - pk::kHeaderSize) / 4);
        const uint32_t count = std::min<uint32_t>(groups, r->itemBytes / 3);
        for (uint32_t i = 0; i < count; ++i)
            pk::decode_item(r->buffer + pk::kHeaderSize + 4 * i, r->items + 3 * i);
        r->itemBytes = 3 * count;
    }
    return kOk;
}

int StoreReader::read_ex(PacketRecord* r, unsigned channel_count, const unsigned short* channels)
{
    if (r == nullptr || channel_count >= kChannels || (channel_count != 0 && channels == nullptr))
        return kErrArgument;
    const ChannelSet listed = listed_channels(channel_count, channels);
    // The merged cursor moves to the entry that the reading rules' walk, one entry at a time,
    // would stop on: the rank-th entry of the listed channels in file order, wherever it started.
    // The table finds that entry without the walk.
    const EntryTable& table = index_->table();
    const uint64_t rank = uint64_t{r->index} + 1;
    const auto found =
        table.nth_of(listed, rank, {merged_cursor_, listed == cursor_listed_ ? cursor_rank_ : 0});
    if (!found)
        return kErrArgument;
    merged_cursor_ = found->number;
    cursor_listed_ = listed;
    cursor_rank_ = rank;
    r->channel = table.at(found->number).channel;
    r->index = found->position;
    return read_packet(table, found->number, r);
}

unsigned StoreReader::count(unsigned short channel) const
{
    return channel == 0xFFFF ? index_->total() : index_->count(channel);
}

int StoreReader::channel_info(unsigned channel, ChannelInfo* info)
{
    if (channel >= kChannels)
        return kErrArgument;
    return map_.channel_info(channel, index_->channel(channel), info);
}

int StoreReader::packet_times(unsigned short channel, PacketRecord* first, PacketRecord* last)
{
    if (first == nullptr || last == nullptr || (channel != 0xFFFF && channel >= kChannels))
        return kErrArgument;
    const uint32_t count = this->count(channel);
    if (count == 0)
        return kErrArgument;
    if (!has_index_file_) {
        // No index file: the first and last packets describe themselves, as Read fills them.
        const EntryTable& table = index_->table();
        const bool all = channel == 0xFFFF;
        fill_record(first, table.at(all ? 0 : table.number_of(channel, 0)));
        fill_record(last, table.at(all ? count - 1 : table.number_of(channel, count - 1)));
        return kOk;
    }
    // From an index, closed or rebuilt: its summaries, under the channel asked for.
    first->channel = channel;
    last->channel = channel;
    if (channel == 0xFFFF) {
        fill_calendar(first, index_->header().first_date, index_->header().first_time);
        fill_calendar(last, index_->header().last_date, index_->header().last_time);
        return kOk;
    }
    const ChannelIndexRecord& c = index_->channel(channel);
    fill_calendar(first, c.first_date, c.first_time);
    fill_calendar(last, c.last_date, c.last_time);
    return kOk;
}

int StoreReader::read_segment(unsigned index, SegmentTimes* out)
{
    if (out == nullptr || index_->header().segment_record_size != kSegmentRecordSize)
        return kErrArgument;
    SegmentRecord segment;
    int status = index_->segment(index, &segment);
    if (status != kOk)
        return status;
    fill_segment_times(out, segment);
    return kOk;
}

uint64_t StoreReader::size() const
{
    const int64_t data = data_.size();
    const int64_t index = index_file_.size();
    uint64_t index_bytes = index > 0 ? static_cast<uint64_t>(index) : 0;
    // An index never closed counts its entries, not the room its writer claimed past them.
    if (unclosed_)
        index_bytes = std::min(index_bytes, index_base_ + index_->header().entries_offset() +
                                                uint64_t{index_->total()} * kEntrySize);
    return (data > 0 ? static_cast<uint64_t>(data) : 0) + index_bytes;
}

} // namespace qmb::store
