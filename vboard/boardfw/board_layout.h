// The words the board firmware shares with the host library, as the host/DSP interface lays them
// out: SharedMem (status words, the acknowledge and result of every command, the I2C control
// area), the command block the firmware places in its own SDRAM, the clock block, the polled
// event ring EvtSigSM and the packet rings' blocks. Kept apart from the host library's own layout
// on purpose: a mistake made on one side then shows up as a failing test instead of a silent
// agreement. Offsets are word numbers (32-bit) unless a name says bytes.
#pragma once

#include <cstdint>

namespace vboard::boardfw::layout {

// Block names the host creates through the DSP manager.
inline constexpr char shared_mem_name[] = "SharedMem";
inline constexpr char enc_sm_name[] = "EncSM";
inline constexpr char dec_sm_name[] = "DecSM";
inline constexpr char evt_sig_sm_name[] = "EvtSigSM";
inline constexpr char neb_audio_sm_name[] = "NEBAudioSM";
// The scatter-gather buffer the host sets up with command block word 1.
inline constexpr char sg_buffer_name[] = "SGBuffer";
inline constexpr char enc_dma_name[] = "EncDMA";
inline constexpr char dec_dma_name[] = "DecDMA";

namespace sm {
inline constexpr uint32_t size_bytes = 5524;
inline constexpr uint32_t host_sequence = 1; // the host's tag of the command it sends (non-zero)
inline constexpr uint32_t fpga_length = 2;   // -1: no FPGA; the DSP clears it once configured
inline constexpr uint32_t version = 3;
inline constexpr uint32_t debug_flags = 4;
inline constexpr uint32_t board_revision = 5;
inline constexpr uint32_t assembly = 6;
inline constexpr uint32_t command_block = 7;
inline constexpr uint32_t clock_block = 8;
inline constexpr uint32_t page_sequence_block = 9;
inline constexpr uint32_t spare_block_a = 10;
inline constexpr uint32_t spare_block_b = 11;
inline constexpr uint32_t display_block = 12;
inline constexpr uint32_t i2c_area = 13;
inline constexpr uint32_t din_state = 86;
inline constexpr uint32_t din_ticks = 87;
inline constexpr uint32_t din_date = 88;
inline constexpr uint32_t vin_status = 89; // bit set = no signal
inline constexpr uint32_t vin_ticks = 90;
inline constexpr uint32_t vin_date = 91;
inline constexpr uint32_t button = 92;
inline constexpr uint32_t temperature_rising = 93;
inline constexpr uint32_t event_state = 94;
inline constexpr uint32_t watchdog_ticks = 95;
inline constexpr uint32_t watchdog_date = 96;
inline constexpr uint32_t display_ring = 97;
inline constexpr uint32_t display_ring_entries = 1024;
inline constexpr uint32_t display_ring_write = 1121;
inline constexpr uint32_t lock_flags = 1122; // + 16 x page + window
inline constexpr uint32_t latency_us = 1378;
inline constexpr uint32_t acknowledge = 1379;
inline constexpr uint32_t result = 1380;
inline constexpr uint32_t words = size_bytes / 4;
static_assert(i2c_area * 4 == 52 && din_state * 4 == 344 && watchdog_date * 4 == 384);
static_assert(display_ring + display_ring_entries == display_ring_write && lock_flags * 4 == 4488);
static_assert(lock_flags + 256 == latency_us && acknowledge * 4 == 5516 && (result + 1) * 4 == size_bytes);
} // namespace sm

// The I2C control area: word numbers inside the area; the data bytes follow the words.
namespace i2c {
inline constexpr uint32_t ready = 0;
inline constexpr uint32_t done = 2;
inline constexpr uint32_t result = 3;
inline constexpr uint32_t direction = 4; // 0 write, 1 read
inline constexpr uint32_t has_register = 5;
inline constexpr uint32_t address = 6; // bit 0 set for a read
inline constexpr uint32_t register_byte = 7;
inline constexpr uint32_t length = 8;
inline constexpr uint32_t data_byte = 36;
inline constexpr uint32_t data_max = 255;
static_assert(sm::i2c_area * 4 + data_byte + data_max <= sm::din_state * 4, "data stays in the area");
} // namespace i2c

// DspCommandBlock, in the DSP's SDRAM.
namespace cb {
inline constexpr uint32_t i2c_request = 0;
inline constexpr uint32_t sg_command = 1;
inline constexpr uint32_t vga_command = 2;
inline constexpr uint32_t encoder_command = 3;
inline constexpr uint32_t decoder_command = 4;
inline constexpr uint32_t event_command = 5;
inline constexpr uint32_t at204x_command = 6;
inline constexpr uint32_t vout_command = 7;
inline constexpr uint32_t argument = 8;
inline constexpr uint32_t audio_command = 9;
inline constexpr uint32_t plx_registers = 16;
inline constexpr uint32_t local_bus = 17;
inline constexpr uint32_t enc_dma_address = 18;
inline constexpr uint32_t enc_dma_size = 19;
inline constexpr uint32_t dec_dma_address = 20;
inline constexpr uint32_t dec_dma_size = 21;
inline constexpr uint32_t page_sequence = 22;
inline constexpr uint32_t encoder_count = 23;
inline constexpr uint32_t decoder_count = 24;
inline constexpr uint32_t fpga_register1 = 25;
inline constexpr uint32_t field_height = 26;
inline constexpr uint32_t display_outputs = 27;
inline constexpr uint32_t debounce_ms = 28;
inline constexpr uint32_t consumed_packets = 29;
inline constexpr uint32_t polled_events = 30;
inline constexpr uint32_t has_fpga = 31;
inline constexpr uint32_t at204x_words_byte = 128; // 16-bit command words
inline constexpr uint32_t at204x_words_max = 56;
inline constexpr uint32_t vout_output = 60; // then x, y, x2, y2, character, text size, colour
inline constexpr uint32_t vout_arguments = 8;
inline constexpr uint32_t vout_text_byte = 272;
inline constexpr uint32_t vout_text_max = 80; // and the terminating zero
inline constexpr uint32_t fpga_table = 89;
inline constexpr uint32_t fpga_table_words = 87; // words 89..175
inline constexpr uint32_t size_bytes = (fpga_table + fpga_table_words) * 4;
static_assert(at204x_words_byte + 2 * at204x_words_max == 240 && vout_output * 4 == 240);
static_assert(vout_text_byte + vout_text_max + 1 <= fpga_table * 4 && size_bytes == 704);
} // namespace cb

// The command words the dispatcher serves, in the order it looks at them.
inline constexpr uint32_t command_words[] = {cb::i2c_request,     cb::sg_command,      cb::vga_command,
                                             cb::encoder_command, cb::decoder_command, cb::event_command,
                                             cb::at204x_command,  cb::vout_command,    cb::audio_command};

// The codes of the families that start and stop something: the I2C request's one, the
// scatter-gather buffer's set up and release, the display output's, encoders', decoder's and
// audio's start and stop, the events' create, destroy and signal, the decoder's mode and the
// audio's configuration.
namespace family_command {
inline constexpr uint32_t run_i2c = 1;
inline constexpr uint32_t start = 1; // the scatter-gather buffer: set up; an event: create
inline constexpr uint32_t stop = 2;  // the scatter-gather buffer: release; an event: destroy
inline constexpr uint32_t signal_event = 3;
inline constexpr uint32_t set_mode = 4; // the decoder's mode; the audio's enables and block size
} // namespace family_command

// The monitor output family: five drawing commands (clear, point, character, line, text), then
// the FPGA display table.
namespace vout_command {
inline constexpr uint32_t first_drawing = 1;
inline constexpr uint32_t last_drawing = 5;
inline constexpr uint32_t fpga_table = 6;
} // namespace vout_command

// Clock block.
namespace clock {
inline constexpr uint32_t date = 0;
inline constexpr uint32_t ticks = 1;
inline constexpr uint32_t new_time = 2;
inline constexpr uint32_t watchdog_time = 3; // audio-only board
inline constexpr uint32_t watchdog_set = 4;
inline constexpr uint32_t size_bytes = 32;
inline constexpr uint32_t ticks_per_second = 900;
inline constexpr uint32_t ticks_per_day = 77'760'000;
static_assert(ticks_per_day == 24u * 3600u * ticks_per_second);
} // namespace clock

// The page sequence block: which inputs the FPGA shows on odd pages, and the length of the page
// cycle.
namespace page_sequence {
inline constexpr uint32_t parity = 0;
inline constexpr uint32_t left_single = 1;
inline constexpr uint32_t total_pages = 2;
inline constexpr uint32_t size_bytes = 12;
} // namespace page_sequence

// EvtSigSM: the polled event ring.
namespace evt {
inline constexpr uint32_t size_bytes = 4096;
inline constexpr uint32_t write_index = 0;
inline constexpr uint32_t first_id = 1;
inline constexpr uint32_t ring = 1023;
static_assert((first_id + ring) * 4 == size_bytes);
} // namespace evt

// EncSM: the encoder packet ring (made by the encoder engine).
namespace enc {
inline constexpr uint32_t size_bytes = 15368;
inline constexpr uint32_t running_mask_byte = 0;
inline constexpr uint32_t produced_byte = 4;
inline constexpr uint32_t entries = 1024;
inline constexpr uint32_t descriptor_byte = 8;
inline constexpr uint32_t address_byte = 4104;
inline constexpr uint32_t time_byte = 8200;
inline constexpr uint32_t date_byte = 12296; // 16-bit each
inline constexpr uint32_t chip_byte = 14344; // 8-bit each
static_assert(descriptor_byte + 4 * entries == address_byte && address_byte + 4 * entries == time_byte);
static_assert(time_byte + 4 * entries == date_byte && date_byte + 2 * entries == chip_byte);
static_assert(chip_byte + entries == size_bytes);
} // namespace enc

// DecSM: the decoder ring (made by the decoder engine).
namespace dec {
inline constexpr uint32_t size_bytes = 2060;
} // namespace dec

// NEBAudioSM: the audio-only board's slots.
namespace neb {
inline constexpr uint32_t size_bytes = 17588;
inline constexpr uint32_t slots = 16;
inline constexpr uint32_t slot_bytes = 1088;
inline constexpr uint32_t time_byte = 17408;
inline constexpr uint32_t date_byte = 17472;
inline constexpr uint32_t slot_count_byte = 17536;
inline constexpr uint32_t write_index_byte = 17540;
inline constexpr uint32_t read_index_byte = 17544;
inline constexpr uint32_t channel_count_byte = 17548;
inline constexpr uint32_t channel_enable_byte = 17552; // one flag per audio input, four
inline constexpr uint32_t block_size_byte = 17568;     // (1 << rate) + 4, asked by the host
inline constexpr uint32_t packet_length_byte = 17576;  // E: 60 + the block size, every slot
inline constexpr uint32_t running_byte = 17584;
inline constexpr uint32_t max_channels = 4;
// The host writes each slot's header and the 28 bytes after it; the block follows.
inline constexpr uint32_t block_offset = 60;
inline constexpr uint32_t empty_slot = 0xFFFFFFFF; // a slot's time when it holds nothing
static_assert(slots * slot_bytes == time_byte && time_byte + 4 * slots == date_byte);
static_assert(date_byte + 4 * slots == slot_count_byte && channel_enable_byte == 4388 * 4);
static_assert(channel_enable_byte + 4 * max_channels == block_size_byte && running_byte + 4 == size_bytes);
static_assert(block_offset + (1u << 10) + 4 == slot_bytes, "the largest block fills a slot");
} // namespace neb

// Events the firmware raises (index = id).
enum class Event : uint32_t
{
    encoder_data = 0,
    decoder_space = 1,
    din = 2,
    vin = 3,
    button = 4,
    temperature = 5,
    fpga_bandwidth = 6,
    vga_frame = 7,
    vin_latency = 8,
};
inline constexpr uint32_t event_count = 9;

// The firmware's version word: bits 28-31, 24-27, 16-23 and 0-15 are its four parts.
inline constexpr uint32_t firmware_version = (1u << 28) | (2u << 24) | (0u << 16) | 15u;

// The hardware semaphore id of the DSP's own local-bus accesses (the host uses 0x851 and 0x852).
inline constexpr uint32_t dsp_semaphore_id = 0x850;

} // namespace vboard::boardfw::layout
