// The simulated 32-bit physical address space: RAM regions (board SDRAM, shared memory, DMA
// buffers, surfaces) and register regions (DSP, PLX and chip registers).
//
// RAM is plain memory mapped below 4 GB (MAP_32BIT), so a 32-bit address word of the host/DSP
// interface can hold a process pointer to it; ram_pointer() hands it out. Register regions are only reachable
// through read8/16/32 and write8/16/32. An access that falls outside every region is what a
// real bus would master-abort: reads answer all ones, writes are dropped, and each one is
// counted and logged (stderr) so a test can look for it; it never crashes the process.
//
// Physical addresses are this machine's own numbering and are not the host addresses of the
// memory behind them; physical_address() gives the reverse mapping for RAM.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "vboard/register_handler.h"

namespace vboard {

struct DmaBlock
{
    uint32_t phys = 0;       // 0 when the allocation failed
    uint8_t* host = nullptr; // below 4 GB; null when the allocation failed
    uint32_t size = 0;
};

struct UnmappedAccess
{
    uint32_t phys = 0;
    unsigned width_bytes = 0;
    bool write = false;
};

class PhysicalMemory
{
public:
    // DMA blocks get their physical addresses from [dma_base, dma_base + dma_span): the machine's
    // "system RAM", kept apart from the PCI windows where BARs live.
    static constexpr uint32_t default_dma_base = 0x01000000u;
    static constexpr uint32_t default_dma_span = 0x7F000000u;

    PhysicalMemory(uint32_t dma_base = default_dma_base, uint32_t dma_span = default_dma_span);
    ~PhysicalMemory();
    PhysicalMemory(const PhysicalMemory&) = delete;
    PhysicalMemory& operator=(const PhysicalMemory&) = delete;

    // Both return false (and change nothing) when the range is empty, wraps past 4 GB, overlaps
    // another region, or (RAM) the memory could not be mapped. RAM starts zeroed.
    bool add_ram(uint32_t base, uint32_t size, const std::string& name);
    bool add_registers(uint32_t base, uint32_t size, std::shared_ptr<RegisterHandler> handler,
                       const std::string& name);
    // Gives an existing register region new behaviour (false when no register region starts at base).
    bool replace_registers(uint32_t base, std::shared_ptr<RegisterHandler> handler);
    // The handler of the register region starting at base, or null.
    std::shared_ptr<RegisterHandler> registers_at(uint32_t base) const;

    uint8_t read8(uint32_t phys);
    uint16_t read16(uint32_t phys);
    uint32_t read32(uint32_t phys);
    void write8(uint32_t phys, uint8_t value);
    void write16(uint32_t phys, uint16_t value);
    void write32(uint32_t phys, uint32_t value);
    // Bulk copies for DMA engines; false (nothing copied) unless the whole range is in one RAM region.
    bool read_block(uint32_t phys, void* out, size_t length);
    bool write_block(uint32_t phys, const void* in, size_t length);

    // Null unless [phys, phys + length) lies inside one RAM region.
    uint8_t* ram_pointer(uint32_t phys, size_t length);
    // Reverse of ram_pointer for any byte of any RAM region.
    std::optional<uint32_t> physical_address(const void* host) const;

    // Physically contiguous memory: size rounded up to whole pages, phys aligned to `alignment`
    // (a power of two, at least the page size is used). {0, nullptr} when out of space.
    DmaBlock allocate_dma(uint32_t size, uint32_t alignment = 4096);
    bool free_dma(uint32_t phys);
    size_t live_dma_blocks() const;
    uint64_t live_dma_bytes() const;

    // A process view of [phys, phys + length), as a mapping of physical memory gives it. Inside
    // one RAM region the view is the RAM itself. Inside one register region it is reserved
    // address space below 4 GB that faults on any direct touch (so a stray dereference shows at
    // once); io_read/io_write on addresses inside it reach the registers. Null when the range is
    // not inside one region. Every view is released with unmap_view.
    uint8_t* map_view(uint32_t phys, uint32_t length);
    bool unmap_view(const void* view);
    size_t live_views() const;
    // Accesses through a view (either kind). An address inside no view is reported like an
    // unmapped physical access.
    uint8_t io_read8(const volatile void* address);
    uint16_t io_read16(const volatile void* address);
    uint32_t io_read32(const volatile void* address);
    void io_write8(volatile void* address, uint8_t value);
    void io_write16(volatile void* address, uint16_t value);
    void io_write32(volatile void* address, uint32_t value);
    // The physical address behind a view address (RAM or register view).
    std::optional<uint32_t> view_physical(const volatile void* address) const;

    uint64_t unmapped_accesses() const;
    std::optional<UnmappedAccess> last_unmapped_access() const;
    void set_log_unmapped(bool on);

    struct RegionInfo
    {
        uint32_t base;
        uint32_t size;
        bool ram;
        bool dma;
        std::string name;
    };
    std::vector<RegionInfo> regions() const;

private:
    struct Region;
    std::shared_ptr<Region> find(uint32_t phys, size_t length) const;
    bool insert(std::shared_ptr<Region> region);
    uint32_t read(uint32_t phys, unsigned width);
    void write(uint32_t phys, uint32_t value, unsigned width);
    void report_unmapped(uint32_t phys, unsigned width, bool write);

    struct View;
    std::optional<uint32_t> view_to_phys(const volatile void* address, unsigned width) const;
    uint32_t io_read(const volatile void* address, unsigned width);
    void io_write(volatile void* address, uint32_t value, unsigned width);

    mutable std::shared_mutex mutex_;
    std::vector<std::shared_ptr<View>> views_;
    std::vector<std::shared_ptr<Region>> regions_; // sorted by base
    uint32_t dma_base_;
    uint32_t dma_span_;
    uint64_t unmapped_count_ = 0;
    std::optional<UnmappedAccess> last_unmapped_;
    bool log_unmapped_ = true;
};

} // namespace vboard
