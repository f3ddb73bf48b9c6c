/*
 * Models a 32-bit physical address space as non-overlapping regions sorted by base, each either
 * host RAM mapped below 4 GB or a register range served by a RegisterHandler. Width accesses find
 * the region holding the whole access, then load or store host memory or call the handler;
 * accesses outside every region are counted, optionally logged, and read all ones. DMA blocks are
 * RAM regions placed first-fit in the constructor's range. Views hand out host pointers, directly
 * into RAM, or for registers an inaccessible reservation that io_read and io_write translate back.
 * Regions and views are shared_ptrs under one shared lock.
 */
#include "vboard/physical_memory.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "vboard/access_width.h"

namespace vboard {

namespace {

constexpr uint64_t page_size = 4096;

// The alignment must be a power of two; round_up(5000, 4096) is 8192, and a multiple of the
// alignment comes back unchanged.
uint64_t round_up(uint64_t value, uint64_t alignment)
{
    return (value + alignment - 1) & ~(alignment - 1);
}

// Memory below 4 GB so that a 32-bit address word of the host/DSP interface can hold a pointer to it.
uint8_t* map_low(uint64_t length, int protection)
{
    int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT | MAP_NORESERVE;
    void* p = mmap(nullptr, length, protection, flags, -1, 0);
    if (p == MAP_FAILED)
        return nullptr;
    // The end of the mapping is checked as well; a mapping reaching past 4 GB is released and
    // reported as failure.
    if (reinterpret_cast<uintptr_t>(p) + length > (uint64_t{1} << 32)) {
        munmap(p, length);
        return nullptr;
    }
    return static_cast<uint8_t*>(p);
}

// RAM words are shared with the other side of a protocol (the simulated DSP polls what the host
// writes): aligned accesses are atomic so that both sides may touch them from their own threads.
template <class T> T load(const uint8_t* p)
{
    // A misaligned address falls back to a plain byte copy, which is not atomic.
    if (reinterpret_cast<uintptr_t>(p) % sizeof(T) == 0)
        return std::atomic_ref<T>(*reinterpret_cast<T*>(const_cast<uint8_t*>(p))).load();
    T value;
    std::memcpy(&value, p, sizeof(T));
    return value;
}

template <class T> void store(uint8_t* p, T value)
{
    if (reinterpret_cast<uintptr_t>(p) % sizeof(T) == 0)
        std::atomic_ref<T>(*reinterpret_cast<T*>(p)).store(value);
    else
        std::memcpy(p, &value, sizeof(T));
}

// The first of the regions (sorted by base) that starts above `phys`.
template <class Regions> auto first_above(Regions& regions, uint32_t phys)
{
    return std::upper_bound(regions.begin(), regions.end(), phys,
                            [](uint32_t p, const auto& r) { return p < r->base; });
}

} // namespace

struct PhysicalMemory::Region
{
    uint32_t base = 0;
    uint32_t size = 0;
    bool ram = false;
    bool dma = false;
    std::string name;
    uint8_t* host = nullptr; // RAM
    uint64_t mapped_length = 0;
    std::shared_ptr<RegisterHandler> handler; // registers

