// The DSP firmware's debug print buffer, found in SDRAM by its record's marker and written out
// as text. Every value of the record is the firmware's and is checked against the SDRAM window
// before anything is read through it.
#pragma once

#include <cstdint>
#include <string>

#include "sdk/core/log.h"

namespace qmb::board {

// The marker text that opens the firmware's record, on a 64-byte boundary of SDRAM.
inline constexpr char kDebugPrintMarker[] = "HLKDAQ DSP debug print record, first variant";
static_assert(sizeof kDebugPrintMarker - 1 == 44);
inline constexpr char kDebugPrintFile[] = "c:/dpdump.txt";

struct SdramWindow
{
    const uint8_t* base = nullptr; // process mapping
    uint32_t length = 0;
    uint32_t physical = 0;
};

// The buffer's text in the order it was written: the older part (after a wrap) then the newer.
// 0; -1 when there is no record or its values leave the window (with an error line).
int debug_print_text(const SdramWindow& sdram, std::string& text, core::DebugLog& log);

// Writes the text to `path` (a Windows path). 0; -1 when there is no record or the file cannot be
// written.
int dump_debug_print(const SdramWindow& sdram, const char* path, core::DebugLog& log);

} // namespace qmb::board
