// Test support: writes bit strings, most significant bit first, to craft headers and codes.
#pragma once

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
            bit((value >> i) & 1);
    }
    // A string of '0' and '1'; other characters are ignored.
    void put(const std::string& bits)
    {
        for (char ch : bits)
            if (ch == '0' || ch == '1')
                bit(ch == '1');
    }
    void bit(bool b)
    {
        if (count_ % 8 == 0)
            bytes_.push_back(0);
        if (b)
            bytes_.back() |= static_cast<uint8_t>(0x80 >> (count_ % 8));
        ++count_;
    }
    // The stuffing in front of a start code: a zero bit, then ones to the byte boundary (a
    // whole 0x7F byte when already on one).
    void stuffing()
    {
        bit(false);
        while (count_ % 8)
            bit(true);
    }
    void start_code(uint8_t code) { put(0x000001u << 8 | code, 32); }
    void bytes(const std::vector<uint8_t>& more)
    {
        for (uint8_t b : more)
            put(b, 8);
    }
    bool aligned() const { return count_ % 8 == 0; }
    const std::vector<uint8_t>& data() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    size_t count_ = 0;
};

} // namespace m4dec
