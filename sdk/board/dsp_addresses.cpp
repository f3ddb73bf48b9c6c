/*
 * Checks addresses and buffer sizes the DSP publishes against the mapped SDRAM window before the
 * host dereferences them.
 */
#include "sdk/board/dsp_addresses.h"

namespace qmb::board {

uint8_t* translate_dsp_address(const SdramMapping& sdram, uint32_t address, uint32_t bytes,
                               core::DebugLog& log)
{
    // The unsigned subtraction wraps for an address below the window, and the address < physical
    // test rejects that case. Comparing bytes with length - offset avoids ever forming offset +
    // bytes.
    const uint32_t offset = address - sdram.physical;
    if (sdram.process == nullptr || address < sdram.physical || offset >= sdram.length ||
        bytes > sdram.length - offset) {
        log.line(core::kLevelError, "DSP published address 0x%08x out of range\n", address);
        return nullptr;
    }
    return sdram.process + offset;
}

bool published_buffer_ok(uint32_t published_size, uint32_t asked_size, core::DebugLog& log)
{
    if (published_size == 0 || published_size > asked_size) {
        log.line(core::kLevelError, "DSP published buffer size %u, asked %u\n", published_size, asked_size);
        return false;
    }
    return true;
}

} // namespace qmb::board
