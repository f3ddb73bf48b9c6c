// The DSP's view of memory: its own SDRAM at the base it sees it at, and host memory as a PCI bus
// master, through the bridge's window when the board sits behind one (host physical = DSP address
// - system base). Every access is checked: an address outside RAM (or outside a page the host
// locked) reads nothing and writes nothing. Shared words go through atomic accesses, because the
// host changes them while the DSP reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "vboard/physical_memory.h"

namespace vboard::firmware {

struct DspAddressMap
{
    uint32_t sdram_base = 0; // SDRAM as the DSP sees it
    uint32_t sdram_size = 0;
    uint32_t sdram_phys = 0;  // SDRAM as the host sees it
    uint32_t system_base = 0; // added to a host physical address to reach it from the DSP
};

class DspBus
{
public:
    // Host pages that are not machine RAM (a process's locked pages): physical address -> host
    // byte, or null. Consulted page by page when machine RAM does not hold an address.
    using PageResolver = std::function<uint8_t*(uint32_t physical)>;

    DspBus(PhysicalMemory& memory, DspAddressMap map, bool swapped);

    const DspAddressMap& map() const { return map_; }
    bool swapped() const { return swapped_; }
    void set_page_resolver(PageResolver resolver) { resolver_ = std::move(resolver); }
    void set_system_base(uint32_t base) { map_.system_base = base; }

    // Host bytes behind [da, da + length) when they lie in one RAM region; null otherwise.
    uint8_t* pointer(uint32_t da, uint32_t length) const;
    bool readable(uint32_t da, uint32_t length) const { return pointer(da, length) != nullptr; }

    // A 32-bit word in the DSP's byte order (da 4-aligned); nullopt / false outside RAM.
    std::optional<uint32_t> load(uint32_t da) const;
    bool store(uint32_t da, uint32_t value) const;
    // A word copied byte for byte (packet contents).
    std::optional<uint32_t> load_raw(uint32_t da) const;
    bool store_raw(uint32_t da, uint32_t value) const;

    // Bus-master copies, page by page; false when any byte is unreachable (what was reachable
    // before it has been copied, as a real transfer that aborts half-way).
    bool write_block(uint32_t da, const uint8_t* data, size_t length) const;
    bool read_block(uint32_t da, uint8_t* out, size_t length) const;

    // The SDRAM address of an SDRAM offset (no check).
    uint32_t sdram_address(uint32_t offset) const { return map_.sdram_base + offset; }

private:
    std::optional<uint32_t> physical(uint32_t da, uint32_t length, bool* sdram) const;
    uint8_t* chunk_pointer(uint32_t da, uint32_t length) const;
    // Walks [da, da + length) a page at a time: move(pointer, bytes done before, chunk length).
    template <class Move> bool for_each_chunk(uint32_t da, size_t length, Move move) const;

    PhysicalMemory& memory_;
    DspAddressMap map_;
    bool swapped_;
    PageResolver resolver_;
};

uint32_t byte_reversed(uint32_t v);

} // namespace vboard::firmware
