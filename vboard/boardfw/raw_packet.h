// The packets the DSP hands to the host, as the board writes them: an MPEG-2 PES packet with a
// fixed 32-byte header whose PES extension carries the board's own eleven bytes (previous and
// this length, frame flags and kind, encoder, stuffing count, DateCode), an optional motion map
// packed so that no start code can appear in it, the payload and zero stuffing to a whole number
// of 32-byte units. The host's header repair later rewrites the time stamps and flags; what it
// leaves alone is what this writer puts there.
//
// Written from the board's packet format, never from the host library's reader, so each side
// checks the other.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vboard::boardfw::raw_packet {

inline constexpr uint32_t header_size = 32;
inline constexpr uint32_t unit = 32;
inline constexpr uint32_t no_previous = 0x3FFFFF;
inline constexpr uint32_t motion_map_bytes = 54;
inline constexpr uint32_t motion_map_stored = 72; // 18 groups of four
// The longest PES packet a 16-bit length can say, cut to whole units: a longer intra-only picture
// goes out as consecutive sub-packets of at most this many bytes.
inline constexpr uint32_t largest_sub_packet = 65'504;
static_assert(largest_sub_packet % unit == 0 && largest_sub_packet - 6 <= 0xFFFF);
static_assert(motion_map_stored == motion_map_bytes / 3 * 4);

enum class Kind : uint8_t
{
    key = 0,       // a group of pictures starts here
    predicted = 2, // depends on earlier pictures
};

struct Fields
{
    uint8_t stream_id = 0xE0;
    uint32_t previous_length = no_previous;
    uint64_t pts = 0; // 90 kHz, 33 bits
    uint64_t dts = 0;
    Kind kind = Kind::key;
    uint8_t chip = 0;
    uint16_t date = 0;
    std::optional<std::array<uint8_t, motion_map_bytes>> motion_map;
};

// The 22-bit length coding of bytes 21-23 and 24-26.
std::array<uint8_t, 3> length_code(uint32_t length);
// The 33-bit time stamp coding with its four-bit prefix (0011 PTS, 0001 DTS) and marker bits.
std::array<uint8_t, 5> time_stamp_code(uint8_t prefix, uint64_t stamp);
// The packet's length for a payload: header, map, payload and stuffing, a whole number of units.
uint32_t packet_length(size_t payload, bool motion_map);

// One packet (header, map, payload, stuffing).
std::vector<uint8_t> build(const Fields& fields, std::span<const uint8_t> payload);

// An intra-only picture as the board delivers it: one packet whose first header says the length
// of the whole run, made of sub-packets of at most `largest` bytes, each with its own header (the
// PES length of its own bytes); the payload is split over them and only the last is stuffed.
std::vector<uint8_t> build_split(const Fields& fields, std::span<const uint8_t> payload,
                                 uint32_t largest = largest_sub_packet);

} // namespace vboard::boardfw::raw_packet
