// From a packet header to its index entry, and from an entry to the caller's record.
#pragma once

#include "qmb/STREVO.h"
#include "strevo/store_format.h"

#include <array>
#include <cstdint>

namespace qmb::store {

// Channel, bytes 27 and 28, length, DateCode and DTS time; links, position and sequence are
// the caller's.
IndexEntry entry_from_header(const uint8_t* header, uint32_t length);

// The length of the packet a header begins when it is a header of ours: a start code, a packet
// stream id and a length of whole units from one header's up to the limit. 0 otherwise.
uint32_t packet_length_of(const uint8_t* header);

// Whether a stored packet's header is the packet the entry describes: start code, a stream id of
// the entry's channel, its length, bytes 27-28 and, when `with_times`, DateCode and DTS time as
// the writer took them (a scan dates some packets otherwise).
bool header_describes(const uint8_t* header, const IndexEntry& entry, bool with_times);

// Calendar fields of a record from a DateCode and ms since its midnight; a time of a day or
// more moves into the next calendar day.
void fill_calendar(PacketRecord* record, uint16_t date_code, uint32_t time_ms);

// Everything Read reports about an entry besides the bytes.
void fill_record(PacketRecord* record, const IndexEntry& entry);

// A segment record as ReadSegment hands it out.
void fill_segment_times(SegmentTimes* out, const SegmentRecord& segment);

// The channels a caller's list names, each once; numbers past the last channel name nothing.
std::array<bool, kChannels> listed_channels(unsigned channel_count, const unsigned short* channels);

// Sequence numbering: 0 at a key frame, one more than the channel's last otherwise.
uint16_t next_sequence(uint16_t& counter, uint8_t frame_byte);

} // namespace qmb::store
