// The board encoder's bit writer: most significant bit first, as MPEG-4 streams are laid out.
// Repeated on purpose: the host's tests craft streams with a writer of their own, and the board
// keeps this one, so a fault in either does not cancel out in a round trip.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vboard::mpeg4enc {

class BitWriter
{
public:
    // The low `count` bits of value (count 0..32).
    void put(uint32_t value, int count)
    {
        while (count > 0) {
            const int free = 8 - fill_;
            const int take = count < free ? count : free;
            const uint32_t chunk = (value >> (count - take)) & ((1u << take) - 1);
            if (fill_ == 0)
                bytes_.push_back(0);
            bytes_.back() = static_cast<uint8_t>(bytes_.back() | chunk << (free - take));
            fill_ = (fill_ + take) % 8;
            count -= take;
        }
    }
    void put_bit(int bit) { put(static_cast<uint32_t>(bit & 1), 1); }
    // Stuffing before a start code: a 0, then 1s up to the byte boundary (a whole 0x7F byte when
    // already aligned), so that a decoder always finds where the data ends.
    void stuff()
    {
        put_bit(0);
        if (fill_ != 0)
            put((1u << (8 - fill_)) - 1, 8 - fill_);
    }
    void start_code(uint8_t code)
    {
        put(0x000001, 24);
        put(code, 8);
    }
    bool aligned() const { return fill_ == 0; }
    // The bytes written, the last padded with zero bits; the writer starts over empty.
    std::vector<uint8_t> take()
    {
        std::vector<uint8_t> out;
        out.swap(bytes_);
        fill_ = 0;
        return out;
    }

private:
    std::vector<uint8_t> bytes_;
    int fill_ = 0; // bits used in the last byte, 0 when aligned
};

} // namespace vboard::mpeg4enc
