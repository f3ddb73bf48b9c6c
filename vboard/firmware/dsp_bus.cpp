/*
 * Translates DSP addresses to host bytes and moves words and blocks through them. physical() picks
 * the region: a range wholly inside the DSP's SDRAM window maps to SDRAM's host address, and
 * anything else is taken as host memory by subtracting the system base. pointer() asks machine RAM
 * for the bytes, chunk_pointer() falls back to the page resolver for host addresses only, and
 * for_each_chunk() splits block copies at page boundaries so each piece needs one lookup. Word
 * accesses need 4-byte alignment; load and store add the byte reversal when the image runs
 * swapped.
 */
#include "vboard/firmware/dsp_bus.h"

#include <algorithm>
#include <atomic>

namespace vboard::firmware {
namespace {
constexpr uint32_t page_size = 4096;
}

uint32_t byte_reversed(uint32_t v)
{
    // Swaps the four bytes: 0x11223344 becomes 0x44332211.
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

DspBus::DspBus(PhysicalMemory& memory, DspAddressMap map, bool swapped)
    : memory_(memory), map_(map), swapped_(swapped)
{
}

std::optional<uint32_t> DspBus::physical(uint32_t da, uint32_t length, bool* sdram) const
{
    // Empty ranges and ranges that run past the top of the 32-bit space are rejected; the sum is
    // taken in 64 bits so it cannot wrap.
    if (length == 0 || uint64_t(da) + length > 0x100000000ull)
        return std::nullopt;
    const uint64_t offset = uint64_t(da) - map_.sdram_base;
    // A range counts as SDRAM only when it starts at or above the base and ends inside the size; a
    // range that straddles SDRAM's end goes down the host path.
    if (da >= map_.sdram_base && offset + length <= map_.sdram_size) {
        *sdram = true;
        return map_.sdram_phys + uint32_t(offset);
    }
    *sdram = false;
    // Subtraction is modulo 2^32, so an address below system_base wraps; the next test rejects a
    // range whose physical end would pass 4 GB.
    const uint32_t phys = da - map_.system_base;
    if (uint64_t(phys) + length > 0x100000000ull)
        return std::nullopt;
    return phys;
}

uint8_t* DspBus::pointer(uint32_t da, uint32_t length) const
{
    bool sdram = false;
    auto phys = physical(da, length, &sdram);
    if (!phys)
        return nullptr;
    return memory_.ram_pointer(*phys, length);
}

uint8_t* DspBus::chunk_pointer(uint32_t da, uint32_t length) const
{
    if (uint8_t* p = pointer(da, length))
        return p;
    bool sdram = false;
    auto phys = physical(da, length, &sdram);
    // The resolver serves host pages only: an SDRAM range that machine RAM does not hold stays
    // unreachable.
    if (!phys || sdram || !resolver_)
        return nullptr;
    // A chunk never crosses a page, so one page's lookup covers it.
    return resolver_(*phys);
}

std::optional<uint32_t> DspBus::load_raw(uint32_t da) const
{
    // A misaligned word fails instead of being split, since atomic_ref needs a naturally aligned
    // object.
    if (da % 4)
        return std::nullopt;
    uint8_t* p = pointer(da, 4);
    if (!p)
        return std::nullopt;
    return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(p)).load();
}

bool DspBus::store_raw(uint32_t da, uint32_t value) const
{
    if (da % 4)
        return false;
    uint8_t* p = pointer(da, 4);
    if (!p)
        return false;
    std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(p)).store(value);
    return true;
}

std::optional<uint32_t> DspBus::load(uint32_t da) const
{
    auto v = load_raw(da);
    // Reversal comes after the raw load, so load_raw gives the bytes in memory order and load
    // gives the value in the DSP's order.
    if (v && swapped_)
        return byte_reversed(*v);
    return v;
}

bool DspBus::store(uint32_t da, uint32_t value) const
{
    return store_raw(da, swapped_ ? byte_reversed(value) : value);
}

template <class Move> bool DspBus::for_each_chunk(uint32_t da, size_t length, Move move) const
{
    // length is size_t, so the range is checked in 64 bits before any cast to uint32_t.
    if (uint64_t(da) + length > 0x100000000ull)
        return false;
    size_t done = 0;
    while (done < length) {
        const uint32_t at = da + uint32_t(done);
        // Each chunk ends at the next page boundary: da 0x1FF0 with 0x30 bytes gives a chunk of
        // 0x10, then one of 0x20.
        const uint32_t chunk = uint32_t(std::min<size_t>(length - done, page_size - (at % page_size)));
        uint8_t* p = chunk_pointer(at, chunk);
        // A failing chunk ends the walk; the chunks before it have already been moved.
        if (!p)
            return false;
        move(p, done, chunk);
        done += chunk;
    }
    return true;
}

// Block copies move every byte with a relaxed atomic access, as atomic_ref would, through the
// compiler's builtins: they stay one instruction a byte in unoptimised builds, where a copy of a
// display frame through atomic_ref's calls cost more than composing the frame.
bool DspBus::write_block(uint32_t da, const uint8_t* data, size_t length) const
{
    return for_each_chunk(da, length, [data](uint8_t* p, size_t done, uint32_t chunk) {
        for (uint32_t i = 0; i < chunk; ++i)
            __atomic_store_n(&p[i], data[done + i], __ATOMIC_RELAXED);
    });
}

bool DspBus::read_block(uint32_t da, uint8_t* out, size_t length) const
{
    return for_each_chunk(da, length, [out](uint8_t* p, size_t done, uint32_t chunk) {
        for (uint32_t i = 0; i < chunk; ++i)
            out[done + i] = __atomic_load_n(&p[i], __ATOMIC_RELAXED);
    });
}

} // namespace vboard::firmware
