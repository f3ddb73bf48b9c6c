#include "strevo/store_writer.h"

#include "common/packet/date_code.h"
#include "common/packet/packet_header.h"
#include "strevo/store_entry.h"
#include "strevo/store_status.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace qmb::store {

namespace pk = qmb::packet;

namespace {

// A stream id this recording can file under the channel: a PES id that maps back to it.
bool stream_id_fits(uint8_t id, unsigned channel)
{
    return pk::is_packet_stream_id(id) && pk::channel_from_stream_id(id) == channel;
}

} // namespace

bool StoreWriter::arguments_fit(const char* data_path, const FileInfo* file, int channel_count,
                                const ChannelInfo* channels)
{
    return channel_count == static_cast<int>(kChannels) && data_path != nullptr && *data_path != '\0' &&
           file != nullptr && channels != nullptr && file->last == 0 &&
           std::strlen(data_path) + 1 < PATH_MAX; // room for the index path
}

int StoreWriter::open(const char* data_path, const std::array<uint8_t, kMapSize>& map, const FileInfo& file,
                      const ChannelInfo* channels)
{
    // Both files are taken before either loses a byte: a recording already at the path stays as
    // it was when either cannot be (a name too long for the index, something else in its place,
    // another writer), and a data file this call created goes again.
    const std::string index_path = std::string(data_path) + "i";
    bool data_created = false, index_created = false;
    const bool taken =
        data_.open_write(data_path, &data_created) && index_.open_write(index_path, &index_created);
    // The index is emptied first: should the data file then refuse, its packets are still there
    // to be scanned.
    if (!taken || !index_.truncate(0) || !data_.truncate(0)) {
        data_.close();
        index_.close();
        if (index_created)
            ::unlink(index_path.c_str());
        if (data_created)
            ::unlink(data_path);
        return kErrOpen;
    }
    for (unsigned k = 0; k < kChannels; ++k) {
        summary_.channels[k].input = channels[k].input;
        summary_.channels[k].encoder_field = channels[k].encoderField;
        stream_ids_[k] = channels[k].streamId;
    }
    int status = write_index_head();
    if (status == kOk && data_.write_at(0, kPackHeader.data(), kPackHeader.size()) != kPackHeader.size())
        status = kErrShortWrite;
    if (status == kOk && data_.write_at(kPackHeader.size(), map.data(), map.size()) != map.size())
        status = kErrShortWrite;
    if (status != kOk) {
        data_.close();
        index_.close();
        return status;
    }
    map_.keep(map);
    file_encoder_ = file.bytes[0];
    reserving_ = !data_.in_memory();
    return kOk;
}

int StoreWriter::write_index_head()
{
    uint8_t head[kCreatedEntriesOffset];
    summary_.header.encode(head);
    for (unsigned k = 0; k < kChannels; ++k)
        summary_.channels[k].encode(head + kIndexHeaderSize + k * kChannelRecordSize);
    return index_.write_at(0, head, sizeof head) == sizeof head ? kOk : kErrShortWrite;
}

int StoreWriter::write(uint8_t* packet, unsigned length)
{
    if (packet == nullptr)
        return kErrArgument;
    if (length == 0 || length % pk::kLengthUnit != 0 || length >= pk::kLengthLimit)
        return kErrArgument;
    // The index and a later scan must agree on what the packet is.
    if (!pk::has_start_code(packet) || !pk::is_packet_stream_id(packet[pk::offset::kStreamId]) ||
        pk::decode_length22(packet + pk::offset::kThisLength) != length)
        return kErrArgument;
    return append_packet(packet, length);
}

