// The reading side of RecordingStore: opening, packets by channel and in file order, counts,
// descriptions, times and segments.
#include "strevo/recording_store.h"

#include "sdk/packet/packet_header.h"
#include "strevo/store_entry.h"
#include "strevo/store_status.h"

#include <climits>
#include <cstdio>
#include <cstring>

namespace qmb::store {

namespace pk = qmb::packet;

namespace {

// The channels a caller's list names, each once; numbers past the last channel name nothing.
std::array<bool, kChannels> listed_channels(unsigned channel_count, const unsigned short* channels)
{
    std::array<bool, kChannels> listed{};
    for (unsigned i = 0; i < channel_count; ++i)
        if (channels[i] < kChannels)
            listed[channels[i]] = true;
    return listed;
}

} // namespace

int RecordingStore::OpenAt(const char* path, uint64_t data_offset, uint64_t index_offset)
{
    if (path == nullptr || *path == '\0')
        return kErrArgument;
    const std::string index_path = index_offset == 0 ? std::string(path) + "i" : std::string(path);
    if (index_path.size() >= PATH_MAX)
        return kErrArgument;
    Close();

    if (!data_.open_read(path))
        return kErrOpen;
    const int64_t size = data_.size();
    if (size < 0) {
        reset();
        return kErrSeek;
    }
    data_size_ = static_cast<uint64_t>(size);
    data_path_ = path;
    // Every failure from here on closes the store: a half-open store would read wrong bytes.
    int status = read_map(data_offset);
    if (status != kOk) {
        reset();
        return status;
    }
    if (index_.open_read(index_path)) {
        status = load_index(index_offset);
        if (status != kOk) {
            reset();
            return status;
        }
        return kOk;
    }
    std::printf("strevo: %s no index file\n", path);
    std::fflush(stdout);
    mode_ = Mode::Memory;
    header_ = IndexHeader::created();
    scan_data(data_start_);
    finish_memory_index();
    return kOk;
}

int RecordingStore::read_map(uint64_t data_offset)
{
    uint8_t first[16];
    if (data_.read_at(data_offset, first, sizeof first) != sizeof first)
        return kErrShortRead;
    data_start_ = data_offset;
    map_length_ = 0;
    if (!(pk::has_start_code(first) && first[3] == 0xBA))
        return kOk; // bare packets
    // The pack header's own stuffing length says where it ends (16 bytes in our files).
    const uint64_t at = data_offset + 14 + (first[13] & 0x07);
    data_start_ = at;
    uint8_t head[6];
    if (data_.read_at(at, head, sizeof head) != sizeof head || !pk::has_start_code(head) || head[3] != 0xBC)
        return kOk; // a pack header without a map
    const size_t declared = get16be(head + 4);
    // A longer map than ours: keep what fits, and find the packets after all of it.
    const size_t keep = std::min(declared, kMapDeclaredLength);
    std::memcpy(map_.data(), head, sizeof head);
    if (data_.read_at(at + 6, map_.data() + 6, keep) != keep)
        return kErrShortRead;
    map_length_ = 6 + keep;
    data_start_ = at + 6 + declared;
    return kOk;
}

int RecordingStore::load_index(uint64_t index_offset)
{
    index_base_ = index_offset;
    const int64_t size = index_.size();
    const uint64_t index_size = size < 0 ? 0 : static_cast<uint64_t>(size);
    bool usable = false;
    uint8_t head[kIndexHeaderSize];
    if (index_.read_at(index_base_, head, sizeof head) == sizeof head) {
        header_ = IndexHeader::decode(head);
        if (header_.readable()) {
            usable = true;
            for (unsigned k = 0; k < header_.channel_count && usable; ++k) {
                uint8_t bytes[kChannelRecordSize];
                if (index_.read_at(index_base_ + kIndexHeaderSize + uint64_t{k} * kChannelRecordSize, bytes,
                                   sizeof bytes) != sizeof bytes)
                    usable = false;
                else
                    channels_[k] = ChannelIndexRecord::decode(bytes);
            }
        }
    }
    mode_ = Mode::Index; // entries are read from the file while its consistency is checked
    if (usable && header_.entry_count != 0 && closed_index_consistent(index_size)) {
        for (unsigned k = 0; k < kChannels; ++k) {
            if (channels_[k].count != 0) {
                int status = reset_channel_cursor(k);
                if (status != kOk)
                    return status;
            }
        }
        IndexEntry first;
        int status = entry_at(0, &first);
        if (status != kOk)
            return status;
        merged_cursor_ = 0;
        merged_channel_ = first.channel;
        passed_.fill(0);
        passed_[first.channel] = 1;
        return kOk;
    }
    // Never closed, or not to be trusted: rebuild from what the entries and the data say.
    rebuild_from_index(usable ? index_size : 0);
    return kOk;
}

uint32_t RecordingStore::total_entries() const
{
    return header_.entry_count;
}

uint32_t RecordingStore::channel_count_of(unsigned channel) const
{
    return channel < kChannels ? channels_[channel].count : 0;
}

int RecordingStore::entry_at(uint32_t index, IndexEntry* entry) const
{
    if (mode_ == Mode::Memory) {
        if (index >= entries_.size())
            return kErrArgument;
        *entry = entries_[index];
        return kOk;
    }
    if (mode_ != Mode::Index || index >= header_.entry_count)
        return kErrArgument;
    uint8_t bytes[kEntrySize];
    if (index_.read_at(index_base_ + header_.entries_offset() + uint64_t{index} * kEntrySize, bytes,
                       sizeof bytes) != sizeof bytes)
        return kErrShortRead;
    *entry = IndexEntry::decode(bytes);
    if (!entry->valid() || entry->length_units == 0)
        return kErrArgument;
    return kOk;
}

int RecordingStore::reset_channel_cursor(unsigned channel)
{
    cursor_[channel] = 0;
    IndexEntry first;
    int status = entry_at(channels_[channel].first_index, &first);
    if (status != kOk)
        return status;
    if (first.channel != channel)
        return kErrArgument;
    cache_[channel] = first;
    cache_index_[channel] = channels_[channel].first_index;
    return kOk;
}

int RecordingStore::channel_entry(unsigned channel, uint32_t position, IndexEntry* entry)
{
    // One link at a time from where the channel's cursor rests; every step must land on an
    // entry of this channel that links back, or the chain is damaged and the cursor starts over.
    while (cursor_[channel] != position) {
        const bool forward = cursor_[channel] < position;
        const uint32_t from = cache_index_[channel];
        const uint32_t link = forward ? cache_[channel].next : cache_[channel].previous;
        IndexEntry step;
        int status = link < header_.entry_count ? entry_at(link, &step) : kErrArgument;
        if (status == kOk && (step.channel != channel || (forward ? step.previous : step.next) != from))
            status = kErrArgument;
        if (status != kOk) {
            reset_channel_cursor(channel);
            return status;
        }
        cache_[channel] = step;
        cache_index_[channel] = link;
        cursor_[channel] += forward ? 1 : -1;
    }
    *entry = cache_[channel];
    return kOk;
}

int RecordingStore::Read(PacketRecord* r)
{
    if (r == nullptr || !reading())
        return kErrArgument;
    IndexEntry entry;
    if (r->channel == 0xFFFF) {
        if (r->index >= total_entries())
            return kErrArgument;
        int status = entry_at(r->index, &entry);
        if (status != kOk)
            return status;
    } else if (r->channel < kChannels) {
        if (r->index >= channel_count_of(r->channel))
            return kErrArgument;
        if (mode_ == Mode::Memory) {
            entry = entries_[channel_entries_[r->channel][r->index]];
        } else {
            int status = channel_entry(r->channel, r->index, &entry);
            if (status != kOk)
                return status;
        }
    } else {
        return kErrArgument;
    }
    return read_packet(entry, r);
}

int RecordingStore::read_packet(const IndexEntry& entry, PacketRecord* r)
{
    const uint32_t capacity = r->length;
    fill_record(r, entry);
    if (r->buffer == nullptr)
        return kOk;
    const uint32_t length = entry.length();
    if (capacity < length || length < pk::kHeaderSize)
        return kErrArgument;
    const uint64_t offset = data_start_ + uint64_t{entry.position} * 32;
    if (data_.read_at(offset, r->buffer, length) != length)
        return kErrShortRead;
    // An entry whose position was damaged would hand out some other bytes as this packet.
    if (!pk::has_start_code(r->buffer) ||
        pk::channel_from_stream_id(r->buffer[pk::offset::kStreamId]) != entry.channel)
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

int RecordingStore::ReadEx(PacketRecord* r, unsigned channel_count, const unsigned short* channels)
{
    if (r == nullptr || !reading() || channel_count >= kChannels ||
        (channel_count != 0 && channels == nullptr))
        return kErrArgument;
    const auto listed = listed_channels(channel_count, channels);
    uint64_t total = 0;
    uint64_t listed_passed = 0; // entries of the listed channels at or before the merged cursor
    for (unsigned c = 0; c < kChannels; ++c) {
        if (listed[c]) {
            total += channel_count_of(c);
            listed_passed += passed_[c];
        }
    }
    if (r->index >= total)
        return kErrArgument;
    const uint64_t target = uint64_t{r->index} + 1;
    const uint32_t saved_cursor = merged_cursor_;
    const unsigned saved_channel = merged_channel_;
    const auto saved_passed = passed_;
    int status = kOk;
    for (;;) {
        if (listed_passed < target) {
            if (merged_cursor_ + 1 >= total_entries()) {
                status = kErrArgument;
                break;
            }
            IndexEntry e;
            status = entry_at(merged_cursor_ + 1, &e);
            if (status != kOk)
                break;
            ++merged_cursor_;
            merged_channel_ = e.channel;
            ++passed_[e.channel];
            if (listed[e.channel])
                ++listed_passed;
        } else if (listed_passed > target || !listed[merged_channel_]) {
            if (merged_cursor_ == 0) {
                status = kErrArgument;
                break;
            }
            IndexEntry e;
            status = entry_at(merged_cursor_ - 1, &e);
            if (status != kOk)
                break;
            if (listed[merged_channel_])
                --listed_passed;
            --passed_[merged_channel_];
            --merged_cursor_;
            merged_channel_ = e.channel;
        } else {
            break;
        }
    }
    if (status != kOk || passed_[merged_channel_] == 0) {
        // Counts that promise more than the entries hold: no packet, and the cursor as it was.
        merged_cursor_ = saved_cursor;
        merged_channel_ = saved_channel;
        passed_ = saved_passed;
        return status != kOk ? status : kErrArgument;
    }
    r->channel = static_cast<uint16_t>(merged_channel_);
    r->index = passed_[merged_channel_] - 1;
    return Read(r);
}

unsigned RecordingStore::Count(unsigned short channel) const
{
    if (!reading() && !writing())
        return 0;
    if (channel == 0xFFFF)
        return total_entries();
    return channel_count_of(channel);
}

unsigned RecordingStore::CountEx(unsigned channel_count, const unsigned short* channels) const
{
    if (channel_count >= kChannels || (channel_count != 0 && channels == nullptr))
        return 0;
    const auto listed = listed_channels(channel_count, channels);
    unsigned sum = 0;
    for (unsigned c = 0; c < kChannels; ++c)
        if (listed[c])
            sum += Count(static_cast<unsigned short>(c));
    return sum;
}

int RecordingStore::GetFileInfo(FileInfo* file)
{
    if (file == nullptr || map_length_ < 38 || map_[3] != 0xBC)
        return kErrArgument;
    const size_t info_length = get16be(map_.data() + 8);
    if (info_length < 28)
        return kErrArgument;
    std::memcpy(file->bytes, map_.data() + map::kFileBytes, 4);
    for (int w = 0; w < 4; ++w)
        file->words[w] = get32(map_.data() + map::kFileWords + 4 * w);
    // The field need not be terminated: callers get a terminated copy that lives until Close.
    file->name = nullptr;
    if (info_length >= 70 && map_length_ >= map::kFileName + kNameLength) {
        std::memcpy(file_name_, map_.data() + map::kFileName, kNameLength);
        file_name_[kNameLength] = '\0';
        file->name = file_name_;
    }
    file->last = info_length >= 72 && map_length_ > map::kFileLast ? map_[map::kFileLast] : 0;
    return kOk;
}

int RecordingStore::GetChannelInfo(unsigned channel, ChannelInfo* info)
{
    if (info == nullptr || channel >= kChannels || map_length_ < 10 || map_[3] != 0xBC)
        return kErrArgument;
    // Sizes and offsets come from the file: each is held against the bytes we have.
    const uint64_t first = uint64_t{get16be(map_.data() + 8)} + 12;
    if (first + 4 > map_length_)
        return kErrArgument;
    const uint64_t entry_size = uint64_t{get16be(map_.data() + first + 2)} + 4;
    const uint64_t at = first + channel * entry_size;
    if (entry_size < 8 || at + 8 > map_length_)
        return kErrArgument;
    const uint8_t* e = map_.data() + at;
    std::memset(info, 0, sizeof *info);
    info->streamType = e[map::kEntryStreamType];
    info->streamId = e[map::kEntryStreamId];
    if (channel >= 16) {
        info->audioValue = get16be(e + 4);
        if ((e[6] == 0x00 && e[7] == 0x00) || (e[6] == 0xFF && e[7] == 0xFF)) {
            info->sampleRate = 8000;
            info->audioFlag = 0;
        } else {
            info->sampleRate = static_cast<uint16_t>(e[6] << 8 | (e[7] & 0xF7));
            info->audioFlag = (e[7] >> 3) & 1;
        }
    } else {
        info->width16 = e[4];
        info->height16 = e[5];
    }
    if (entry_size > 25 && at + 26 <= map_length_) {
        info->spare[0] = e[map::kEntrySpare];
        info->spare[1] = e[map::kEntrySpare + 1];
        for (int w = 0; w < 4; ++w)
            info->words[w] = get32(e + map::kEntryWords + 4 * w);
    }
    if (entry_size >= 58 && at + map::kEntryName + kNameLength <= map_length_) {
        std::memcpy(channel_names_[channel], e + map::kEntryName, kNameLength);
        channel_names_[channel][kNameLength] = '\0';
        info->name = channel_names_[channel];
    }
    info->input = channels_[channel].input;
    info->frameFlags = channels_[channel].frame_flags;
    info->encoderField = channels_[channel].encoder_field;
    return kOk;
}

int RecordingStore::GetPacketTimes(unsigned short channel, PacketRecord* first, PacketRecord* last)
{
    if (first == nullptr || last == nullptr || !reading())
        return kErrArgument;
    if (channel != 0xFFFF && channel >= kChannels)
        return kErrArgument;
    if (mode_ == Mode::Memory) {
        const uint32_t count = channel == 0xFFFF ? static_cast<uint32_t>(entries_.size())
                                                 : static_cast<uint32_t>(channel_entries_[channel].size());
        if (count == 0)
            return kErrArgument;
        const uint32_t first_entry = channel == 0xFFFF ? 0 : channel_entries_[channel].front();
        const uint32_t last_entry = channel == 0xFFFF ? count - 1 : channel_entries_[channel].back();
        fill_record(first, entries_[first_entry]);
        fill_record(last, entries_[last_entry]);
        return kOk;
    }
    first->channel = channel;
    last->channel = channel;
    if (channel == 0xFFFF) {
        if (header_.entry_count == 0)
            return kErrArgument;
        fill_calendar(first, header_.first_date, header_.first_time);
        fill_calendar(last, header_.last_date, header_.last_time);
        return kOk;
    }
    const ChannelIndexRecord& c = channels_[channel];
    if (c.count == 0)
        return kErrArgument;
    fill_calendar(first, c.first_date, c.first_time);
    fill_calendar(last, c.last_date, c.last_time);
    return kOk;
}

int RecordingStore::ReadSegment(unsigned index, SegmentTimes* out)
{
    if (out == nullptr || (!reading() && !writing()))
        return kErrArgument;
    if (header_.segment_record_size != kSegmentRecordSize)
        return kErrArgument;
    SegmentRecord segment;
    if (mode_ == Mode::Index && index < header_.segment_count) {
        const uint64_t at = index_base_ + header_.entries_offset() +
                            uint64_t{header_.entry_count} * kEntrySize + uint64_t{index} * kSegmentRecordSize;
        uint8_t bytes[kSegmentRecordSize];
        if (index_.read_at(at, bytes, sizeof bytes) != sizeof bytes)
            return kErrShortRead;
        segment = SegmentRecord::decode(bytes);
        if (segment.channel >= kChannels || segment.reserved != 0)
            return kErrArgument;
    } else if (mode_ != Mode::Index && index < segments_.size()) {
        segment = segments_[index];
    } else {
        return kErrArgument;
    }
    out->channel = segment.channel;
    out->frameFlags = segment.frame_flags;
    fill_segment_time(out->first, segment.first_date, segment.first_time);
    fill_segment_time(out->last, segment.last_date, segment.last_time);
    return kOk;
}

uint64_t RecordingStore::Size() const
{
    uint64_t size = 0;
    const int64_t data = data_.size();
    if (data > 0)
        size += static_cast<uint64_t>(data);
    const int64_t index = index_.size();
    if (index > 0)
        size += static_cast<uint64_t>(index);
    if (mode_ == Mode::Write)
        size += uint64_t{kSegmentRecordSize} * segments_.size();
    return size;
}

} // namespace qmb::store
