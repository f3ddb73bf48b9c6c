/*
 * Finds where a recording's packets begin by testing candidate starts against the index and
 * against the first packet. For each leading index entry in turn, it first checks the head's start
 * plus the entry's place. Otherwise it scans a longest-head window from the data offset plus that
 * place and derives the start from where the packet turns up. Without entries, two fixed
 * candidates are tested for a whole packet with no previous length, and the data offset is the
 * fallback.
 */
#include "strevo/data_start.h"

#include "common/packet/packet_header.h"
#include "strevo/store_entry.h"

#include <algorithm>

namespace qmb::store {

namespace pk = qmb::packet;

namespace {

// Whether the packet at `at` is the one the entry names, times and all: a packet of the same
// channel and length elsewhere (fixed-size audio) must not pass for it.
bool entry_packet_at(const File& data, uint64_t at, uint64_t data_size, const IndexEntry& e)
{
    uint8_t h[pk::kHeaderSize];
    // The whole packet must fit before the file's end before its header is trusted.
    return at + e.length() <= data_size && data.read_at(at, h, sizeof h) == sizeof h &&
           header_describes(h, e, true);
}

// The first place in [from, from + kLongestHead] that holds the entry's packet.
std::optional<uint64_t> find_entry_packet(const File& data, uint64_t from, uint64_t data_size,
                                          const IndexEntry& e)
{
    if (from >= data_size)
        return std::nullopt;
    // The block covers every start in the window plus one header, clipped at the file's end; with
    // 100 bytes left it reads 100, and k runs while k plus the header size is at most 100.
    std::vector<uint8_t> block(
        static_cast<size_t>(std::min<uint64_t>(kLongestHead + pk::kHeaderSize, data_size - from)));
    const size_t got = data.read_at(from, block.data(), block.size());
    // Bounded by the bytes actually read, so a short read only narrows the scan.
    for (size_t k = 0; k + pk::kHeaderSize <= got; ++k) {
        const uint8_t* h = block.data() + k;
        if (from + k + e.length() <= data_size && header_describes(h, e, true))
            return from + k;
    }
    return std::nullopt;
}

} // namespace

std::optional<uint64_t> start_from_entries(const File& data, uint64_t data_offset, uint64_t data_size,
                                           uint64_t head_start, const std::vector<IndexEntry>& leading)
{
    for (const IndexEntry& e : leading) {
        // Positions count 32-byte units, so position 3 is 96 bytes from the start.
        const uint64_t place = uint64_t{e.position} * 32;
        if (entry_packet_at(data, head_start + place, data_size, e))
            return head_start;
        if (const auto found = find_entry_packet(data, data_offset + place, data_size, e))
            return *found - place;
    }
    return std::nullopt;
}

bool first_packet_at(const File& data, uint64_t at, uint64_t data_size)
{
    uint8_t h[pk::kHeaderSize];
    if (at >= data_size || data.read_at(at, h, sizeof h) != sizeof h)
        return false;
    const uint32_t length = packet_length_of(h);
    // A zero length is rejected before the bounds check, so an empty header cannot pass as a
    // packet.
    return length != 0 && at + length <= data_size &&
           pk::decode_length22(h + pk::offset::kPreviousLength) == pk::kNoPreviousLength;
}

uint64_t start_without_entries(const File& data, uint64_t data_offset, uint64_t data_size,
                               uint64_t head_start)
{
    for (const uint64_t at : {head_start, data_offset + kCreatedDataStart})
        if (first_packet_at(data, at, data_size))
            return at;
    // The data offset is returned when neither candidate holds the first packet.
    return data_offset;
}

} // namespace qmb::store
