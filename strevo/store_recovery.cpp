#include "strevo/store_recovery.h"

#include "common/packet/date_code.h"
#include "common/packet/packet_header.h"
#include "strevo/data_start.h"
#include "strevo/store_entry.h"
#include "strevo/store_status.h"

#include <algorithm>
#include <cstdio>
#include <vector>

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

// Finds the packets of a data file from their headers. A writer's packets follow one another on
// 32-byte units; a place that holds no packet of ours (damage, a torn write, zeros, a head that
// said the wrong start) is passed over up to the next header found at any byte, so one bad packet
// costs only itself and a start off by a few bytes costs nothing. A header off the units of the
// packets before it must have another header right after its packet, or the file's end: bytes that
// merely look like a header inside a packet have neither.
class Scanner
{
public:
    explicit Scanner(const DataExtent& data) : data_(data), creation_time_(data.file.creation_time()) {}

    void run(MemoryIndex& index, uint64_t from) const
    {
        uint64_t offset = from;
        uint64_t units_from = from; // where the units of the last packet taken lie
        while (offset + pk::kHeaderSize <= data_.size && index.entries().size() < 0xFFFFFFFEu) {
            uint8_t h[pk::kHeaderSize];
            uint32_t length = 0;
            if (!read_header(offset, h))
                break;
            if (!packet_at(offset, h, &length) || !extent_holds(offset, length)) {
                offset = resync(offset + 1, units_from);
                continue;
            }
            IndexEntry e = entry_from_header(h, length);
            e.position = static_cast<uint32_t>((offset - data_.start) / 32);
            date_scanned_packet(h, creation_time_, e);
            uint16_t counter = index.entries().last_sequence(e.channel);
            e.sequence = next_sequence(counter, e.frame_byte);
            index.add(e, static_cast<uint8_t>((offset - data_.start) % 32));
            offset += length;
            units_from = offset;
        }
    }

private:
    bool read_header(uint64_t offset, uint8_t* h) const
    {
        return data_.file.read_at(offset, h, pk::kHeaderSize) == pk::kHeaderSize;
    }

    // A header of ours whose packet lies whole in the file.
    bool packet_at(uint64_t offset, const uint8_t* h, uint32_t* length) const
    {
        *length = packet_length_of(h);
        return *length != 0 && offset + *length <= data_.size && (offset - data_.start) / 32 <= 0xFFFFFFFEu;
    }

    bool header_at(uint64_t offset, uint32_t* length) const
    {
        uint8_t h[pk::kHeaderSize];
        return read_header(offset, h) && packet_at(offset, h, length);
    }

    // A damaged length would swallow the packets after it or stop inside the packet. The store
    // writes each packet's predecessor length into bytes 21-23, so the next packet confirms this
    // one's length. Failing that (the file's end, a damaged or foreign successor), no other
    // packet may start inside it on its units, and the next packet found must not say that its
    // predecessor began here with another length.
    bool extent_holds(uint64_t offset, uint32_t length) const
    {
        const uint64_t end = offset + length;
        uint8_t h[pk::kHeaderSize];
        uint32_t next_length = 0;
        if (read_header(end, h) && packet_at(end, h, &next_length) &&
            pk::decode_length22(h + pk::offset::kPreviousLength) == length)
            return true;
        const uint64_t next = next_header(offset + pk::kLengthUnit, data_.size, pk::kLengthUnit);
        if (next < end)
            return false;
        if (next == end || next == data_.size || !read_header(next, h))
            return true;
        return pk::decode_length22(h + pk::offset::kPreviousLength) != next - offset;
    }

    // The next place from `from` where a packet may begin: a header on the units from
    // `units_from`; or one off them whose packet is whole and either begins the recording (its
    // previous length is none) or has another header behind it (that one's packet may be cut short
    // by the file's end) or too little of the file to hold one.
    uint64_t resync(uint64_t from, uint64_t units_from) const
    {
        for (;;) {
            const uint64_t at = next_header(from, data_.size, 1);
            if (at == data_.size || (at - units_from) % pk::kLengthUnit == 0 || off_units_holds(at))
                return at;
            from = at + 1;
        }
    }

