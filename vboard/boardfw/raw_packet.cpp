/*
 * Builds the board's packets byte by byte. build_split decides how the payload is cut into
 * sub-packets and sums their sizes to get the stuffing and the whole run's length. It then writes
 * each header, the packed motion map in the first sub-packet only, and each payload slice. The
 * length and time stamp codings are public, so tests can read them back by the standard's bit
 * layout.
 */
#include "vboard/boardfw/raw_packet.h"

#include <algorithm>
#include <cstring>

namespace vboard::boardfw::raw_packet {

namespace {
constexpr uint8_t pts_prefix = 0x3;
constexpr uint8_t dts_prefix = 0x1;
constexpr uint8_t extension_flags = 0x0F; // only the second extension flag; reserved bits 1
constexpr uint8_t host_kind_bits = 0x1C;  // bits 2-4, as every header carries them

uint32_t stuffing_for(uint64_t bytes)
{
    // Returns the bytes needed to reach the next whole unit: 100 gives 28 (to 128), and 128 gives
    // 0 because the outer modulo turns a full unit into 0.
    return uint32_t((unit - bytes % unit) % unit);
}

// The 32-byte header of a (sub-)packet whose own bytes are `own` long and whose whole run is
// `total` long.
void write_header(uint8_t* h, const Fields& f, uint32_t own, uint32_t total, uint32_t stuffing, bool map)
{
    const uint32_t extension = map ? motion_map_stored : 0;
    h[0] = 0;
    h[1] = 0;
    h[2] = 1;
    h[3] = f.stream_id;
    // The PES length counts only the bytes after the length field, so it is own less the six bytes
    // of start code, stream id and length.
    h[4] = uint8_t((own - 6) >> 8);
    h[5] = uint8_t(own - 6);
    h[6] = 0x80;
    h[7] = 0xC1;
    // The header data length is 23 for bytes 9 to 31, plus 72 when the map is stored in the
    // extension.
    h[8] = uint8_t(23 + extension);
    const auto pts = time_stamp_code(pts_prefix, f.pts);
    const auto dts = time_stamp_code(dts_prefix, f.dts);
    std::copy(pts.begin(), pts.end(), h + 9);
    std::copy(dts.begin(), dts.end(), h + 14);
    h[19] = extension_flags;
    // A marker bit plus the extension's length: 11 board bytes (21 to 31), plus the map when
    // present. This gives 0x8B without the map and 0xD3 with it.
    h[20] = uint8_t(0x80 + 11 + extension);
    const auto previous = length_code(f.previous_length);
    const auto length = length_code(total);
    std::copy(previous.begin(), previous.end(), h + 21);
    std::copy(length.begin(), length.end(), h + 24);
    h[27] = uint8_t(host_kind_bits | uint8_t(f.kind));
    h[28] = uint8_t((f.chip & 0x3) << 4);
    // Stuffing is always below 32, so it fits in the low five bits under 0xC0.
    h[29] = uint8_t(0xC0 + stuffing);
    h[30] = uint8_t(f.date);
    h[31] = uint8_t(f.date >> 8);
}

void write_map(uint8_t* out, const std::array<uint8_t, motion_map_bytes>& map)
{
    // Each three map bytes become four: the first unchanged, the second's top seven bits with bit
    // 0 set, then the second's low bit and the third's top seven bits, then 0x01. The third byte's
    // bit 0 is dropped.
    for (uint32_t g = 0; g < motion_map_bytes / 3; ++g) {
        const uint8_t b0 = map[3 * g], b1 = map[3 * g + 1], b2 = map[3 * g + 2];
        out[4 * g] = b0;
        out[4 * g + 1] = uint8_t(b1 | 0x01);
        out[4 * g + 2] = uint8_t((b1 << 7) | (b2 >> 1));
        out[4 * g + 3] = 0x01;
    }
}
} // namespace

std::array<uint8_t, 3> length_code(uint32_t length)
{
    // Lays out 22 bits as 7 bits and a marker, 4 bits, a 0x08 marker and 3 bits, then the low
    // byte. For example 4096 gives 0x80 0x28 0x00. Bits above 22 are dropped.
    return {uint8_t(0x80 | ((length >> 15) & 0x7F)),
            uint8_t((((length >> 11) & 0x0F) << 4) | 0x08 | ((length >> 8) & 0x07)), uint8_t(length)};
}

std::array<uint8_t, 5> time_stamp_code(uint8_t prefix, uint64_t stamp)
{
    // Only 33 bits are kept, so larger stamps wrap. Bits 32 to 30 sit under the prefix, followed
    // by two 15-bit parts, each closed by a marker bit.
    stamp &= (uint64_t(1) << 33) - 1;
    return {uint8_t((prefix << 4) | ((stamp >> 29) & 0x0E) | 1), uint8_t(stamp >> 22),
            uint8_t(((stamp >> 14) & 0xFE) | 1), uint8_t(stamp >> 7), uint8_t(((stamp << 1) & 0xFE) | 1)};
}

uint32_t packet_length(size_t payload, bool motion_map)
{
    const uint64_t bytes = header_size + (motion_map ? motion_map_stored : 0) + uint64_t(payload);
    // For example, 100 payload bytes without a map give 132 bytes, stuffed to 160.
    return uint32_t(bytes + stuffing_for(bytes));
}

std::vector<uint8_t> build(const Fields& fields, std::span<const uint8_t> payload)
{
    return build_split(fields, payload, 0);
}

std::vector<uint8_t> build_split(const Fields& fields, std::span<const uint8_t> payload, uint32_t largest)
{
    const bool map = fields.motion_map.has_value();
    const uint32_t extension = map ? motion_map_stored : 0;
    // What each sub-packet carries after its header; the first also carries the map. A limit of
    // 0 (or one that leaves no room) means a single packet.
    const bool split = largest >= header_size + extension + unit && largest % unit == 0 &&
                       packet_length(payload.size(), map) > largest;
    std::vector<size_t> pieces; // payload bytes per sub-packet
    if (!split)
        pieces.push_back(payload.size());
    else {
        size_t left = payload.size();
        size_t room = largest - header_size - extension;
        while (true) {
            const uint32_t last_length = uint32_t(header_size + (pieces.empty() ? extension : 0) + left);
            if (last_length + stuffing_for(last_length) <= largest) {
                pieces.push_back(left);
                break;
            }
            pieces.push_back(room);
            left -= room;
            room = largest - header_size;
        }
    }
    // Only the last sub-packet is stuffed, so the stuffing follows from the sum of the unstuffed
    // sizes.
    uint64_t bytes = 0;
    for (size_t i = 0; i < pieces.size(); ++i)
        bytes += header_size + (i == 0 ? extension : 0) + pieces[i];
    const uint32_t stuffing = stuffing_for(bytes);
    const uint32_t total = uint32_t(bytes + stuffing);

    // Zero-filled, so the stuffing after the last payload needs no writes.
    std::vector<uint8_t> out(total, 0);
    size_t at = 0, taken = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
        const bool first = i == 0, last = i + 1 == pieces.size();
        const uint32_t own =
            uint32_t(header_size + (first ? extension : 0) + pieces[i] + (last ? stuffing : 0));
        // Every header carries the whole run's length and the run's stuffing count, while its PES
        // length covers only its own bytes.
        write_header(out.data() + at, fields, own, total, stuffing, first && map);
        size_t body = at + header_size;
        if (first && map) {
            write_map(out.data() + body, *fields.motion_map);
            body += extension;
        }
        // Skips the copy for an empty piece.
        if (pieces[i])
            std::memcpy(out.data() + body, payload.data() + taken, pieces[i]);
        taken += pieces[i];
        at += own;
    }
    return out;
}

} // namespace vboard::boardfw::raw_packet
