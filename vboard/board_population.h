// What each board type carries beyond its PCI functions: the encoder chips and their memory, the
// decoder chip, the video decoder and monitor encoder chips on the DSP's I2C bus, the audio and
// alarm connectors, relays, the temperature sensor, LEDs and button, the FPGA and the wiring of the
// I2C switch by board revision. One row a board type, the board's own facts, kept apart from the
// host library's board table on purpose: a mistake made on one side then fails a test instead of
// agreeing silently with the other.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace vboard {

inline constexpr uint32_t population_mb = 0x100000;

struct BoardPopulation
{
    uint16_t type_code;
    // Encoder chips behind the PLX local bus (at most 4); flags per chip: bit 0 second video
    // path (mode 2), bit 1 audio, bit 2 (chip 0) the audio-only board.
    unsigned encoder_chips;
    std::array<uint8_t, 4> encoder_flags;
    std::array<uint32_t, 4> encoder_memory; // bytes per chip
    unsigned decoder_chips;
    uint32_t decoder_memory;
    unsigned video_inputs;    // one video decoder chip per four inputs
    unsigned monitor_outputs; // one monitor encoder chip each (board revision may lower it)
    unsigned audio_inputs, audio_outputs;
    unsigned alarm_inputs, relay_outputs;
    bool temperature_sensor;
    unsigned leds; // on the upstream bridge's general-purpose outputs
    bool button;
    bool fpga;
};

std::array<BoardPopulation, 5> const& board_populations();
const BoardPopulation* find_population(uint16_t type_code);

// Bits of an encoder chip's flags.
inline constexpr uint8_t encoder_flag_mode2 = 0x1;
inline constexpr uint8_t encoder_flag_audio = 0x2;
inline constexpr uint8_t encoder_flag_audio_only = 0x4;

// Monitor outputs fitted on a board of this type and revision: the first TOKAR5 boards (revision
// 0) have one.
unsigned monitor_outputs(const BoardPopulation& row, int board_revision);

// Where the board's I2C switch sits (0xE2 or 0xEA), by type, board revision and assembly number
// (an assembly byte of 0xFF means none and counts as 0).
uint8_t i2c_switch_address(uint16_t type_code, int board_revision, int assembly);

// The FPGA image the board's FPGA accepts, by type and board revision (empty: no FPGA).
std::string_view fpga_image_name(uint16_t type_code, int board_revision);

// I2C addresses (8-bit, write form) of the chips on the DSP's bus.
namespace i2c_address {
inline constexpr uint8_t relay_expander = 0x44;
inline constexpr uint8_t identity = 0x46;
inline constexpr uint8_t fpga = 0x50;
inline constexpr uint8_t temperature = 0x90;
inline constexpr uint8_t eeprom = 0xA0;
inline constexpr uint8_t eeprom_second = 0xA2; // only on format revision 1 boards
inline constexpr uint8_t switch_low = 0xE2;
inline constexpr uint8_t switch_high = 0xEA;
constexpr uint8_t video_decoder(unsigned chip)
{
    return uint8_t(0x70 + 2 * chip);
}
constexpr uint8_t monitor_encoder(unsigned output)
{
    return uint8_t(0x88 + 4 * output);
}
static_assert(video_decoder(3) == 0x76 && monitor_encoder(1) == 0x8C);
static_assert(video_decoder(2) == ((2 + 56) << 1) && monitor_encoder(1) == ((1 + 34) << 2));
} // namespace i2c_address

} // namespace vboard