    bool off_units_holds(uint64_t at) const
    {
        uint32_t length = 0;
        uint8_t h[pk::kHeaderSize];
        if (!header_at(at, &length))
            return false;
        return first_packet_at(data_.file, at, data_.size) || at + length + pk::kHeaderSize > data_.size ||
               (read_header(at + length, h) && packet_length_of(h) != 0);
    }

    // The first place in [from, limit), at `from` plus a multiple of `step`, that holds a header
    // of ours (its packet may be cut short by the file's end: it still says where a packet
    // begins); limit when none does.
    uint64_t next_header(uint64_t from, uint64_t limit, uint32_t step) const
    {
        constexpr size_t kBlock = 0x10000; // a multiple of every step
        if (from >= limit)
            return limit;
        // Each block reads the three bytes past it, so a start code across two blocks is seen.
        std::vector<uint8_t> block(static_cast<size_t>(std::min<uint64_t>(kBlock, limit - from)) + 3);
        for (uint64_t at = from; at < limit; at += kBlock) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(kBlock, limit - at)) + 3;
            const size_t got = data_.file.read_at(at, block.data(), want);
            for (size_t k = 0; k + 4 <= got && k < want - 3; k += step) {
                const uint8_t* p = block.data() + k;
                if (!pk::has_start_code(p) || !pk::is_packet_stream_id(p[pk::offset::kStreamId]))
                    continue;
                uint8_t h[pk::kHeaderSize];
                if (read_header(at + k, h) && packet_length_of(h) != 0)
                    return at + k;
            }
            if (got < want)
                break;
        }
        return limit;
    }

    const DataExtent& data_;
    int64_t creation_time_;
};

// Whether an entry carries the sequence its writer counted after the channel's entries so far.
bool numbered_as_written(const MemoryIndex& memory, const IndexEntry& e)
{
    uint16_t counter = memory.entries().last_sequence(e.channel);
    return e.sequence == next_sequence(counter, e.frame_byte);
}

} // namespace

std::unique_ptr<MemoryIndex> rebuild_index(const std::string& data_path, const DataExtent& data,
                                           const File& index, uint64_t entries_at, uint64_t index_size,
                                           const std::array<ChannelIndexRecord, kChannels>* descriptions)
{
    auto memory = std::make_unique<MemoryIndex>(descriptions);
    uint64_t expected_units = 0;
    if (descriptions != nullptr) {
        std::vector<uint8_t> chunk(2048 * kEntrySize);
        uint64_t i = 0;
        bool going = true;
        while (going && entries_at + (i + 1) * kEntrySize <= index_size) {
            const size_t whole =
                index.read_at(entries_at + i * kEntrySize, chunk.data(), chunk.size()) / kEntrySize;
            if (whole == 0)
                break;
            for (size_t j = 0; j < whole; ++j, ++i) {
                const IndexEntry e = IndexEntry::decode(chunk.data() + j * kEntrySize);
                const uint64_t offset = data.start + expected_units * 32;
                uint8_t h[pk::kHeaderSize];
                going = e.valid() && e.length_units != 0 && e.position == expected_units && i < 0xFFFFFFFEu &&
                        offset + e.length() <= data.size && numbered_as_written(*memory, e) &&
                        data.file.read_at(offset, h, sizeof h) == sizeof h && header_describes(h, e, true);
                if (!going)
                    break;
                memory->take(e);
                expected_units += e.length_units;
            }
        }
    }
    std::printf("strevo: %s found %lu entries\n", data_path.c_str(),
                static_cast<unsigned long>(memory->entries().size()));
    std::fflush(stdout);
    // Packets whose bytes reached the data file after the last entry that did, or after the
    // first entry that does not hold up.
    Scanner(data).run(*memory, data.start + expected_units * 32);
    memory->finish();
    return memory;
}

std::unique_ptr<MemoryIndex> scan_index(const DataExtent& data)
{
    auto memory = std::make_unique<MemoryIndex>();
    Scanner(data).run(*memory, data.start);
    memory->finish();
    return memory;
}

} // namespace qmb::store
