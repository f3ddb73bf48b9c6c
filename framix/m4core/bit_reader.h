// The bounded bit reader every syntax layer reads through: bits most significant first, and
// never a byte beyond the data given. Reads past the end yield zero bits and mark the overrun,
// so a truncated or hostile frame ends in zeros (which the macroblock loop takes as the end of
// the picture) instead of in memory that is not ours.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace m4dec {

struct BitReader
{
    const uint8_t* data;
    size_t size; // bytes
    size_t pos;  // bits from data

    void start(const uint8_t* d, size_t n)
    {
        data = d;
        size = n;
        pos = 0;
    }

    // The 64 bits starting at byte `byte`, zero beyond the end.
    uint64_t window(size_t byte) const
    {
        uint64_t w = 0;
        if (byte + 8 <= size) {
            std::memcpy(&w, data + byte, 8);
            return __builtin_bswap64(w);
        }
        for (size_t i = 0; i < 8; ++i)
            w = (w << 8) | (byte + i < size ? data[byte + i] : 0u);
        return w;
    }

    // Shows n bits (1..32) without consuming them.
    uint32_t show(int n) const
    {
        const uint64_t w = window(pos >> 3) << (pos & 7);
        return static_cast<uint32_t>(w >> (64 - n));
    }
    void skip(int n) { pos += static_cast<size_t>(n); }
    uint32_t get(int n)
    {
        const uint32_t v = show(n);
        pos += static_cast<size_t>(n);
        return v;
    }
    uint32_t get1() { return get(1); }

    bool aligned() const { return (pos & 7) == 0; }
    void align() { pos = (pos + 7) & ~static_cast<size_t>(7); }
    size_t byte_position() const { return pos >> 3; }
    bool overrun() const { return pos > size * 8; }
};

// The reader of a hot loop, held in registers: the next bits stay in a 64-bit window that is
// reloaded only when fewer than a loop step needs remain, instead of eight bytes read and
// bounds-checked on every look. Reads past the end see the same zeros as BitReader's.
struct BitCache
{
    const BitReader& source;
    size_t pos;
    uint64_t window; // bits from pos on, most significant first
    int valid;       // bits of window that are the stream's (at least 57 after a reload)

    explicit BitCache(const BitReader& br) : source(br), pos(br.pos) { reload(); }

    void reload()
    {
        window = source.window(pos >> 3) << (pos & 7);
        valid = 64 - static_cast<int>(pos & 7);
    }
    // Makes sure the next n bits (at most 57) are in the window.
    void need(int n)
    {
        if (valid < n) [[unlikely]]
            reload();
    }
    // The next n bits (1..32); need(n) first.
    uint32_t show(int n) const { return static_cast<uint32_t>(window >> (64 - n)); }
    void skip(int n)
    {
        window <<= n;
        valid -= n;
        pos += static_cast<size_t>(n);
    }
    uint32_t get(int n)
    {
        const uint32_t v = show(n);
        skip(n);
        return v;
    }
    // Hands the position back to the reader the cache was made from.
    void store(BitReader& br) const { br.pos = pos; }
};

} // namespace m4dec
