/*
 * Reads DSPManShared over the DSP bus into SharedTables, refusing a misaligned or unreadable
 * table, an unsupported version, counts below their minimums or above max_table_count,
 * out-of-range interrupt numbers, and any area that is not readable at the size derived from its
 * count. NameSpaceView then loads name and memory entries through the bus on every call and keeps
 * no copy, so each lookup sees what the host has written by then. find_block chains find on type
 * memory with block to turn a name into a DSP address and size inside MemoryBlock.
 */
#include "vboard/firmware/shared_tables.h"

#include <cstdio>
#include <cstring>

namespace vboard::firmware {
namespace {

using namespace layout;

std::string hex(uint32_t v)
{
    // Large enough for "0x", eight hex digits and the terminator.
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", v);
    return text;
}

} // namespace

std::optional<SharedTables> read_shared_tables(const DspBus& bus, uint32_t shared, std::string* error)
{
    // Stores the reason only when the caller passed somewhere for it; it always yields nullopt.
    auto fail = [&](std::string why) -> std::optional<SharedTables> {
        if (error)
            *error = std::move(why);
        return std::nullopt;
    };
    // A zero address is refused before the readable check is asked.
    if (shared == 0 || shared % 4 || !bus.readable(shared, shared::size))
        return fail("DSPManShared at " + hex(shared) + " is not in host memory");
    // A word whose load fails reads as 0; for the counts, 0 falls below every minimum checked
    // below.
    auto word = [&](uint32_t offset) { return bus.load(shared + offset).value_or(0); };
    if (word(shared::host_major) != shared::supported_major ||
        word(shared::host_minor) != shared::supported_minor)
        return fail("host table version " + hex(word(shared::host_major)) + "." +
                    hex(word(shared::host_minor)));

    SharedTables t;
    t.shared = shared;
    t.channel_block = word(shared::channel_shared);
    t.vintr_block = word(shared::vintr_shared);
    t.event_block = word(shared::event_shared);
    t.memory_table = word(shared::memory_shared);
    t.memory_block = word(shared::memory_block);
    t.name_table = word(shared::name_space_shared);
    t.hal_shared = word(shared::hal_shared);
    t.mailbox_count = word(shared::mailbox_count);
    t.channel_count = word(shared::channel_count);
    t.vintr_count = word(shared::vintr_count);
    t.event_count = word(shared::event_count);
    t.name_count = word(shared::name_space_count);
    t.memory_count = word(shared::memory_count);
    t.memory_size = word(shared::memory_size);
    t.trace_buffer_size = word(shared::target_trace_buffer_size);
    t.trace_level_bitmap = word(shared::target_trace_level_bitmap);
    t.trace_type = word(shared::target_trace_type);
    t.self_interrupt = word(shared::pci_interrupt_number);
    t.peer_interrupt = word(shared::mmio_interrupt_number);

    struct Count
    {
        const char* name;
        uint32_t value;
        uint32_t minimum;
    };
    // The counts are checked before the areas below are sized from them, so each product of a
    // count and an entry size is formed from a bounded count.
    for (const Count& c : {Count{"mailbox", t.mailbox_count, 2}, Count{"channel", t.channel_count, 1},
                           Count{"virtual interrupt", t.vintr_count, 2}, Count{"event", t.event_count, 1},
                           Count{"name", t.name_count, 1}, Count{"memory", t.memory_count, 1}})
        if (c.value < c.minimum || c.value > max_table_count)
            return fail(std::string(c.name) + " count " + hex(c.value) + " out of range");
    // The host interrupt number must be 0 to 3 and the DSP interrupt source 0 to 31.
    if (t.self_interrupt > 3)
        return fail("host interrupt pair " + hex(t.self_interrupt) + " out of range");
    if (t.peer_interrupt > 31)
        return fail("DSP interrupt source " + hex(t.peer_interrupt) + " out of range");

    struct Area
    {
        const char* name;
        uint32_t address;
        uint32_t size;
    };
    // Each area must be word aligned, non-empty and readable for its whole length; a memory_size
    // of 0 fails here.
    for (const Area& a : {Area{"HalShared", t.hal_shared, shared_data::hal_shared_size},
                          Area{"name table", t.name_table, t.name_count * name_entry::size},
                          Area{"memory table", t.memory_table, t.memory_count * memory_entry::size},
                          Area{"MemoryBlock", t.memory_block, t.memory_size},
                          Area{"DSPManVIntr", t.vintr_block, pairs::block_size(t.vintr_count)},
                          Area{"DSPManEvent", t.event_block, pairs::block_size(t.event_count)},
                          Area{"DSPManChannel", t.channel_block, channel::block_size(t.mailbox_count)}})
        if (a.address % 4 || a.size == 0 || !bus.readable(a.address, a.size))
            return fail(std::string(a.name) + " at " + hex(a.address) + " length " + hex(a.size) +
                        " is not in host memory");
    // Cleared on success so an earlier failure's message does not linger.
    if (error)
        error->clear();
    return t;
}

std::optional<NameEntry> NameSpaceView::entry(uint32_t slot) const
{
    // Slots at or past name_count are refused, and a type of 0 marks a free slot.
    if (slot >= tables_.name_count)
        return std::nullopt;
    const uint32_t at = tables_.name_table + slot * name_entry::size;
    const auto type = bus_.load(at + name_entry::type);
    if (!type || *type == 0)
        return std::nullopt;
    const auto instance = bus_.load(at + name_entry::instance);
    char bytes[name_entry::name_bytes];
    // The name's four words are read with load_raw and copied into the bytes one by one; any
    // unreadable word, or an unreadable instance, makes the whole entry absent.
    for (uint32_t w = 0; w < name_entry::name_bytes; w += 4) {
        const auto raw = bus_.load_raw(at + name_entry::name + w);
        if (!instance || !raw)
            return std::nullopt;
        std::memcpy(bytes + w, &*raw, 4);
    }
    // The terminator must fall within name_bytes; a name that fills every byte yields no entry.
    const void* end = std::memchr(bytes, 0, sizeof bytes);
    if (!end)
        return std::nullopt; // not terminated: never matches, never read past
    return NameEntry{slot, static_cast<NameType>(*type), *instance,
                     std::string(bytes, static_cast<const char*>(end) - bytes)};
}

std::optional<NameEntry> NameSpaceView::find(NameType type, std::string_view name) const
{
    // Slots that give no entry are skipped, not treated as the end; with duplicate names, the
    // lowest slot wins.
    for (uint32_t slot = 0; slot < tables_.name_count; ++slot) {
        auto e = entry(slot);
        if (e && e->type == type && e->name == name)
            return e;
    }
    return std::nullopt;
}

std::optional<NameEntry> NameSpaceView::find_instance(NameType type, uint32_t instance) const
{
    for (uint32_t slot = 0; slot < tables_.name_count; ++slot) {
        auto e = entry(slot);
        if (e && e->type == type && e->instance == instance)
            return e;
    }
    return std::nullopt;
}

std::optional<BlockLocation> NameSpaceView::block(uint32_t instance) const
{
    // The entry must be non-empty and, summed in 64 bits, end within memory_size; the address is
    // that offset added to memory_block.
    if (instance >= tables_.memory_count)
        return std::nullopt;
    const uint32_t at = tables_.memory_table + instance * memory_entry::size;
    const auto offset = bus_.load(at + memory_entry::offset);
    const auto size = bus_.load(at + memory_entry::length);
    if (!offset || !size || *size == 0 || uint64_t(*offset) + *size > tables_.memory_size)
        return std::nullopt;
    return BlockLocation{instance, tables_.memory_block + *offset, *size};
}

std::optional<BlockLocation> NameSpaceView::find_block(std::string_view name) const
{
    // Example from the fuzz world: "5\\s" is slot 5, instance 3, and memory entry 3 holds offset
    // 728 and size 24, so the result is the block's DSP address plus 728, with a size of 24.
    auto e = find(NameType::memory, name);
    if (!e)
        return std::nullopt;
    return block(e->instance);
}

} // namespace vboard::firmware
