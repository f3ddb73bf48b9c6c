// Locating the DSP firmware's debug print buffer in SDRAM for the host's log requests.
#pragma once

#include <cstdint>

#include "driver/daq/hal_object.h"

namespace daq {

// The marker texts the firmware writes at the start of its record (44 and 39 characters).
inline constexpr char kTargetLogMarker[] = "HLKDAQ DSP debug print record, first variant";
inline constexpr char kTargetLogMarker2[] = "HLKDAQ DSP debug print, second variant.";
static_assert(sizeof(kTargetLogMarker) - 1 == 44);
static_assert(sizeof(kTargetLogMarker2) - 1 == 39);

// The record's layout (offsets from the marker).
inline constexpr uint32_t kLogRecordWrapped = 0x40;
inline constexpr uint32_t kLogRecordSize = 0x48;
inline constexpr uint32_t kLogRecordWriteOffset = 0x4C;
inline constexpr uint32_t kLogRecordBufferStart = 0x50;
inline constexpr uint32_t kLogRecordLength = 0x54;

// The two parts of the buffer in reading order; offsets are from the start of SDRAM, addresses
// are in the kernel mapping of SDRAM while it is mapped.
struct LogParts
{
    uint8_t* older;
    uint32_t older_length;
    uint8_t* newer;
    uint32_t newer_length;
    uint32_t older_offset;
    uint32_t newer_offset;
};

// The search over the board's SDRAM, which the caller keeps mapped (halMapSDRAM) and keeps from
// going away or losing its power until the search returns.
int targetLogFind(HalObject* hal, LogParts* parts);
int targetLogFind2(HalObject* hal, LogParts* parts);
int hostLogFind(LogParts* parts);

// The search over one SDRAM image (pure, for tests and the locators): the record's marker at a
// 64-byte boundary, then its words (through `swap`) clamped to the SDRAM.
int find_log_record(const uint8_t* sdram, uint32_t sdram_length, uint64_t sdram_physical, const char* marker,
                    bool swap, LogParts* parts);

} // namespace daq
