/*
 * Implements each function's 256-byte configuration space and the bus that routes configuration
 * cycles to it by (bus, device, function). Setup calls write the byte arrays directly. Bus reads
 * and writes go through per-byte writable and write-one-to-clear masks and any hook on the
 * addressed dword. Every ConfigSpace method takes its recursive mutex. PciBus holds its own mutex
 * only for the lookup, and the returned shared_ptr keeps the space alive during the access.
 */
#include "vboard/pci_bus.h"

#include "vboard/access_width.h"

namespace vboard {

namespace {
bool access_fits(uint32_t offset, unsigned width)
{
    // Only widths 1, 2 and 4 at a multiple of the width that end inside 256 bytes pass; 0xFE width
    // 2 fits, while 0xFE width 4 and 0x01 width 2 do not.
    return (width == 1 || width == 2 || width == 4) && offset % width == 0 && offset + width <= 256;
}

// Little-endian fields of a 256-byte space; the part of a field past the end is not there.
using SpaceBytes = std::array<uint8_t, 256>;

uint32_t load_le(const SpaceBytes& bytes, unsigned offset, unsigned width)
{
    uint32_t value = 0;
    for (unsigned i = 0; i < width && offset + i < bytes.size(); ++i)
        value |= uint32_t{bytes[offset + i]} << (8 * i);
    return value;
}

void store_le(SpaceBytes& bytes, unsigned offset, uint32_t value, unsigned width)
{
    for (unsigned i = 0; i < width && offset + i < bytes.size(); ++i)
        bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}
} // namespace

ConfigSpace::ConfigSpace() = default;

void ConfigSpace::set8(uint8_t offset, uint8_t value)
{
    std::lock_guard lock(mutex_);
    bytes_[offset] = value;
}

// Setup writes bypass both masks and run no hooks.
void ConfigSpace::set16(uint8_t offset, uint16_t value)
{
    std::lock_guard lock(mutex_);
    store_le(bytes_, offset, value, 2);
}

void ConfigSpace::set32(uint8_t offset, uint32_t value)
{
    std::lock_guard lock(mutex_);
    store_le(bytes_, offset, value, 4);
}

uint32_t ConfigSpace::get32(uint8_t offset) const
{
    std::lock_guard lock(mutex_);
    return load_le(bytes_, offset, 4);
}

void ConfigSpace::set_writable(uint8_t offset, uint32_t mask, unsigned width_bytes)
{
    std::lock_guard lock(mutex_);
    store_le(writable_, offset, mask, width_bytes);
}

void ConfigSpace::set_write_one_to_clear(uint8_t offset, uint32_t mask, unsigned width_bytes)
{
    std::lock_guard lock(mutex_);
    store_le(clear_on_one_, offset, mask, width_bytes);
}

// Ignores an index past 5 or a size that is zero or not a power of two. The size is raised to its
// minimum, the base is aligned down, and only address bits above the size become writable, so an
// all-ones write reads back the size mask: memory base 0x82500000 size 0x100 gives mask
// 0xFFFFFF00.
void ConfigSpace::set_bar(unsigned index, BarKind kind, uint32_t base, uint32_t size, bool prefetchable)
{
    if (index >= 6 || size == 0 || (size & (size - 1)) != 0)
        return;
    uint8_t offset = static_cast<uint8_t>(pci_config::bar0 + 4 * index);
    if (kind == BarKind::memory32) {
        size = std::max<uint32_t>(size, 16);
        set32(offset, (base & ~(size - 1)) | (prefetchable ? 0x8u : 0u));
        set_writable(offset, ~(size - 1));
    } else {
        size = std::max<uint32_t>(size, 4);
        // I/O keeps bit 0 set and 16 address bits; base 0xE000 size 0x100 stores 0xE001 with
        // writable mask 0xFF00, so all ones reads back 0xFF01.
        set32(offset, (base & ~(size - 1) & 0xFFFFu) | 0x1u);
        set_writable(offset, ~(size - 1) & 0xFFFFu);
    }
    std::lock_guard lock(mutex_);
    bars_[index] = Bar{kind, size};
}

std::optional<ConfigSpace::Bar> ConfigSpace::bar(unsigned index) const
{
    std::lock_guard lock(mutex_);
    return index < 6 ? bars_[index] : std::nullopt;
}

uint32_t ConfigSpace::read(uint8_t offset, unsigned width_bytes)
{
    if (!access_fits(offset, width_bytes))
        return all_ones(width_bytes);
    std::lock_guard lock(mutex_);
    // A hook answers the whole aligned dword and the requested bytes are shifted out of it; a hook
    // answering 0x11223344, read at 0x86 width 2, gives 0x1122.
    uint8_t dword = offset & 0xFC;
    auto hook = read_hooks_.find(dword);
    if (hook != read_hooks_.end()) {
        uint32_t value = hook->second(load_le(bytes_, dword, 4));
        return (value >> (8 * (offset - dword))) & all_ones(width_bytes);
    }
    return load_le(bytes_, offset, width_bytes);
}

void ConfigSpace::write(uint8_t offset, uint32_t value, unsigned width_bytes)
{
    if (!access_fits(offset, width_bytes))
        return;
    std::lock_guard lock(mutex_);
    // Writable bits take the new value and the rest keep theirs, then bits written as one that are
    // write-one-to-clear are cleared, even when read-only. Status 0xA280, clear mask 0xF900 and a
    // write of 0x2080 make the high byte 0xA2 & ~0x20 = 0x82.
    for (unsigned i = 0; i < width_bytes; ++i) {
        uint8_t v = static_cast<uint8_t>(value >> (8 * i));
        uint8_t& b = bytes_[offset + i];
        b = static_cast<uint8_t>((b & ~writable_[offset + i]) | (v & writable_[offset + i]));
        b = static_cast<uint8_t>(b & ~(v & clear_on_one_[offset + i]));
    }
    uint8_t dword = offset & 0xFC;
    auto hook = write_hooks_.find(dword);
    if (hook != write_hooks_.end())
        hook->second(load_le(bytes_, dword, 4));
}

void ConfigSpace::hook_read(uint8_t offset, ReadHook hook)
{
    std::lock_guard lock(mutex_);
    read_hooks_[offset & 0xFC] = std::move(hook);
}

void ConfigSpace::hook_write(uint8_t offset, WriteHook hook)
{
    std::lock_guard lock(mutex_);
    write_hooks_[offset & 0xFC] = std::move(hook);
}

std::array<uint8_t, 256> ConfigSpace::snapshot() const
{
    std::lock_guard lock(mutex_);
    return bytes_;
}

bool PciBus::add_function(PciAddress address, std::shared_ptr<ConfigSpace> space)
{
    if (address.device > 31 || address.function > 7 || !space)
        return false;
    std::lock_guard lock(mutex_);
    // emplace leaves an existing entry alone and yields false, so a taken position keeps its first
    // space.
    return functions_.emplace(address, std::move(space)).second;
}

std::shared_ptr<ConfigSpace> PciBus::function(PciAddress address) const
{
    std::lock_guard lock(mutex_);
    auto it = functions_.find(address);
    return it == functions_.end() ? nullptr : it->second;
}

std::vector<PciAddress> PciBus::functions() const
{
    std::lock_guard lock(mutex_);
    std::vector<PciAddress> out;
    for (const auto& [address, space] : functions_)
        out.push_back(address);
    return out;
}

uint32_t PciBus::config_read(uint8_t bus, uint8_t device, uint8_t function, uint32_t offset,
                             unsigned width_bytes)
{
    auto space = this->function({bus, device, function});
    // The full 32-bit offset is checked before narrowing, so 0x100 reads all ones instead of
    // wrapping to offset 0.
    if (!space || !access_fits(offset, width_bytes))
        return all_ones(width_bytes);
    return space->read(static_cast<uint8_t>(offset), width_bytes);
}

void PciBus::config_write(uint8_t bus, uint8_t device, uint8_t function, uint32_t offset, uint32_t value,
                          unsigned width_bytes)
{
    auto space = this->function({bus, device, function});
    if (!space || !access_fits(offset, width_bytes))
        return;
    space->write(static_cast<uint8_t>(offset), value, width_bytes);
}

} // namespace vboard
