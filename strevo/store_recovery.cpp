// Reading a recording whose index cannot be taken as it stands: one never closed (the writer
// died or is still writing), one short, empty or damaged, or none at all. The entries that hold
// up are taken from the index, the rest of the data file is scanned for packet headers, and
// the whole index lives in memory.
#include "strevo/recording_store.h"

#include "sdk/packet/date_code.h"
#include "sdk/packet/packet_header.h"
#include "strevo/store_entry.h"
#include "strevo/store_status.h"

#include <cstdio>

namespace qmb::store {

namespace pk = qmb::packet;

namespace {

// Date and time of a packet found by the scan, from bytes 28-31 and its DTS.
void date_scanned_packet(const uint8_t* h, int64_t creation_time, IndexEntry& e)
{
    const uint64_t dts = pk::decode_timestamp(h + pk::offset::kDts);
    const uint8_t b28 = h[pk::offset::kEncoderInput];
    const uint8_t b29 = h[pk::offset::kStuffing];
    const uint16_t date_code = pk::read_date_code(h);
    int64_t seconds;
    if (b28 == 0xFF && b29 == 0xFF && h[30] == 0xFF && h[31] == 0xFF) {
        seconds = creation_time + static_cast<int64_t>(dts / 90000);
    } else if ((b28 & 0x80) != 0 ||
               // Packets of the board's own recorder: encoder field without the store's bits,
               // a stuffing byte (0xFF in the audio-only board's headers, which carry none) and
               // a real date. The seconds coding would misdate them.
               ((b28 & 0xC0) == 0 && ((b29 & 0xE0) == 0xC0 || b29 == 0xFF) &&
                pk::is_valid_date_code(date_code))) {
        e.date_code = date_code;
        e.time_ms = static_cast<uint32_t>(dts / 90);
        return;
    } else {
        seconds = static_cast<int64_t>(get32(h + pk::offset::kEncoderInput));
    }
    e.date_code = 0;
    e.time_ms = 0;
    if (seconds < 0)
        return;
    const pk::CalendarDate c = pk::civil_from_days(seconds / 86400);
    if (c.year < pk::kFirstYear || c.year > pk::kLastYear)
        return; // no DateCode for it
    e.date_code = pk::pack_date_code(c.year, c.month, c.day);
    e.time_ms = static_cast<uint32_t>(seconds % 86400 * 1000 + static_cast<int64_t>(dts / 90 % 1000));
}

} // namespace

bool RecordingStore::closed_index_consistent(uint64_t index_size)
{
    const uint32_t n = header_.entry_count;
    const uint64_t entries = index_base_ + header_.entries_offset();
    if (entries + uint64_t{n} * kEntrySize > index_size)
        return false;
    uint64_t sum = 0;
    for (unsigned k = 0; k < kChannels; ++k) {
        const ChannelIndexRecord& c = channels_[k];
        if (k >= header_.channel_count && c.count != 0)
            return false;
        if (c.count == 0)
            continue;
        if (c.count > n || c.first_index >= n || c.last_index >= n)
            return false;
        sum += c.count;
        IndexEntry first;
        if (entry_at(c.first_index, &first) != kOk || first.channel != k || first.previous != kNoLink)
            return false;
    }
    if (sum != n)
        return false;
    // The last packet's bytes must be in the data file; an index cut off from a truncated data
    // file is rebuilt instead.
    IndexEntry last;
    if (entry_at(n - 1, &last) != kOk)
        return false;
    return data_start_ + (uint64_t{last.position} + last.length_units) * 32 <= data_size_;
}

void RecordingStore::rebuild_from_index(uint64_t index_size)
{
    const IndexHeader found = header_;
    mode_ = Mode::Memory;
    header_ = IndexHeader::created();
    // The descriptions' input and encoder field stay for channels without packets; all that
    // counts packets is counted again.
    for (auto& c : channels_) {
        ChannelIndexRecord kept;
        if (index_size != 0) {
            kept.input = c.input;
            kept.encoder_field = c.encoder_field;
        }
        c = kept;
    }
    uint64_t expected_units = 0;
    if (index_size != 0) {
        // Entries are taken while each one stands where the previous one ended and its bytes are
        // in the data file.
        const uint64_t entries = index_base_ + found.entries_offset();
        std::vector<uint8_t> chunk(2048 * kEntrySize);
        uint64_t i = 0;
        bool going = true;
        while (going && entries + (i + 1) * kEntrySize <= index_size) {
            const size_t got = index_.read_at(entries + i * kEntrySize, chunk.data(), chunk.size());
            const size_t whole = got / kEntrySize;
            if (whole == 0)
                break;
            for (size_t j = 0; j < whole; ++j, ++i) {
                IndexEntry e = IndexEntry::decode(chunk.data() + j * kEntrySize);
                if (!e.valid() || e.length_units == 0 || e.position != expected_units ||
                    data_start_ + (expected_units + e.length_units) * 32 > data_size_ || i >= 0xFFFFFFFEu) {
                    going = false;
                    break;
                }
                add_memory_entry(e);
                expected_units += e.length_units;
            }
        }
    }
    std::printf("strevo: %s found %lu entries\n", data_path_.c_str(),
                static_cast<unsigned long>(entries_.size()));
    std::fflush(stdout);
    // Packets whose bytes reached the data file after the last entry that did.
    scan_data(data_start_ + expected_units * 32);
    finish_memory_index();
}

void RecordingStore::scan_data(uint64_t from)
{
    const int64_t creation_time = data_.creation_time();
    uint64_t offset = from;
    for (;;) {
        uint8_t h[pk::kHeaderSize];
        if (data_.read_at(offset, h, sizeof h) != sizeof h)
            break;
        // Only a packet of ours, whole in the file, is taken; anything else ends the scan.
        if (!pk::has_start_code(h) || !pk::is_packet_stream_id(h[pk::offset::kStreamId]))
            break;
        const uint32_t length = pk::decode_length22(h + pk::offset::kThisLength);
        if (length < pk::kHeaderSize || length % pk::kLengthUnit != 0 || length >= pk::kLengthLimit)
            break;
        if (offset + length > data_size_)
            break;
        const uint64_t position = (offset - data_start_) / 32;
        if (position > 0xFFFFFFFEu || entries_.size() >= 0xFFFFFFFEu)
            break;
        IndexEntry e = entry_from_header(h, length);
        e.position = static_cast<uint32_t>(position);
        date_scanned_packet(h, creation_time, e);
        uint16_t counter =
            channel_entries_[e.channel].empty() ? 0 : entries_[channel_entries_[e.channel].back()].sequence;
        e.sequence = next_sequence(counter, e.frame_byte);
        add_memory_entry(e);
        offset += length;
    }
}

void RecordingStore::add_memory_entry(const IndexEntry& found)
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
    ChannelIndexRecord& c = channels_[e.channel];
    if (c.count == 0) {
        c.input = e.encoder_input & 15;
        c.encoder_field = (e.encoder_input >> 4) & 3;
    }
    count_entry(e, index);
}

void RecordingStore::finish_memory_index()
{
    close_open_segments();
    header_.segment_count = 0; // the segments are the list in memory
    merged_cursor_ = 0;
    passed_.fill(0);
    if (!entries_.empty()) {
        merged_channel_ = entries_[0].channel;
        passed_[merged_channel_] = 1;
    }
}

} // namespace qmb::store
