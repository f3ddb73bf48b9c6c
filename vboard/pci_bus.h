// The virtual PCI bus: 256-byte type 0/1 configuration spaces by (bus, device, function).
//
// Each space knows which bits software may write (everything else is read-only) and which are
// write-one-to-clear (the status register's error bits); BARs are sized the standard way, by
// writing all ones and reading back the size mask. A function may add behaviour for its own
// device-specific registers (a bridge forwarding configuration cycles, for one) through hooks.
// Absent functions read all ones and ignore writes.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace vboard {

struct PciAddress
{
    uint8_t bus = 0;
    uint8_t device = 0;   // 0..31
    uint8_t function = 0; // 0..7
    friend auto operator<=>(const PciAddress&, const PciAddress&) = default;
};

// Standard header offsets, the ones this machine fills in.
namespace pci_config {
inline constexpr uint8_t vendor_id = 0x00;
inline constexpr uint8_t device_id = 0x02;
inline constexpr uint8_t command = 0x04;
inline constexpr uint8_t status = 0x06;
inline constexpr uint8_t revision = 0x08;
inline constexpr uint8_t class_code = 0x09; // prog-if, subclass, base class
inline constexpr uint8_t cache_line = 0x0C;
inline constexpr uint8_t latency = 0x0D;
inline constexpr uint8_t header_type = 0x0E;
inline constexpr uint8_t bar0 = 0x10;
inline constexpr uint8_t subsystem_vendor = 0x2C; // type 0
inline constexpr uint8_t subsystem_id = 0x2E;     // type 0
inline constexpr uint8_t interrupt_line = 0x3C;
inline constexpr uint8_t interrupt_pin = 0x3D;
// Type 1 (bridge) header
inline constexpr uint8_t primary_bus = 0x18;
inline constexpr uint8_t secondary_bus = 0x19;
inline constexpr uint8_t subordinate_bus = 0x1A;
inline constexpr uint8_t multifunction_bit = 0x80; // in header_type
} // namespace pci_config

enum class BarKind
{
    memory32,
    io
};

class ConfigSpace
{
public:
    ConfigSpace();

    // Setting up (not bus accesses: these ignore the write masks).
    void set8(uint8_t offset, uint8_t value);
    void set16(uint8_t offset, uint16_t value);
    void set32(uint8_t offset, uint32_t value);
    uint32_t get32(uint8_t offset) const;
    // Which bits a bus write may change; which are write-one-to-clear.
    void set_writable(uint8_t offset, uint32_t mask, unsigned width_bytes = 4);
    void set_write_one_to_clear(uint8_t offset, uint32_t mask, unsigned width_bytes = 4);
    // A BAR of `size` bytes (a power of two, at least 16 for memory and 4 for I/O) at `base`.
    void set_bar(unsigned index, BarKind kind, uint32_t base, uint32_t size, bool prefetchable = false);
    struct Bar
    {
        BarKind kind;
        uint32_t size;
    };
    std::optional<Bar> bar(unsigned index) const;

    // Bus accesses (width 1, 2 or 4, naturally aligned inside the 256 bytes).
    uint32_t read(uint8_t offset, unsigned width_bytes);
    void write(uint8_t offset, uint32_t value, unsigned width_bytes);

    // Device-specific behaviour for the dword at `offset` (dword-aligned): a read hook answers the
    // whole dword; a write hook sees the dword after the masks were applied.
    using ReadHook = std::function<uint32_t(uint32_t stored)>;
    using WriteHook = std::function<void(uint32_t new_value)>;
    void hook_read(uint8_t offset, ReadHook hook);
    void hook_write(uint8_t offset, WriteHook hook);

    // The raw 256 bytes as a dump shows them (no hooks run).
    std::array<uint8_t, 256> snapshot() const;

private:
    mutable std::recursive_mutex mutex_;
    std::array<uint8_t, 256> bytes_{};
    std::array<uint8_t, 256> writable_{};
    std::array<uint8_t, 256> clear_on_one_{};
    std::array<std::optional<Bar>, 6> bars_{};
    std::map<uint8_t, ReadHook> read_hooks_;
    std::map<uint8_t, WriteHook> write_hooks_;
};

class PciBus
{
public:
    // False when the position is taken or out of range.
    bool add_function(PciAddress address, std::shared_ptr<ConfigSpace> space);
    std::shared_ptr<ConfigSpace> function(PciAddress address) const;
    std::vector<PciAddress> functions() const; // sorted

    // As a bus-data call: all ones (of the width) for an absent function; misaligned or
    // out-of-range accesses also read all ones and writes are dropped.
    uint32_t config_read(uint8_t bus, uint8_t device, uint8_t function, uint32_t offset,
                         unsigned width_bytes);
    void config_write(uint8_t bus, uint8_t device, uint8_t function, uint32_t offset, uint32_t value,
                      unsigned width_bytes);

private:
    mutable std::mutex mutex_;
    std::map<PciAddress, std::shared_ptr<ConfigSpace>> functions_;
};

} // namespace vboard
