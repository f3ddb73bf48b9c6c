// What the firmware learns at DSP start from the driver's table DSPManShared: where the driver's
// tables and blocks lie and how many entries each has, every area checked to lie in host RAM
// before it is used. Lookups by name run over the name table in slot order, as the driver's
// objects are published there; nothing the host wrote is trusted without a range check.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vboard/firmware/dsp_bus.h"
#include "vboard/firmware/firmware_layout.h"

namespace vboard::firmware {

struct SharedTables
{
    uint32_t shared = 0; // DSP address of DSPManShared
    uint32_t channel_block = 0, vintr_block = 0, event_block = 0;
    uint32_t memory_table = 0, memory_block = 0, name_table = 0, hal_shared = 0;
    uint32_t mailbox_count = 0, channel_count = 0, vintr_count = 0, event_count = 0;
    uint32_t name_count = 0, memory_count = 0, memory_size = 0;
    uint32_t trace_buffer_size = 0, trace_level_bitmap = 0, trace_type = 0;
    uint32_t self_interrupt = 0; // host bit pair the DSP raises
    uint32_t peer_interrupt = 0; // DSP source the host raises
};

// Largest counts accepted from the table: far above the driver's settings, low enough that no
// product of a count and an entry size wraps.
inline constexpr uint32_t max_table_count = 0x10000;

// Reads and checks the table at `shared`. On failure, *error says what was wrong.
std::optional<SharedTables> read_shared_tables(const DspBus& bus, uint32_t shared, std::string* error);

struct NameEntry
{
    uint32_t slot = 0;
    layout::NameType type = layout::NameType::free;
    uint32_t instance = 0;
    std::string name;
};

struct BlockLocation
{
    uint32_t instance = 0;
    uint32_t address = 0; // DSP address of the block's data
    uint32_t size = 0;
};

// Name table and memory table lookups over the live tables.
class NameSpaceView
{
public:
    NameSpaceView(const DspBus& bus, const SharedTables& tables) : bus_(bus), tables_(tables) {}

    // The entry of slot `slot` (nullopt when free, unreadable, or its name is not terminated).
    std::optional<NameEntry> entry(uint32_t slot) const;
    // First entry in slot order with this type and name.
    std::optional<NameEntry> find(layout::NameType type, std::string_view name) const;
    // First entry in slot order with this type and instance.
    std::optional<NameEntry> find_instance(layout::NameType type, uint32_t instance) const;
    // Shared memory block "name" (type 4): its place in MemoryBlock, checked against MemoryBlock.
    std::optional<BlockLocation> find_block(std::string_view name) const;
    std::optional<BlockLocation> block(uint32_t instance) const;

private:
    const DspBus& bus_;
    const SharedTables& tables_;
};

} // namespace vboard::firmware
