// The board's EEPROM contents as the factory writes them: type code, format revision, board
// revision, assembly number and serial number in the first 32 bytes (which sum to 0), the
// watchdog's event record after them and the user configuration area in the upper half. Also the
// faulty EEPROMs a board can come with, so the host's refusals can be driven.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace vboard::boardfw {

namespace eeprom {
inline constexpr uint32_t size = 256;
inline constexpr uint32_t type_code = 1; // two bytes, most significant first
inline constexpr uint32_t format_revision = 10;
inline constexpr uint32_t board_revision = 11;
inline constexpr uint32_t assembly = 12;
inline constexpr uint32_t serial = 16;
inline constexpr uint32_t serial_length = 12;
inline constexpr uint32_t checksum = 31; // makes the 8-bit sum of bytes 0..31 zero
inline constexpr uint32_t checksum_range = 32;
// Watchdog event record: the 900 Hz ticks (4 bytes) and the DateCode (2 bytes) of the expiry,
// little-endian; all zero = no event.
inline constexpr uint32_t watchdog_record = 32;
inline constexpr uint32_t watchdog_record_size = 6;
inline constexpr uint32_t user_area = 128;
static_assert(serial + serial_length <= checksum && watchdog_record + watchdog_record_size <= user_area);
} // namespace eeprom

enum class EepromVariant
{
    normal,
    blank,        // never programmed: all bytes 0xFF
    revision1,    // the old format (a second part at 0xA2), which the host refuses
    bad_checksum, // bytes 0..31 do not sum to 0
    foreign_type, // another type code than the board's
};

struct EepromContents
{
    uint16_t type_code = 0x100;
    int board_revision = 2;
    int assembly = 0;
    std::string serial;
    EepromVariant variant = EepromVariant::normal;
    uint16_t foreign_type_code = 0; // with foreign_type
};

std::array<uint8_t, eeprom::size> build_eeprom_image(const EepromContents& contents);
uint8_t checksum_of(const std::array<uint8_t, eeprom::size>& image); // sum of bytes 0..31

// Parses the description's `eeprom=` value: blank, rev1, badsum or type=<code>; nullopt when bad.
std::optional<EepromContents> eeprom_variant(const std::string& text, EepromContents base);

} // namespace vboard::boardfw
