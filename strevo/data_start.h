// Where a recording's packets begin. The data file's head says it (the pack header's length and
// the map's), but in a few bytes that one damaged sector takes with it, and a start that is wrong
// by a single byte costs every packet. Two other witnesses say it too: the index, whose entries
// give each packet's place from the start, and the first packet itself, the one packet of a
// recording whose previous length is none. The head's word is taken where a witness agrees.
#pragma once

#include "strevo/file_io.h"
#include "strevo/store_format.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace qmb::store {

// The longest head there can be: a pack header with all its stuffing and the longest map.
inline constexpr uint64_t kLongestHead = 14 + 7 + 6 + 0xFFFF;

// The start that the leading entries of an index give, taking them in turn: the head's start when
// the entry's packet is at its place from it, else the start that puts the packet where it is
// found within the longest head's reach. None when none of their packets is found (damaged too,
// or the index is another recording's).
std::optional<uint64_t> start_from_entries(const File& data, uint64_t data_offset, uint64_t data_size,
                                           uint64_t head_start, const std::vector<IndexEntry>& leading);

// Whether a recording's first packet begins at `at`: a header of ours, whole in the file, whose
// previous length is none.
bool first_packet_at(const File& data, uint64_t at, uint64_t data_size);

// Without an index to go by: the head's start, or else the place where our files begin their
// packets, where the recording's first packet begins there; otherwise the data offset itself, from
// which a scan passes over whatever the head holds to the packets.
uint64_t start_without_entries(const File& data, uint64_t data_offset, uint64_t data_size,
                               uint64_t head_start);

} // namespace qmb::store