int StoreWriter::append_packet(uint8_t* packet, uint32_t length)
{
    const uint64_t position = (data_end_ - kCreatedDataStart) / 32;
    if (position > 0xFFFFFFFEu || summary_.header.entry_count >= 0xFFFFFFFEu)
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
        // The truncation also gives back the blocks claimed past the end.
        data_.truncate(data_end_);
        reserved_end_ = data_end_;
        std::memcpy(packet + pk::offset::kPreviousLength, old_previous, 3);
        return kErrShortWrite;
    };
    // Room for the entry first: a full disk refuses the packet before any of it is written.
    const uint32_t index = summary_.header.entry_count;
    if (!entries_.reserve(index + 1)) {
        std::memcpy(packet + pk::offset::kPreviousLength, old_previous, 3);
        return kErrShortWrite;
    }
    if (reserving_ && data_end_ + length > reserved_end_) {
        reserved_end_ = data_end_ + length + kReserveRun;
        reserving_ = data_.reserve(data_end_, reserved_end_ - data_end_);
    }
    // The bytes go first: an entry must never name data that is not in the file.
    if (data_.write_at(data_end_, packet, length) != length)
        return refuse();

    // Then the entry, then the link that leads to it from the channel's previous entry, so that
    // no link ever names an entry not yet stored.
    const ChannelIndexRecord& record = summary_.channels[channel];
    entry.previous = record.count > 0 ? record.last_index : kNoLink;
    entry.next = kNoLink;
    if (!entries_.put(index, entry) || (record.count > 0 && !entries_.link_next(record.last_index, index))) {
        // Only where the index cannot be mapped; the entry past the count is never read.
        return refuse();
    }

    // The packet is in both files: count it.
    sequence_[channel] = sequence;
    summary_.count(entry, index);
    previous_length_ = length;
    data_end_ += length;
    return kOk;
}

int StoreWriter::write_ex(PacketRecord* r)
{
    if (r == nullptr || r->channel >= kChannels)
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
        packet[pk::offset::kEncoderInput] =
            static_cast<uint8_t>(0xC0 | (summary_.channels[channel].encoder_field & 3) << 4 |
                                 (summary_.channels[channel].input & 15));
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

int StoreWriter::close()
{
    int status = kOk;
    // The blocks claimed past the last packet go back to the file system; the size stays, so a
    // failure here costs room, not bytes.
    if (reserved_end_ > data_end_ && !data_.truncate(data_end_))
        status = kErrShortWrite;
    // The index loses the room claimed past its entries (left as zeros, which no reader takes for
    // entries, should that fail).
    if (!entries_.finish(summary_.header.entry_count))
        status = kErrShortWrite;
    summary_.close_open_segments();
    // The header takes the real entry count before any segment record goes out: while it says 0,
    // a reader takes entries until the first invalid one, and two 16-byte segment records after
    // the last entry read as a valid entry. The segment count follows the records. Killed at any
    // point here, the files read back whole: entries and no records, or the entries counted and
    // some or all records written (a reader that finds none makes them from the entries).
    IndexHeader& header = summary_.header;
    header.segment_count = 0;
    if (write_index_head() != kOk) {
        // Still marked as being written: the entries are read back by a rebuild.
        data_.close();
        index_.close();
        return kErrShortWrite;
    }
    uint32_t written = 0;
    const uint64_t at = header.entries_offset() + uint64_t{header.entry_count} * kEntrySize;
    for (const auto& segment : summary_.segments()) {
        uint8_t bytes[kSegmentRecordSize];
        segment.encode(bytes);
        if (index_.write_at(at + uint64_t{written} * kSegmentRecordSize, bytes, sizeof bytes) !=
            sizeof bytes) {
            status = kErrShortWrite;
            break;
        }
        ++written;
    }
    // The header counts only the segment records that reached the file.
    if (written != 0) {
        header.segment_count = written;
        uint8_t head[kIndexHeaderSize];
        header.encode(head);
        if (index_.write_at(0, head, sizeof head) != sizeof head)
            status = kErrShortWrite;
    }
    data_.close();
    index_.close();
    return status;
}

uint64_t StoreWriter::size() const
{
    // The index counts its entries, not the room claimed past them; the finished segments are
    // still to come.
    const int64_t data = data_.size();
    const IndexHeader& header = summary_.header;
    return (data > 0 ? static_cast<uint64_t>(data) : 0) + header.entries_offset() +
           uint64_t{header.entry_count} * kEntrySize +
           uint64_t{kSegmentRecordSize} * summary_.segments().size();
}

} // namespace qmb::store
