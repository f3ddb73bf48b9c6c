// A PCI function's configuration header (the first 64 bytes), read through the PCI access
// library with configuration mechanism 1 (address to port 0xCF8, data from 0xCFC), and the walk
// over the bus that both tools make.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "platform/hlkpci/hlkpci.h"
#include "qmb/QMBAPI.h"

namespace tools {

struct PciPosition
{
    uint16_t bus = 0;
    uint16_t device = 0;
    uint16_t function = 0;
    bool operator==(const PciPosition&) const = default;
};

struct PciConfigHeader
{
    std::array<uint32_t, 16> words{}; // offsets 0, 4, ..., 60, little-endian

    uint8_t byte(unsigned offset) const
    {
        return static_cast<uint8_t>(words[(offset / 4) % 16] >> (8 * (offset % 4)));
    }
    uint16_t half(unsigned offset) const
    {
        return static_cast<uint16_t>(byte(offset) | byte(offset + 1) << 8);
    }

    uint16_t vendor_id() const { return half(0); }
    uint16_t device_id() const { return half(2); }
    uint8_t revision_id() const { return byte(8); }
    uint8_t sub_class() const { return byte(10); }
    uint8_t base_class() const { return byte(11); }
    uint8_t latency_timer() const { return byte(13); }
    uint8_t header_type() const { return byte(14); }
    bool multi_function() const { return (header_type() & 0x80) != 0; }
    unsigned layout() const { return header_type() & 0x7F; }
    uint32_t bar(unsigned index) const { return words[4 + index]; }
    uint8_t primary_bus() const { return byte(24); }
    uint8_t secondary_bus() const { return byte(25); }
    uint16_t subsystem_vendor_id() const { return half(44); }
    uint16_t subsystem_id() const { return half(46); }
    uint8_t interrupt_line() const { return byte(60); }
    uint8_t minimum_grant() const { return byte(62); }
    uint8_t maximum_latency() const { return byte(63); }
};

// The board's DSP function: vendor 0x1131, device 0x5402, subsystem vendor 0x4B52 and a board
// type code in the subsystem ID. Only the five known type codes (0x100..0x104) count: a larger ID
// would index the SDK's board table past its end.
inline constexpr uint16_t board_vendor_id = 0x1131;
inline constexpr uint16_t board_device_id = 0x5402;
inline constexpr uint16_t board_subsystem_vendor_id = 0x4B52;
inline constexpr uint16_t first_board_type = 0x100;
inline constexpr uint16_t last_board_type = 0x104;
bool is_board(const PciConfigHeader& header);

// The SDK's PCI location word for a board found at a position.
inline PciLocation location_word(PciPosition p)
{
    return QMB_PCI_LOCATION(p.bus, p.device, p.function);
}

// False when no such function is there (its vendor ID reads 0xFFFF, or it is a function 1..7 of
// a single-function device); the header is then not to be used.
bool ReadPciConfigHeader(HLKHANDLE handle, uint16_t bus, uint16_t device, uint16_t function,
                         PciConfigHeader& header);

// Opens the PCI access library as both tools do; 0 when it cannot be opened or is not usable
// (nothing is left open then).
HLKHANDLE open_pci_access();

// Walks buses first..last (either direction, both included), devices 0..31, functions 0..7,
// calling `found` for every present function. A device whose function 0 is absent or that is a
// single-function device is probed at function 0 only. `found` returns false to end the walk.
using PciVisitor = std::function<bool(PciPosition, const PciConfigHeader&)>;
void walk_pci(HLKHANDLE handle, int first_bus, int last_bus, const PciVisitor& found);

} // namespace tools
