// Most significant bit first, as MPEG-4 streams are written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vboard {

class BitWriter
{
public:
    void put(uint32_t value, int bits)
    {
        for (int i = bits - 1; i >= 0; --i)
            put_bit((value >> i) & 1);
    }
    void put_bit(int bit)
    {
        current_ = static_cast<uint8_t>(current_ << 1 | (bit & 1));
        if (++used_ == 8) {
            bytes_.push_back(current_);
            current_ = 0;
            used_ = 0;
        }
    }
    // Stuffing before a start code: a 0 and then 1s up to the byte boundary (a whole byte when
    // already aligned), so that a decoder can always find the end of the data.
    void stuff()
    {
        put_bit(0);
        while (used_ != 0)
            put_bit(1);
    }
    void start_code(uint8_t code) { put(0x000001u << 8 | code, 32); }
    size_t bit_position() const { return bytes_.size() * 8 + used_; }
    std::vector<uint8_t> take()
    {
        std::vector<uint8_t> out;
        out.swap(bytes_);
        current_ = 0;
        used_ = 0;
        return out;
    }

private:
    std::vector<uint8_t> bytes_;
    uint8_t current_ = 0;
    int used_ = 0;
};

} // namespace vboard