    // This is computed in 64 bits, so a region ending exactly at 4 GB gives 0x100000000 instead of
    // wrapping to 0.
    uint64_t end() const { return uint64_t{base} + size; }
    bool contains(uint32_t phys, uint64_t length) const
    {
        // The whole access must lie inside, so a 4-byte access at 0x10FE of a region ending at
        // 0x1100 is not contained.
        return phys >= base && uint64_t{phys} + length <= end();
    }
    ~Region()
    {
        if (host)
            munmap(host, mapped_length);
    }
};

struct PhysicalMemory::View
{
    uint8_t* address = nullptr; // what the caller got
    uint32_t length = 0;
    uint32_t phys = 0;
    bool ram = false;
    uint8_t* reservation = nullptr; // register views only
    uint64_t reserved_length = 0;
    ~View()
    {
        if (reservation)
            munmap(reservation, reserved_length);
    }
};

PhysicalMemory::PhysicalMemory(uint32_t dma_base, uint32_t dma_span)
    : dma_base_(dma_base), dma_span_(dma_span)
{
}

PhysicalMemory::~PhysicalMemory() = default;

std::shared_ptr<PhysicalMemory::Region> PhysicalMemory::find(uint32_t phys, size_t length) const
{
    std::shared_lock lock(mutex_);
    auto it = first_above(regions_, phys);
    if (it == regions_.begin())
        return nullptr;
    // Stepping back gives the last region starting at or below phys, the only one that can contain
    // it; an access straddling two adjacent regions is contained by neither and gets null.
    --it;
    return (*it)->contains(phys, length) ? *it : nullptr;
}

bool PhysicalMemory::insert(std::shared_ptr<Region> region)
{
    std::unique_lock lock(mutex_);
    // Regions are half-open, so one starting exactly where another ends is accepted, and any
    // overlap refuses the new region.
    for (const auto& r : regions_)
        if (region->base < r->end() && r->base < region->end())
            return false;
    auto it = first_above(regions_, region->base);
    // Inserting before the first region with a greater base keeps the list sorted for find.
    regions_.insert(it, std::move(region));
    return true;
}

bool PhysicalMemory::add_ram(uint32_t base, uint32_t size, const std::string& name)
{
    if (size == 0 || uint64_t{base} + size > (uint64_t{1} << 32))
        return false;
    auto region = std::make_shared<Region>();
    region->base = base;
    region->size = size;
    region->ram = true;
    region->name = name;
    // The host mapping is rounded up to whole pages, while size keeps the requested length.
    region->mapped_length = round_up(size, page_size);
    region->host = map_low(region->mapped_length, PROT_READ | PROT_WRITE);
    if (!region->host)
        return false;
    // When insert refuses an overlap, dropping the region unmaps its memory through ~Region.
    return insert(std::move(region));
}

bool PhysicalMemory::add_registers(uint32_t base, uint32_t size, std::shared_ptr<RegisterHandler> handler,
                                   const std::string& name)
{
    if (size == 0 || !handler || uint64_t{base} + size > (uint64_t{1} << 32))
        return false;
    auto region = std::make_shared<Region>();
    region->base = base;
    region->size = size;
    region->name = name;
    region->handler = std::move(handler);
    return insert(std::move(region));
}

bool PhysicalMemory::replace_registers(uint32_t base, std::shared_ptr<RegisterHandler> handler)
{
    if (!handler)
        return false;
    std::unique_lock lock(mutex_);
    // Only a register region with exactly this base matches; its host is null, so neither the copy
    // nor the original unmaps anything.
    for (auto& r : regions_)
        if (r->base == base && !r->ram) {
            // Accesses already under way keep the old handler through their own reference.
            auto replacement = std::make_shared<Region>(*r);
            replacement->handler = std::move(handler);
            r = std::move(replacement);
            return true;
        }
    return false;
}

std::shared_ptr<RegisterHandler> PhysicalMemory::registers_at(uint32_t base) const
{
    std::shared_lock lock(mutex_);
    for (const auto& r : regions_)
        if (r->base == base && !r->ram)
            return r->handler;
    return nullptr;
}

// Counting and recording happen under the lock, and the message is printed after the lock is
// released.
void PhysicalMemory::report_unmapped(uint32_t phys, unsigned width, bool write)
{
    uint64_t count;
    bool log;
    {
        std::unique_lock lock(mutex_);
        count = ++unmapped_count_;
        last_unmapped_ = UnmappedAccess{phys, width, write};
        log = log_unmapped_;
    }
    // Enough lines to see the pattern without drowning a run that hammers a dead address.
    if (log && (count <= 16 || count % 4096 == 0))
        std::fprintf(stderr, "vboard: %s%u at physical 0x%08X outside every region (%llu so far)\n",
                     write ? "write" : "read", width * 8, phys, static_cast<unsigned long long>(count));
}

// Reads outside every region give all ones of the width, and handler results are cut to the width.
uint32_t PhysicalMemory::read(uint32_t phys, unsigned width)
{
    auto region = find(phys, width);
    if (!region) {
        report_unmapped(phys, width, false);
        return all_ones(width);
    }
    uint32_t offset = phys - region->base;
    if (region->ram) {
        const uint8_t* p = region->host + offset; // little-endian host
        return width == 1   ? uint32_t{load<uint8_t>(p)}
               : width == 2 ? uint32_t{load<uint16_t>(p)}
                            : load<uint32_t>(p);
    }
    return region->handler->read(offset, width) & all_ones(width);
}

// Writes outside every region are counted and dropped; a handler receives only the low bytes of
// value for the width.
void PhysicalMemory::write(uint32_t phys, uint32_t value, unsigned width)
{
    auto region = find(phys, width);
    if (!region) {
        report_unmapped(phys, width, true);
        return;
    }
    uint32_t offset = phys - region->base;
    if (region->ram) {
        uint8_t* p = region->host + offset;
        if (width == 1)
            store<uint8_t>(p, static_cast<uint8_t>(value));
        else if (width == 2)
            store<uint16_t>(p, static_cast<uint16_t>(value));
        else
            store<uint32_t>(p, value);
    } else
        region->handler->write(offset, value & all_ones(width), width);
}

uint8_t PhysicalMemory::read8(uint32_t phys)
{
    return static_cast<uint8_t>(read(phys, 1));
}
uint16_t PhysicalMemory::read16(uint32_t phys)
{
    return static_cast<uint16_t>(read(phys, 2));
}
uint32_t PhysicalMemory::read32(uint32_t phys)
{
    return read(phys, 4);
}
void PhysicalMemory::write8(uint32_t phys, uint8_t value)
{
    write(phys, value, 1);
}
void PhysicalMemory::write16(uint32_t phys, uint16_t value)
{
    write(phys, value, 2);
}
void PhysicalMemory::write32(uint32_t phys, uint32_t value)
{
    write(phys, value, 4);
}

// Only RAM can be copied in bulk, and the whole range must lie in one region; a failure is
// reported with width 0.
bool PhysicalMemory::read_block(uint32_t phys, void* out, size_t length)
{
    uint8_t* p = ram_pointer(phys, length);
    if (!p) {
        report_unmapped(phys, 0, false);
        return false;
    }
    std::memcpy(out, p, length);
    return true;
}

bool PhysicalMemory::write_block(uint32_t phys, const void* in, size_t length)
{
    uint8_t* p = ram_pointer(phys, length);
    if (!p) {
        report_unmapped(phys, 0, true);
        return false;
    }
    std::memcpy(p, in, length);
    return true;
}

uint8_t* PhysicalMemory::ram_pointer(uint32_t phys, size_t length)
{
    // A zero length is checked as one byte, so phys must still lie inside a RAM region.
    auto region = find(phys, std::max<size_t>(length, 1));
    if (!region || !region->ram)
        return nullptr;
    return region->host + (phys - region->base);
}

std::optional<uint32_t> PhysicalMemory::physical_address(const void* host) const
{
    auto p = reinterpret_cast<uintptr_t>(host);
    std::shared_lock lock(mutex_);
    for (const auto& r : regions_) {
        auto start = reinterpret_cast<uintptr_t>(r->host);
        // RAM and DMA regions are covered, but a pointer into a RAM region's page padding beyond
        // its size gives no address; register regions have no host memory and fail the ram test.
        if (r->ram && p >= start && p - start < r->size)
            return static_cast<uint32_t>(r->base + (p - start));
    }
    return std::nullopt;
}

DmaBlock PhysicalMemory::allocate_dma(uint32_t size, uint32_t alignment)
{
    // Rejects a zero size or a non-power-of-two alignment; alignment 0 passes this test and then
    // means page alignment through the max below.
    if (size == 0 || (alignment & (alignment - 1)) != 0)
        return {};
    // The rounded length becomes the region size, so live_dma_bytes counts whole pages.
    uint64_t length = round_up(size, page_size);
    uint64_t align = std::max<uint64_t>(alignment, page_size);
    auto region = std::make_shared<Region>();
    region->ram = true;
    region->dma = true;
    region->name = "dma";
    region->mapped_length = length;
    region->host = map_low(length, PROT_READ | PROT_WRITE);
    if (!region->host)
        return {};
    std::unique_lock lock(mutex_);
    // First fit over the gaps between the regions that lie in the DMA range.
    uint64_t candidate = round_up(dma_base_, align);
    uint64_t limit = uint64_t{dma_base_} + dma_span_;
    // Regions ending at or below the candidate are skipped. The first region starting at or after
    // the candidate's end leaves room; otherwise the candidate moves to that region's end, rounded
    // to the alignment. With dma_base 0x10000000, a region at 0x10000000..0x10002000 and a
    // 0x1800-byte request, the length becomes 0x2000 and the candidate becomes 0x10002000.
    for (const auto& r : regions_) {
        if (r->end() <= candidate)
            continue;
        if (candidate + length <= r->base)
            break;
        candidate = round_up(r->end(), align);
    }
    if (candidate + length > limit)
        return {}; // the mapping goes with the region
    region->base = static_cast<uint32_t>(candidate);
    region->size = static_cast<uint32_t>(length);
    auto it = first_above(regions_, region->base);
    DmaBlock block{region->base, region->host, region->size};
    regions_.insert(it, std::move(region));
    return block;
}

bool PhysicalMemory::free_dma(uint32_t phys)
{
    std::unique_lock lock(mutex_);
    // Only a DMA region starting exactly at phys is freed; an access that already found it keeps
    // the region, and its mapping, until that access ends.
    for (auto it = regions_.begin(); it != regions_.end(); ++it)
        if ((*it)->base == phys && (*it)->dma) {
            regions_.erase(it);
            return true;
        }
    return false;
}

size_t PhysicalMemory::live_dma_blocks() const
{
    std::shared_lock lock(mutex_);
    return std::count_if(regions_.begin(), regions_.end(), [](const auto& r) { return r->dma; });
}

uint64_t PhysicalMemory::live_dma_bytes() const
{
    std::shared_lock lock(mutex_);
    uint64_t total = 0;
    for (const auto& r : regions_)
        if (r->dma)
            total += r->size;
    return total;
}

uint8_t* PhysicalMemory::map_view(uint32_t phys, uint32_t length)
{
    // The whole length must fit inside one region.
    auto region = find(phys, std::max<uint32_t>(length, 1));
    if (!region || length == 0)
        return nullptr;
    auto view = std::make_shared<View>();
    view->phys = phys;
    view->length = length;
    view->ram = region->ram;
    // A RAM view is just a pointer into the region's host memory.
    if (region->ram) {
        view->address = region->host + (phys - region->base);
    } else {
        // A register view reserves inaccessible pages covering the in-page offset plus length and
        // keeps that offset, so phys 0x1234 with length 8 reserves one page and returns
        // reservation + 0x234.
        uint32_t in_page = phys & (page_size - 1);
        view->reserved_length = round_up(uint64_t{in_page} + length, page_size);
        view->reservation = map_low(view->reserved_length, PROT_NONE);
        if (!view->reservation)
            return nullptr;
        view->address = view->reservation + in_page;
    }
    std::unique_lock lock(mutex_);
    views_.push_back(view);
    return view->address;
}

bool PhysicalMemory::unmap_view(const void* address)
{
    std::unique_lock lock(mutex_);
    for (auto it = views_.begin(); it != views_.end(); ++it)
        if ((*it)->address == address) {
            views_.erase(it);
            return true;
        }
    return false;
}

size_t PhysicalMemory::live_views() const
{
    std::shared_lock lock(mutex_);
    return views_.size();
}

std::optional<uint32_t> PhysicalMemory::view_to_phys(const volatile void* address, unsigned width) const
{
    auto p = reinterpret_cast<uintptr_t>(address);
    {
        std::shared_lock lock(mutex_);
        for (const auto& v : views_) {
            auto start = reinterpret_cast<uintptr_t>(v->address);
            // Register views are searched first, and the whole width must fit. Other pointers, RAM
            // views included, fall to physical_address, which checks only the start byte. The
            // shared lock ends before that call because physical_address takes its own.
            if (!v->ram && p >= start && p + width <= start + v->length)
                return static_cast<uint32_t>(v->phys + (p - start));
        }
    }
    return physical_address(const_cast<const void*>(address));
}

std::optional<uint32_t> PhysicalMemory::view_physical(const volatile void* address) const
{
    return view_to_phys(address, 1);
}

uint32_t PhysicalMemory::io_read(const volatile void* a, unsigned width)
{
    auto phys = view_to_phys(a, width);
    if (!phys) {
        // The low 32 bits of the host pointer are reported as the address.
        report_unmapped(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(a)), width, false);
        return all_ones(width);
    }
    return read(*phys, width);
}

