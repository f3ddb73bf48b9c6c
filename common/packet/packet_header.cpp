/*
 * Packs and unpacks the header's bit-split fields, and build_header composes all 32 bytes of a
 * HeaderFields from them plus the date and PES-length helpers.
 */
#include "common/packet/packet_header.h"

namespace qmb::packet {

void encode_length22(uint8_t* p, uint32_t length)
{
    // Bits 15-21 go to p[0], bits 11-14 and 8-10 sit on either side of the 0x08 marker in p[1],
    // and bits 0-7 go to p[2]. So 135040 (0x20F80) becomes 84 1F 80, and bits above 21 are lost.
    p[0] = static_cast<uint8_t>(0x80 | ((length >> 15) & 0x7F));
    p[1] = static_cast<uint8_t>(((length >> 11) & 0x0F) << 4 | 0x08 | ((length >> 8) & 0x07));
    p[2] = static_cast<uint8_t>(length);
}

uint32_t decode_length22(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0] & 0x7F) << 15 | static_cast<uint32_t>(p[1] >> 4) << 11 |
           static_cast<uint32_t>(p[1] & 0x07) << 8 | p[2];
}

void encode_timestamp(uint8_t* p, uint8_t prefix, uint64_t value)
{
    // Bits 30-32, 22-29, 15-21, 7-14 and 0-6 fill the five bytes, and bytes 0, 2 and 4 end in
    // marker bit 1.
    value &= kTimestampMask;
    p[0] = static_cast<uint8_t>(prefix << 4 | ((value >> 30) & 0x07) << 1 | 1);
    p[1] = static_cast<uint8_t>(value >> 22);
    p[2] = static_cast<uint8_t>(((value >> 15) & 0x7F) << 1 | 1);
    p[3] = static_cast<uint8_t>(value >> 7);
    p[4] = static_cast<uint8_t>((value & 0x7F) << 1 | 1);
}

uint64_t decode_timestamp(const uint8_t* p)
{
    return static_cast<uint64_t>((p[0] >> 1) & 0x07) << 30 | static_cast<uint64_t>(p[1]) << 22 |
           static_cast<uint64_t>(p[2] >> 1) << 15 | static_cast<uint64_t>(p[3]) << 7 | (p[4] >> 1);
}

void encode_item(uint8_t group[4], const uint8_t item[3])
{
    group[0] = item[0];
    group[1] = static_cast<uint8_t>(item[1] | 0x01);
    // Bit 0 of item[1] moves to bit 7 of group[2], whose low seven bits take item[2] bits 1-7.
    group[2] = static_cast<uint8_t>(item[1] << 7 | item[2] >> 1);
    group[3] = 0x01;
}

void decode_item(const uint8_t group[4], uint8_t item[3])
{
    item[0] = group[0];
    item[1] = static_cast<uint8_t>((group[2] >> 7) | (group[1] & 0xFE));
    item[2] = static_cast<uint8_t>((group[2] & 0xFE) << 1);
}

void build_header(uint8_t h[kHeaderSize], const HeaderFields& f)
{
    h[0] = 0;
    h[1] = 0;
    h[2] = 1;
    h[offset::kStreamId] = f.stream_id;
    write_pes_length(h, f.length);
    // Byte 6 holds the 10 marker bits, byte 7 sets the PTS, DTS and extension flags, and bytes
    // 9-31 are the 23 header data bytes.
    h[6] = 0x80;
    h[7] = 0xC1;
    h[offset::kPesHeaderDataLength] = static_cast<uint8_t>(23 + f.extension_bytes);
    encode_timestamp(h + offset::kPts, kPtsPrefix, f.pts);
    encode_timestamp(h + offset::kDts, kDtsPrefix, f.dts);
    h[offset::kExtensionFlags] = 0x0F;
    // 11 covers bytes 21-31, and the X extension bytes follow the header.
    h[offset::kExtensionLength] = static_cast<uint8_t>(0x80 | (kExtensionPlain + f.extension_bytes));
    encode_length22(h + offset::kPreviousLength, f.previous_length);
    encode_length22(h + offset::kThisLength, f.length);
    h[offset::kFrameFlags] = f.frame_byte;
    h[offset::kEncoderInput] = f.encoder_input;
    h[offset::kStuffing] = f.stuffing_byte;
    write_date_code(h, f.date_code);
}

} // namespace qmb::packet
