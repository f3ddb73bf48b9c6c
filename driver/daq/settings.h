// The driver settings of the service key and the per-board settings, as tables: name, default
// and where the value goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/kernel/nt_types.h"

namespace daq {

// The seventeen settings kept in the driver's global table, in this order.
struct DriverSettings
{
    uint32_t TargetTraceBufferSize;
    uint32_t TargetTraceLevelBitmap;
    uint32_t TargetTraceType;
    uint32_t MemorySize;
    uint32_t MailboxCount;
    uint32_t ChannelCount;
    uint32_t VIntrCount;
    uint32_t MessageCount;
    uint32_t EventCount;
    uint32_t StreamCount;
    uint32_t NameSpaceCount;
    uint32_t MemoryCount;
    uint32_t SGBufferCount;
    uint32_t SpeculativeLoadFix;
    uint32_t PCIInterruptNumber;
    uint32_t MMIOInterruptNumber;
    uint32_t MapSDRAM;
};
static_assert(sizeof(DriverSettings) == 17 * 4);

struct HostTraceSettings
{
    uint32_t HostTraceBufferSize;
    uint32_t HostTraceLevelBitmap;
    uint32_t HostTraceType;
};

struct SettingRow
{
    const char* name;
    uint32_t default_value;
    bool host_trace; // goes to the trace layer, not to DriverSettings
    size_t offset;   // into HostTraceSettings or DriverSettings
};

// The twenty values of the service key, in reading order.
std::span<const SettingRow> driver_setting_rows();

// The values a setting may take for a board to start: every table or block it sizes fits what
// holds it (the largest MemoryBlock a client view reaches, SharedData, an object list), and no
// size computed from it comes near 32 bits. A setting outside its range refuses the start.
struct SettingRange
{
    const char* name;
    size_t offset; // into DriverSettings
    uint32_t minimum, maximum;
};
// Highest count of any table's entries.
inline constexpr uint32_t kMaximumTableCount = 0x10000;
// The first setting outside its range, with its value in *value; null when all are inside.
const SettingRange* setting_out_of_range(const DriverSettings& settings, uint32_t* value);

struct BoardSettings
{
    uint32_t SDRAMSize; // only when present
    uint32_t SystemBaseAddress;
    uint32_t MMIOBaseAddress;
    uint32_t SDRAMBaseAddress;
};

// Reads one 4-byte value of an open key into *value; false (value unchanged) when it is absent,
// unreadable or not exactly 4 bytes.
bool dspmanReadRegistryDword(HANDLE key, const char* name, uint32_t* value);

// Sets the defaults, then reads the service key's values; false when the key could not be opened
// (the defaults stay).
bool read_driver_settings(const char* service_key, HostTraceSettings* host, DriverSettings* settings,
                          kernel::NTSTATUS* open_status);

} // namespace daq
