// A small, valid set of the driver's tables for fuzz targets of the firmware: a machine with one
// TOKAQ7, SharedData and MemoryBlock in DMA memory, the driver's three blocks, an event "E", a
// message channel "7\\m", a scatter-gather record "5\\s" and three packets waiting for the DSP.
// Counts are small: 16 names, 16 memories, 8 mailboxes, 4 channels, 4 virtual interrupts, 4 events.
// Fuzz targets patch words over it, then let a firmware boot and serve it.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "vboard/dsp/dsp_registers.h"
#include "vboard/machine.h"

namespace vboard::firmware::fuzzing {

inline constexpr uint32_t shared_bytes = 4096;
inline constexpr uint32_t block_bytes = 0x10000;
// Where the laid-out tables end in MemoryBlock; later blocks may start here.
inline constexpr uint32_t first_free_block_offset = 0x1000;
inline constexpr uint32_t first_free_slot = 6, first_free_instance = 4;

struct World
{
    std::unique_ptr<Machine> machine = Machine::from_text("board TOKAQ7\n");
    std::vector<std::shared_ptr<dsp::DspRegisters>> regs = dsp::install(*machine);
    DmaBlock shared = machine->memory().allocate_dma(shared_bytes);
    DmaBlock block = machine->memory().allocate_dma(block_bytes);
};

inline void put(uint8_t* base, uint32_t offset, uint32_t value)
{
    std::memcpy(base + offset, &value, 4);
}

// A name table entry and a memory table entry.
inline void name(World& w, uint32_t slot, uint32_t type, uint32_t instance, const char* text)
{
    const uint32_t at = 268 + slot * 24;
    put(w.shared.host, at, type);
    put(w.shared.host, at + 4, instance);
    std::strncpy(reinterpret_cast<char*>(w.shared.host + at + 8), text, 15);
}
inline void memory(World& w, uint32_t instance, uint32_t offset, uint32_t size)
{
    put(w.shared.host, 268 + 16 * 24 + instance * 8, offset);
    put(w.shared.host, 268 + 16 * 24 + instance * 8 + 4, size);
}

inline void lay_out(World& w)
{
    std::memset(w.shared.host, 0, shared_bytes);
    std::memset(w.block.host, 0, block_bytes);
    uint8_t* s = w.shared.host;
    const uint32_t names = w.shared.phys + 268, memories = names + 16 * 24;
    const uint32_t vintr = 16, channel = vintr + 64 + 16, event = channel + 2 * 8 * 32 + 24 + 16;
    const uint32_t user = event + 64 + 16;
    const uint32_t words[][2] = {{0x00, 1},
                                 {0x10, w.block.phys + channel},
                                 {0x14, w.block.phys + vintr},
                                 {0x18, w.block.phys + event},
                                 {0x20, memories},
                                 {0x24, w.block.phys},
                                 {0x28, names},
                                 {0x30, w.shared.phys + 220},
                                 {0x3C, 64},
                                 {0x50, 8},
                                 {0x54, 4},
                                 {0x58, 4},
                                 {0x60, 4},
                                 {0x68, 16},
                                 {0x6C, 16},
                                 {0x70, block_bytes},
                                 {0x80, 28}};
    for (const auto& [offset, value] : words)
        put(s, offset, value);
    memory(w, 0, vintr, 64);
    memory(w, 1, channel, 2 * 8 * 32 + 24);
    memory(w, 2, event, 64);
    name(w, 0, 4, 0, "DSPManVIntr");
    name(w, 1, 4, 1, "DSPManChannel");
    name(w, 2, 4, 2, "DSPManEvent");
    name(w, 3, 3, 1, "E");
    name(w, 4, 2, 0, "7\\m");
    // A scatter-gather record with two runs into the user area.
    memory(w, 3, user, 24);
    name(w, 5, 4, 3, "5\\s");
    uint8_t* b = w.block.host;
    put(b, user, 2);
    put(b, user + 4, 64);
    put(b, user + 8, w.block.phys + user + 64);
    put(b, user + 12, 32);
    put(b, user + 16, w.block.phys + user + 128);
    put(b, user + 20, 32);
    // Packets waiting for the DSP on channel 0.
    for (uint32_t i = 0; i < 3; ++i)
        put(b, channel + 12 + i * 32 + 4, 0);
    put(b, channel + 4, 3);
}

} // namespace vboard::firmware::fuzzing
