// The writing side of RecordingStore.
#include "strevo/recording_store.h"

#include "sdk/packet/date_code.h"
#include "sdk/packet/packet_header.h"
#include "strevo/store_entry.h"
#include "strevo/store_status.h"

#include <climits>
#include <cstring>

namespace qmb::store {

namespace pk = qmb::packet;

namespace {

// A stream id this recording can file under the channel: a PES id that maps back to it.
bool stream_id_fits(uint8_t id, unsigned channel)
{
    return pk::is_packet_stream_id(id) && pk::channel_from_stream_id(id) == channel;
}

} // namespace

RecordingStore::RecordingStore() = default;

RecordingStore::~RecordingStore()
{
    Close();
}

int RecordingStore::OpenWrite(const char* data_path, const FileInfo* file, int channel_count,
                              const ChannelInfo* channels)
{
    // Every argument is checked before anything is opened: a refused call leaves an existing
    // recording at that path as it was.
    if (channel_count != static_cast<int>(kChannels) || data_path == nullptr || *data_path == '\0' ||
        file == nullptr || channels == nullptr || file->last != 0)
        return kErrArgument;
    const std::string index_path = std::string(data_path) + "i";
    if (index_path.size() >= PATH_MAX)
        return kErrArgument;
    Close();

    if (!data_.create(data_path))
        return kErrOpen;
    if (!index_.create(index_path)) {
        reset();
        return kErrOpen;
    }
    mode_ = Mode::Write;
    data_path_ = data_path;
    header_ = IndexHeader::created();
    for (unsigned k = 0; k < kChannels; ++k) {
        channels_[k] = ChannelIndexRecord{};
        channels_[k].input = channels[k].input;
        channels_[k].encoder_field = channels[k].encoderField;
        stream_ids_[k] = channels[k].streamId;
    }
    int status = write_index_head();
    if (status != kOk) {
        reset();
        return status;
    }
    if (data_.write_at(0, kPackHeader.data(), kPackHeader.size()) != kPackHeader.size()) {
        reset();
        return kErrShortWrite;
    }
    const auto map = build_map(*file, channels);
    if (data_.write_at(kPackHeader.size(), map.data(), map.size()) != map.size()) {
        reset();
        return kErrShortWrite;
    }
    map_ = map;
    map_length_ = map.size();
    data_start_ = data_end_ = kCreatedDataStart;
    file_encoder_ = file->bytes[0];
    previous_length_ = -1;
    return kOk;
}

int RecordingStore::write_index_head()
{
    uint8_t head[kCreatedEntriesOffset];
    header_.encode(head);
    for (unsigned k = 0; k < kChannels; ++k)
        channels_[k].encode(head + kIndexHeaderSize + k * kChannelRecordSize);
    return index_.write_at(index_base_, head, sizeof head) == sizeof head ? kOk : kErrShortWrite;
}

int RecordingStore::Write(uint8_t* packet, unsigned length)
{
    if (mode_ != Mode::Write || packet == nullptr)
        return kErrArgument;
    if (length == 0 || length % pk::kLengthUnit != 0 || length >= pk::kLengthLimit)
        return kErrArgument;
    // The index and a later scan must agree on what the packet is.
    if (!pk::has_start_code(packet) || !pk::is_packet_stream_id(packet[pk::offset::kStreamId]) ||
        pk::decode_length22(packet + pk::offset::kThisLength) != length)
        return kErrArgument;
    return append_packet(packet, length);
}

int RecordingStore::append_packet(uint8_t* packet, uint32_t length)
{
    const uint64_t position = (data_end_ - data_start_) / 32;
    if (position > 0xFFFFFFFEu || header_.entry_count >= 0xFFFFFFFEu)
        return kErrArgument;

    IndexEntry entry = entry_from_header(packet, length);
    const unsigned channel = entry.channel;
    uint16_t sequence = sequence_[channel];
    entry.sequence = next_sequence(sequence, entry.frame_byte);
    entry.position = static_cast<uint32_t>(position);

    uint8_t old_previous[3];
    std::memcpy(old_previous, packet + pk::offset::kPreviousLength, 3);
    const uint32_t previous =
        previous_length_ < 0 ? pk::kNoPreviousLength : static_cast<uint32_t>(previous_length_);
    if (pk::decode_length22(packet + pk::offset::kPreviousLength) != previous)
        pk::encode_length22(packet + pk::offset::kPreviousLength, previous);

    // A packet that cannot be stored leaves the data file and the caller's bytes as they were.
    auto refuse = [&] {
        data_.truncate(data_end_);
        std::memcpy(packet + pk::offset::kPreviousLength, old_previous, 3);
        return kErrShortWrite;
    };
    // The bytes go first: an entry must never name data that is not in the file.
    if (data_.write_at(data_end_, packet, length) != length)
        return refuse();

    ChannelIndexRecord& record = channels_[channel];
    const uint32_t index = header_.entry_count;
    entry.previous = record.count > 0 ? record.last_index : kNoLink;
    entry.next = kNoLink;
    const uint64_t entries = index_base_ + header_.entries_offset();
    int status = kOk;
    if (record.count > 0 && record.last_index + 1 == index) {
        // The channel's last entry is the one just before: its link and the new entry go out
        // in one write, which a crash of the process cannot split.
        uint8_t pair[2 * kEntrySize];
        IndexEntry& last = last_entry_[channel];
        const uint32_t old_next = last.next;
        last.next = index;
        last.encode(pair);
        entry.encode(pair + kEntrySize);
        if (index_.write_at(entries + uint64_t{record.last_index} * kEntrySize, pair, sizeof pair) !=
            sizeof pair) {
            // The slot will go to the next packet, maybe of another channel: unlink it again.
            last.next = old_next;
            last.encode(pair);
            index_.write_at(entries + uint64_t{record.last_index} * kEntrySize, pair, kEntrySize);
            return refuse();
        }
    } else {
        uint8_t bytes[kEntrySize];
        entry.encode(bytes);
        if (index_.write_at(entries + uint64_t{index} * kEntrySize, bytes, kEntrySize) != kEntrySize)
            return refuse();
        if (record.count > 0) {
            IndexEntry& last = last_entry_[channel];
            last.next = index;
            last.encode(bytes);
            if (index_.write_at(entries + uint64_t{record.last_index} * kEntrySize, bytes, kEntrySize) !=
                kEntrySize)
                status = kErrShortWrite; // the packet is stored; its chain is mended by a rebuild
        }
    }

    // The packet is in both files: count it.
    sequence_[channel] = sequence;
    count_entry(entry, index);
    previous_length_ = length;
    data_end_ += length;
    last_entry_[channel] = entry;
    return status;
}

void RecordingStore::count_entry(const IndexEntry& entry, uint32_t index)
{
    ChannelIndexRecord& record = channels_[entry.channel];
    const uint8_t flags = entry.frame_byte & pk::kFrameFlagsMask;
    if (record.count == 0) {
        record.first_index = index;
        record.first_date = entry.date_code;
        record.first_time = entry.time_ms;
        record.frame_flags = flags;
    }
    ++record.count;
    record.last_index = index;
    record.last_date = entry.date_code;
    record.last_time = entry.time_ms;
    record.frame_flags |= flags;
    if (header_.entry_count == 0) {
        header_.first_date = entry.date_code;
        header_.first_time = entry.time_ms;
    }
    header_.last_date = entry.date_code;
    header_.last_time = entry.time_ms;
    ++header_.entry_count;
    update_segment(entry);
}

void RecordingStore::close_open_segments()
{
    for (auto& slot : open_segments_) {
        if (slot.open)
            segments_.push_back(slot.record);
        slot = OpenSegment{};
    }
}

void RecordingStore::update_segment(const IndexEntry& entry)
{
    const uint8_t flags = entry.frame_byte & pk::kFrameFlagsMask;
    OpenSegment& slot = open_segments_[entry.channel];
    // Whether a run is open is kept apart from its dates: a board whose clock was never set
    // writes DateCode 0, and its runs must close and open like any other.
    if (slot.open && (flags != slot.record.frame_flags || entry.date_code != slot.record.last_date ||
                      entry.time_ms - slot.record.last_time > 1000u)) {
        segments_.push_back(slot.record);
        slot = OpenSegment{};
    }
    if (!slot.open) {
        slot.open = true;
        slot.record.channel = entry.channel;
        slot.record.first_date = entry.date_code;
        slot.record.first_time = entry.time_ms;
    }
    slot.record.frame_flags |= flags;
    slot.record.last_date = entry.date_code;
    slot.record.last_time = entry.time_ms;
}

int RecordingStore::WriteEx(PacketRecord* r)
{
    if (mode_ != Mode::Write || r == nullptr || r->channel >= kChannels)
        return kErrArgument;
    const unsigned channel = r->channel;
    // Each packet is filed by its stream id; one that does not lead back to this channel would
    // land under another, or be no PES packet at all.
    if (!stream_id_fits(stream_ids_[channel], channel))
        return kErrArgument;

    if (r->buffer != nullptr && r->length != 0) {
        // Copy mode: a packet read from another recording, its stuffing already dropped.
        if (r->length < pk::kHeaderSize || !pk::has_start_code(r->buffer))
            return kErrArgument;
        const uint64_t total = uint64_t{r->length} + pk::stuffing_of(r->buffer);
        if (total % pk::kLengthUnit != 0 || total >= pk::kLengthLimit)
            return kErrArgument;
        std::vector<uint8_t> packet(static_cast<size_t>(total), 0);
        std::memcpy(packet.data(), r->buffer, r->length);
        packet[pk::offset::kStreamId] = stream_ids_[channel];
        packet[pk::offset::kFrameFlags] |= r->frameFlags & pk::kFrameFlagsMask;
        packet[pk::offset::kEncoderInput] = static_cast<uint8_t>(
            0xC0 | (channels_[channel].encoder_field & 3) << 4 | (channels_[channel].input & 15));
        // The length fields describe the stored packet, stuffing included.
        pk::write_pes_length(packet.data(), static_cast<uint32_t>(total));
        pk::encode_length22(packet.data() + pk::offset::kThisLength, static_cast<uint32_t>(total));
        return append_packet(packet.data(), static_cast<uint32_t>(total));
    }

    // Build mode.
    if (r->payload == nullptr && r->payloadLength != 0)
        return kErrArgument;
    const uint32_t item_bytes = r->itemBytes;
    const uint64_t extension_bytes = uint64_t{item_bytes} * 4 / 3;
    if (pk::kExtensionPlain + extension_bytes > 127)
        return kErrArgument;
    const uint64_t stuffing = (32 - (r->payloadLength + extension_bytes) % 32) % 32;
    const uint64_t total = pk::kHeaderSize + extension_bytes + r->payloadLength + stuffing;
    if (total >= pk::kLengthLimit)
        return kErrArgument;
    // The calendar fields become a DateCode and a DTS: refuse what would code another day.
    if (!pk::is_valid_date(r->year, r->month, r->day) || r->hour >= 24 || r->minute >= 60 ||
        r->second >= 60 || r->millisecond >= 1000)
        return kErrArgument;
    const int64_t time_ms = ((int64_t{r->hour} * 60 + r->minute) * 60 + r->second) * 1000 + r->millisecond;

    std::vector<uint8_t> packet(static_cast<size_t>(total), 0);
    pk::HeaderFields f;
    f.stream_id = stream_ids_[channel];
    f.length = static_cast<uint32_t>(total);
    f.previous_length = 0;
    f.dts = static_cast<uint64_t>(time_ms * 90);
    f.pts = static_cast<uint64_t>((time_ms + r->ptsOffset) * 90) & pk::kTimestampMask;
    f.frame_byte = static_cast<uint8_t>((r->frameFlags & 0xFC) | (r->kind & 3) | pk::kHostKindBits);
    const uint8_t encoder = file_encoder_ < 128 ? file_encoder_ : r->encoderField;
    f.encoder_input = static_cast<uint8_t>(0xC0 | (encoder & 3) << 4 | (r->input & 15));
    f.stuffing_byte = static_cast<uint8_t>(0xC0 | stuffing);
    f.date_code = pk::pack_date_code(r->year, r->month, r->day);
    f.extension_bytes = static_cast<unsigned>(extension_bytes);
    pk::build_header(packet.data(), f);
    if (r->items != nullptr) {
        for (uint32_t i = 0; i < item_bytes / 3; ++i)
            pk::encode_item(packet.data() + pk::kHeaderSize + 4 * i, r->items + 3 * i);
    }
    if (r->payloadLength != 0)
        std::memcpy(packet.data() + pk::kHeaderSize + extension_bytes, r->payload, r->payloadLength);
    return append_packet(packet.data(), static_cast<uint32_t>(total));
}

int RecordingStore::Close()
{
    int status = kOk;
    if (mode_ == Mode::Write) {
        close_open_segments();
        // The header counts only the segment records that reached the file.
        uint32_t written = 0;
        const uint64_t at =
            index_base_ + header_.entries_offset() + uint64_t{header_.entry_count} * kEntrySize;
        for (const auto& segment : segments_) {
            uint8_t bytes[kSegmentRecordSize];
            segment.encode(bytes);
            if (index_.write_at(at + uint64_t{written} * kSegmentRecordSize, bytes, sizeof bytes) !=
                sizeof bytes) {
                status = kErrShortWrite;
                break;
            }
            ++written;
        }
        header_.segment_count = written;
        if (write_index_head() != kOk)
            status = kErrShortWrite;
    }
    reset();
    return status;
}

void RecordingStore::reset()
{
    data_.close();
    index_.close();
    mode_ = Mode::Closed;
    data_path_.clear();
    index_base_ = data_start_ = data_end_ = data_size_ = 0;
    header_ = IndexHeader{};
    channels_.fill(ChannelIndexRecord{});
    previous_length_ = -1;
    sequence_.fill(0);
    stream_ids_.fill(0);
    last_entry_.fill(IndexEntry{});
    file_encoder_ = 0;
    open_segments_.fill(OpenSegment{});
    segments_.clear();
    map_.fill(0);
    map_length_ = 0;
    std::memset(file_name_, 0, sizeof file_name_);
    std::memset(channel_names_, 0, sizeof channel_names_);
    cache_.fill(IndexEntry{});
    cache_index_.fill(0);
    cursor_.fill(0);
    entries_.clear();
    entries_.shrink_to_fit();
    for (auto& list : channel_entries_) {
        list.clear();
        list.shrink_to_fit();
    }
    merged_cursor_ = 0;
    merged_channel_ = 0;
    passed_.fill(0);
}

} // namespace qmb::store
