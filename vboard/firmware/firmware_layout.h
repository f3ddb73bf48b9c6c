// The words the DSP firmware shares with the host driver, as the host/DSP interface lays them
// out: the driver's table DSPManShared and its neighbours in SharedData, the name and memory
// tables, the virtual-interrupt, channel and event blocks, the scatter-gather record and the
// debug-print record. Kept apart from the driver's own headers on purpose: a mistake made on one
// side then shows up as a failing test instead of a silent agreement.
//
// Every number is a 32-bit word in the DSP's byte order; packet bytes and names are bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vboard::firmware::layout {

// DSPManShared: offsets of the words the firmware reads.
namespace shared {
inline constexpr uint32_t size = 220;
inline constexpr uint32_t host_major = 0x00;
inline constexpr uint32_t host_minor = 0x04;
inline constexpr uint32_t channel_shared = 0x10;
inline constexpr uint32_t vintr_shared = 0x14;
inline constexpr uint32_t event_shared = 0x18;
inline constexpr uint32_t memory_shared = 0x20;
inline constexpr uint32_t memory_block = 0x24;
inline constexpr uint32_t name_space_shared = 0x28;
inline constexpr uint32_t hal_shared = 0x30;
inline constexpr uint32_t target_trace_buffer_size = 0x3C;
inline constexpr uint32_t target_trace_level_bitmap = 0x40;
inline constexpr uint32_t target_trace_type = 0x44;
inline constexpr uint32_t mailbox_count = 0x50;
inline constexpr uint32_t channel_count = 0x54;
inline constexpr uint32_t vintr_count = 0x58;
inline constexpr uint32_t message_count = 0x5C;
inline constexpr uint32_t event_count = 0x60;
inline constexpr uint32_t stream_count = 0x64;
inline constexpr uint32_t name_space_count = 0x68;
inline constexpr uint32_t memory_count = 0x6C;
inline constexpr uint32_t memory_size = 0x70;
inline constexpr uint32_t sg_buffer_count = 0x74;
inline constexpr uint32_t pci_interrupt_number = 0x7C;  // host bit pair n (bits n and n + 4)
inline constexpr uint32_t mmio_interrupt_number = 0x80; // the DSP source the host raises
inline constexpr uint32_t bridge_device_vendor = 0x90;
inline constexpr uint32_t supported_major = 1;
inline constexpr uint32_t supported_minor = 0;
static_assert(hal_shared == 0x30 && memory_size == 0x70 && mmio_interrupt_number == 0x80);
static_assert(bridge_device_vendor + 4 * 3 <= 0x9C, "the driver writes nothing from 0x9C on");
} // namespace shared

// SharedData around DSPManShared (the DSP learns each table's address from DSPManShared; these
// fix only what must hold with the default counts).
namespace shared_data {
inline constexpr uint32_t hal_shared_offset = 220;
inline constexpr uint32_t hal_shared_size = 48;
inline constexpr uint32_t name_table_offset = hal_shared_offset + hal_shared_size;
static_assert(name_table_offset == 268);
static_assert(name_table_offset + 64 * 24 == 1804, "memory table with the default counts");
static_assert(name_table_offset + 64 * 24 + 64 * 8 == 2316, "SharedData with the default counts");
} // namespace shared_data

// HalShared: the interrupt handshake flags.
namespace hal {
inline constexpr uint32_t host_flag = 0; // word 0
inline constexpr uint32_t dsp_flag = 4;  // word 1
} // namespace hal

// Name table entry.
namespace name_entry {
inline constexpr uint32_t size = 24;
inline constexpr uint32_t type = 0;
inline constexpr uint32_t instance = 4;
inline constexpr uint32_t name = 8;
inline constexpr uint32_t name_bytes = 16; // at most 15 characters and the NUL
static_assert(name + name_bytes == size);
} // namespace name_entry

// Name types.
enum class NameType : uint32_t
{
    free = 0,
    channel = 2,
    event = 3,
    memory = 4,
    sg_buffer = 5,
    message = 7
};

// Memory table entry: where a named block lies in MemoryBlock.
namespace memory_entry {
inline constexpr uint32_t size = 8;
inline constexpr uint32_t offset = 0;
inline constexpr uint32_t length = 4;
} // namespace memory_entry

// Pair blocks "DSPManVIntr" and "DSPManEvent": count pairs host-to-DSP, then count pairs
// DSP-to-host, each {request (signal) count, acknowledge count}.
namespace pairs {
inline constexpr uint32_t pair_size = 8;
inline constexpr uint32_t request = 0;
inline constexpr uint32_t acknowledge = 4;
constexpr uint32_t host_to_dsp(uint32_t n)
{
    return pair_size * n;
}
constexpr uint32_t dsp_to_host(uint32_t count, uint32_t n)
{
    return pair_size * count + pair_size * n;
}
constexpr uint32_t block_size(uint32_t count)
{
    return 16 * count;
}
static_assert(block_size(4) == 64 && block_size(16) == 256);
} // namespace pairs

