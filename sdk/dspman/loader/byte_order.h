// Explicit little- and big-endian access to file bytes; nothing here depends on the host order.
#pragma once

#include <cstdint>

namespace qmb::loader {

inline uint16_t load_le16(const uint8_t* p)
{
    // Each byte is promoted to int before the shift, so p[1] << 8 loses no bits; bytes 34 12 give
    // 0x1234.
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
inline uint16_t load_be16(const uint8_t* p)
{
    // The same two bytes taken in the other order: bytes 12 34 give 0x1234.
    return static_cast<uint16_t>(p[1] | p[0] << 8);
}
inline uint32_t load_le32(const uint8_t* p)
{
    // Each byte is widened to uint32_t before its shift, so a byte of 0x80 or more shifted by 24
    // stays an unsigned value.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint32_t load_be32(const uint8_t* p)
{
    return uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 24;
}
inline void store_le32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
inline void store_be32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
inline void store_le16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void store_be16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

// Reads fields in one byte order, chosen at run time.
struct FieldOrder
{
    // False reads and writes little-endian; each method picks the matching free function on every
    // call.
    bool big_endian = false;
    uint32_t u32(const uint8_t* p) const { return big_endian ? load_be32(p) : load_le32(p); }
    uint16_t u16(const uint8_t* p) const { return big_endian ? load_be16(p) : load_le16(p); }
    // put32 and put16 undo u32 and u16 under the same flag.
    void put32(uint8_t* p, uint32_t v) const { big_endian ? store_be32(p, v) : store_le32(p, v); }
    void put16(uint8_t* p, uint16_t v) const { big_endian ? store_be16(p, v) : store_le16(p, v); }
};

} // namespace qmb::loader
