// Addresses the DSP publishes (SharedMem words 7..12; command block words 18..21 when a data
// buffer is a shared block) are turned into process addresses only when the whole block lies in
// the DSP's SDRAM window: a firmware fault or a stale word must never become a wild pointer.
#pragma once

#include <cstdint>

#include "sdk/core/log.h"

namespace qmb::board {

struct SdramMapping
{
    uint8_t* process = nullptr;
    uint32_t physical = 0;
    uint32_t length = 0;
};

// The block of `bytes` bytes at DSP address `address`, or null after the line
// "DSP published address 0x%08x out of range\n".
uint8_t* translate_dsp_address(const SdramMapping& sdram, uint32_t address, uint32_t bytes,
                               core::DebugLog& log);

// A data buffer the DSP placed for a shared block: its size must not exceed what was asked.
bool published_buffer_ok(uint32_t published_size, uint32_t asked_size, core::DebugLog& log);

} // namespace qmb::board
