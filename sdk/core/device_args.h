// Device arguments of the exports: a device number 0..8 names a slot of the device table; a PCI
// location word (bit 31 or bit 15 set, so every negative number) names a board by position and
// always uses slot 0. Also where a numbered device's board is found: QMBAPI.ini.
#pragma once

#include <cstdint>

#include "qmb/QMBAPI.h"
#include "sdk/core/log.h"

namespace qmb::core {

inline constexpr int kSlotCount = 9; // slot 0 for a board named by location, 1..8 by number

struct PciPosition
{
    uint16_t bus = 0;
    uint16_t device = 0;
    uint16_t function = 0;
};

constexpr bool is_location_word(int argument)
{
    return (static_cast<uint32_t>(argument) & 0x80008000u) != 0;
}

// Bus from bits 8-15 when bit 31 is set and the upper 16 bits are not all ones, else bits 8-14.
constexpr PciPosition decode_location(PciLocation word)
{
    const uint32_t w = static_cast<uint32_t>(word);
    const bool long_form = (w & 0x80000000u) != 0 && (w >> 16) != 0xFFFFu;
    PciPosition p;
    p.bus = static_cast<uint16_t>(long_form ? (w >> 8) & 0xFF : (w >> 8) & 0x7F);
    p.device = static_cast<uint16_t>((w >> 3) & 0x1F);
    p.function = static_cast<uint16_t>(w & 0x07);
    return p;
}

// The configuration address bus << 16 | device << 11 | function << 8. Only a position inside the
// PCI ranges may be turned into one: anything wider spills into the neighbouring field and names
// another function.
constexpr bool is_valid_position(long bus, long device, long function)
{
    return bus >= 0 && bus <= 255 && device >= 0 && device <= 31 && function >= 0 && function <= 7;
}
constexpr uint32_t config_address(const PciPosition& p)
{
    return uint32_t{p.bus} << 16 | uint32_t{p.device} << 11 | uint32_t{p.function} << 8;
}

// Which exports take what: the frame takes 0..8; Init and Locate take 1..8 or a location word;
// GetInfo takes 0..8 or a location word.
enum class DeviceUse
{
    framed,
    init_or_locate,
    get_info,
};

// The slot a device argument selects, or -9000.
int select_slot(int argument, DeviceUse use);

// What QMBAPI.ini registers for a numbered device.
struct IniBoardEntry
{
    PciPosition position;
    uint16_t type = 0xFFFF;
    char section_name[64] = {};
};

// Reads section DeviceNumbers, key "DEVICE%03ld", then that board section's bus, dev, func and
// type. 0, or -9000 with "%d:QMB_ERR_DEVICE_NUMBER\n" for a missing or unusable entry.
int read_ini_board_entry(int device_number, IniBoardEntry& entry, DebugLog& log);

// The serial number a board section names: its text from the seventh character on, behind the
// "SERNUM" the tools write. A shorter name names no serial.
const char* serial_of_section(const char* section_name);

} // namespace qmb::core
