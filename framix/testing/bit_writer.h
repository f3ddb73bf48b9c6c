// Test support: writes bits most significant first, as the streams the decoder reads are laid
// out, for the tests that craft headers and codes. The board's encoder keeps a writer of its own
// (vboard/encoder/bit_writer.h); the two are repeated on purpose so that neither vouches for
// the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace m4dec {

class BitWriter
{
public:
    void put(uint32_t value, int bits)
    {
        for (int i = bits - 1; i >= 0; --i)
            put_bit((value >> i) & 1);
    }
    // A string of '0' and '1'; other characters are ignored.
    void put(const std::string& bits)
    {
        for (char ch : bits)
            if (ch == '0' || ch == '1')
                put_bit(ch == '1');
    }
    void put_bit(int bit)
    {
        if (count_ % 8 == 0)
            bytes_.push_back(0);
        if (bit & 1)
            bytes_.back() |= static_cast<uint8_t>(0x80 >> (count_ % 8));
        ++count_;
    }
    // Stuffing before a start code: a 0 and then 1s up to the byte boundary (a whole 0x7F byte
    // when already aligned), so that a decoder can always find the end of the data.
    void stuff()
    {
        put_bit(0);
        while (!aligned())
            put_bit(1);
    }
    void start_code(uint8_t code) { put(0x000001u << 8 | code, 32); }
    void bytes(const std::vector<uint8_t>& more)
    {
        for (uint8_t b : more)
            put(b, 8);
    }
    bool aligned() const { return count_ % 8 == 0; }
    // The bytes so far, the last one padded with zero bits when not aligned.
    const std::vector<uint8_t>& data() const { return bytes_; }
    std::vector<uint8_t> take()
    {
        std::vector<uint8_t> out;
        out.swap(bytes_);
        count_ = 0;
        return out;
    }

private:
    std::vector<uint8_t> bytes_;
    size_t count_ = 0;
};

} // namespace m4dec