void PhysicalMemory::io_write(volatile void* a, uint32_t value, unsigned width)
{
    if (auto phys = view_to_phys(a, width))
        write(*phys, value, width);
    else
        report_unmapped(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(a)), width, true);
}

uint8_t PhysicalMemory::io_read8(const volatile void* a)
{
    return static_cast<uint8_t>(io_read(a, 1));
}
uint16_t PhysicalMemory::io_read16(const volatile void* a)
{
    return static_cast<uint16_t>(io_read(a, 2));
}
uint32_t PhysicalMemory::io_read32(const volatile void* a)
{
    return io_read(a, 4);
}
void PhysicalMemory::io_write8(volatile void* a, uint8_t value)
{
    io_write(a, value, 1);
}
void PhysicalMemory::io_write16(volatile void* a, uint16_t value)
{
    io_write(a, value, 2);
}
void PhysicalMemory::io_write32(volatile void* a, uint32_t value)
{
    io_write(a, value, 4);
}

uint64_t PhysicalMemory::unmapped_accesses() const
{
    std::shared_lock lock(mutex_);
    return unmapped_count_;
}

std::optional<UnmappedAccess> PhysicalMemory::last_unmapped_access() const
{
    std::shared_lock lock(mutex_);
    return last_unmapped_;
}

void PhysicalMemory::set_log_unmapped(bool on)
{
    std::unique_lock lock(mutex_);
    log_unmapped_ = on;
}

std::vector<PhysicalMemory::RegionInfo> PhysicalMemory::regions() const
{
    std::shared_lock lock(mutex_);
    std::vector<RegionInfo> out;
    // The region data is copied under the lock, in base order.
    for (const auto& r : regions_)
        out.push_back({r->base, r->size, r->ram, r->dma, r->name});
    return out;
}

} // namespace vboard
