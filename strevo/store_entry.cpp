/*
 * Converts between a stored packet's header, its 32-byte index entry, and the records handed to
 * callers. A scan or a writer uses packet_length_of to find a packet and entry_from_header to
 * describe it, and a reader uses header_describes to check that an entry still matches its packet.
 * fill_record and fill_calendar turn an entry into a PacketRecord, and fill_segment_times does the
 * same for a segment record. next_sequence keeps the per-channel sequence numbering, with the
 * counter held by the caller.
 */
#include "strevo/store_entry.h"

#include "common/packet/date_code.h"
#include "common/packet/packet_header.h"

namespace qmb::store {

namespace pk = qmb::packet;

IndexEntry entry_from_header(const uint8_t* h, uint32_t length)
{
    // The fields this function leaves alone keep their defaults: position and sequence 0, and both
    // links kNoLink, so the entry passes valid() whenever its channel is below 32.
    IndexEntry e;
    e.channel = static_cast<uint8_t>(pk::channel_from_stream_id(h[pk::offset::kStreamId]));
    e.frame_byte = h[pk::offset::kFrameFlags];
    e.encoder_input = h[pk::offset::kEncoderInput];
    e.length_units = static_cast<uint16_t>(length / 32);
    e.date_code = pk::read_date_code(h);
    // The DTS counts 90 ticks per millisecond, so a DTS of 900000 gives a time_ms of 10000. The
    // division truncates.
    e.time_ms = static_cast<uint32_t>(pk::decode_timestamp(h + pk::offset::kDts) / 90);
    return e;
}

uint32_t packet_length_of(const uint8_t* h)
{
    // Every failed check returns 0, so a length of 0 also means "not one of our headers".
    if (!pk::has_start_code(h) || !pk::is_packet_stream_id(h[pk::offset::kStreamId]))
        return 0;
    const uint32_t length = pk::decode_length22(h + pk::offset::kThisLength);
    return length >= pk::kHeaderSize && length % pk::kLengthUnit == 0 && length < pk::kLengthLimit ? length
                                                                                                   : 0;
}

bool header_describes(const uint8_t* h, const IndexEntry& e, bool with_times)
{
    // Testing for zero length first keeps an entry of zero units from matching a non-header, since
    // packet_length_of also returns 0 for one of those.
    if (e.length() == 0 || packet_length_of(h) != e.length())
        return false;
    const IndexEntry from_header = entry_from_header(h, e.length());
    return from_header.channel == e.channel && from_header.frame_byte == e.frame_byte &&
           from_header.encoder_input == e.encoder_input &&
           (!with_times || (from_header.date_code == e.date_code && from_header.time_ms == e.time_ms));
}

void fill_calendar(PacketRecord* r, uint16_t date_code, uint32_t time_ms)
{
    int64_t t = time_ms;
    // The date unpacked and stored below is date_code as it stands after this call, which moves
    // whole days out of t.
    pk::carry_days(date_code, t, pk::kMsPerDay);
    const uint32_t ms = static_cast<uint32_t>(t);
    const pk::CalendarDate date = pk::unpack_date_code(date_code);
    r->year = static_cast<uint16_t>(date.year);
    r->month = static_cast<uint16_t>(date.month);
    r->day = static_cast<uint16_t>(date.day);
    // The time of day is split into fields, so 45296789 ms gives 12 h, 34 min, 56 s and 789 ms.
    r->hour = ms / 3'600'000 % 24;
    r->minute = ms / 60'000 % 60;
    r->second = ms / 1000 % 60;
    r->millisecond = ms % 1000;
    r->timeOfDay = ms;
    r->dateCode = date_code;
}

void fill_record(PacketRecord* r, const IndexEntry& e)
{
    r->channel = e.channel;
    // Byte 27 gives the kind from its two low bits and the flags from its top three bits. Byte 28
    // gives the field from bits 4-5 and the input from the low four bits, so 0x23 gives field 2
    // and input 3.
    r->kind = e.frame_byte & 3;
    r->length = e.length();
    r->sequence = e.sequence;
    fill_calendar(r, e.date_code, e.time_ms);
    r->encoderField = (e.encoder_input >> 4) & 3;
    r->input = e.encoder_input & 15;
    r->frameFlags = e.frame_byte & 0xE0;
}

namespace {

// The nine integers of one segment time.
void fill_segment_time(int32_t out[9], uint16_t date_code, uint32_t time_ms)
{
    PacketRecord r{};
    fill_calendar(&r, date_code, time_ms);
    // The fields are written in the order second, minute, hour, day, zero-based month and years
    // since 1900, followed by -1, -1 and 0.
    out[0] = static_cast<int32_t>(r.second);
    out[1] = static_cast<int32_t>(r.minute);
    out[2] = static_cast<int32_t>(r.hour);
    out[3] = r.day;
    out[4] = r.month - 1;
    out[5] = r.year - 1900;
    out[6] = -1;
    out[7] = -1;
    out[8] = 0;
}

} // namespace

void fill_segment_times(SegmentTimes* out, const SegmentRecord& segment)
{
    out->channel = segment.channel;
    out->frameFlags = segment.frame_flags;
    fill_segment_time(out->first, segment.first_date, segment.first_time);
    fill_segment_time(out->last, segment.last_date, segment.last_time);
}

std::array<bool, kChannels> listed_channels(unsigned channel_count, const unsigned short* channels)
{
    std::array<bool, kChannels> listed{};
    // The caller must pass a non-null list when channel_count is non-zero, and CountEx checks this
    // before calling.
    for (unsigned i = 0; i < channel_count; ++i)
        if (channels[i] < kChannels)
            listed[channels[i]] = true;
    return listed;
}

uint16_t next_sequence(uint16_t& counter, uint8_t frame_byte)
{
    // The counter wraps from 65535 to 0 on a long run without a key frame. A key frame followed by
    // two other frames gives 0, 1, 2.
    if (pk::is_key_frame(frame_byte))
        counter = 0;
    else
        ++counter;
    return counter;
}

} // namespace qmb::store