// Virtual interrupt numbers.
inline constexpr uint32_t vintr_channels = 0;
inline constexpr uint32_t vintr_events = 1;

// "DSPManChannel": the queue to the DSP, then the queue from the DSP; each a 12-byte header and
// mailbox-count entries of 32 bytes.
namespace channel {
inline constexpr uint32_t packet_size = 24;
inline constexpr uint32_t entry_size = 32;
inline constexpr uint32_t header_size = 12;
inline constexpr uint32_t read_index = 0;
inline constexpr uint32_t write_index = 4;
inline constexpr uint32_t flag = 8;
inline constexpr uint32_t entry_sequence = 0;
inline constexpr uint32_t entry_channel = 4;
inline constexpr uint32_t entry_packet = 8;
constexpr uint32_t to_dsp_header()
{
    return 0;
}
constexpr uint32_t to_dsp_entries()
{
    return header_size;
}
constexpr uint32_t from_dsp_header(uint32_t mailboxes)
{
    return header_size + mailboxes * entry_size;
}
constexpr uint32_t from_dsp_entries(uint32_t mailboxes)
{
    return 2 * header_size + mailboxes * entry_size;
}
constexpr uint32_t block_size(uint32_t mailboxes)
{
    return 2 * mailboxes * (packet_size + 8) + 2 * header_size;
}
static_assert(entry_packet + packet_size == entry_size);
static_assert(block_size(64) == 4120);
static_assert(from_dsp_entries(64) + 64 * entry_size == block_size(64));

// The flag of the queue to the DSP. The host writes `posted` after every send and, on each
// interrupt from the DSP, turns `posted` into `drained` (and `drained` with packets waiting into
// `posted`), raising virtual interrupt 0 each time. The DSP's side of the rule is ours: after it
// has emptied the queue it writes `drained`, which asks the host for a reminder when packets
// arrive meanwhile.
inline constexpr uint32_t flag_posted = 1;
inline constexpr uint32_t flag_drained = 2;
} // namespace channel

// Scatter-gather record: block "5\<name>".
namespace sg_record {
inline constexpr uint32_t count = 0;
inline constexpr uint32_t buffer_size = 4;
inline constexpr uint32_t runs = 8;
inline constexpr uint32_t run_size = 8;
inline constexpr uint32_t run_address = 0;
inline constexpr uint32_t run_length = 4;
inline constexpr char name_prefix[] = "5\\";
} // namespace sg_record

// Prefix of the channel that carries a message: "7\<name>".
inline constexpr char message_channel_prefix = '7';

// Debug-print record: at a 64-byte boundary of SDRAM, a marker text the host searches for, then
// the words that describe the print buffer.
namespace debug_record {
inline constexpr uint32_t alignment = 64;
inline constexpr uint32_t marker = 0x00;
inline constexpr uint32_t marker_bytes = 64;
inline constexpr uint32_t wrapped = 0x40;
inline constexpr uint32_t buffer_size = 0x48;
inline constexpr uint32_t write_offset = 0x4C;
inline constexpr uint32_t buffer_start = 0x50; // SDRAM address as the DSP sees it
inline constexpr uint32_t size = 0x54;
// The two marker variants (44 and 39 characters).
inline constexpr char marker_first[] = "HLKDAQ DSP debug print record, first variant";
inline constexpr char marker_second[] = "HLKDAQ DSP debug print, second variant.";
static_assert(sizeof(marker_first) - 1 == 44 && sizeof(marker_second) - 1 == 39);
static_assert(sizeof(marker_first) <= marker_bytes);
} // namespace debug_record

// The loaded image: the stand-in executable's "text" (198464 bytes, alignment 64) is placed at the
// load address and its "data1" right after it; every download parameter the loader gives a value
// is also copied into a word of "data1", parameter i at 4 * i. The firmware, being that program,
// knows where its own variables lie.
namespace image {
inline constexpr uint32_t data1_offset = 198464;
static_assert(data1_offset % 64 == 0 && data1_offset == 0x30740);
enum class Parameter : uint32_t
{
    dsp_man_shared = 0, // _DSPManShared
    begin_stack = 1,
    begin_heap = 2,
    mmio_base = 3,
    host_type = 4,
    clock_freq = 5,
    node_number = 7,
    number_of_nodes = 8,
    begin_mem = 13,
    end_mem = 14,
};
constexpr uint32_t slot_offset(Parameter p)
{
    return data1_offset + 4 * static_cast<uint32_t>(p);
}
} // namespace image

// The DSP's register window offsets the firmware touches.
namespace reg {
inline constexpr uint32_t host_interrupt = 0x103038; // bits n and n + 4 raise the host's line
} // namespace reg

} // namespace vboard::firmware::layout
