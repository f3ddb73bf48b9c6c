// The board's identity EEPROM (I2C 0xA0, 256 bytes; a format revision 1 part has 128 more at
// 0xA2): type, revisions, serial number, watchdog record and the user configuration area. Every
// value is checked before it selects anything: a blank or foreign part must not index the table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "qmb/QMBAPI.h"
#include "sdk/board/description.h"

namespace qmb::board {

inline constexpr int kEepromAddress = 0xA0;
inline constexpr int kEepromSecondAddress = 0xA2;
inline constexpr size_t kEepromSize = 256;
inline constexpr size_t kEepromImageSize = 384;
inline constexpr uint8_t kEepromFormatRevision = 2;
inline constexpr int kUserConfigOffset = 128;

struct EepromInfo
{
    uint8_t format_revision = 0;
    uint16_t type_code = 0;
    uint8_t board_revision = 0;
    uint8_t assembly_byte = 0xFF;
    char serial[13] = {};
    bool checksum_ok = false;
    // 0xFF means none; the switch rule and the description both take it as 0.
    int assembly() const { return assembly_byte == 0xFF ? 0 : assembly_byte; }
};

EepromInfo parse_eeprom(const uint8_t* image); // the first 256 bytes

// The EEPROM read of the bring-up: reads the part, fills the description from the row of the
// EEPROM's type and completes it with the serial number, revision and assembly number.
// 0; -1 when the part could not be read; -9009 for a type without a row or a format revision
// other than 2; -9045 from the fill.
int describe_from_eeprom(int device, BoardInfo& info, EepromInfo& eeprom, uint8_t (&image)[kEepromImageSize],
                         const CountOverrides& overrides, I2cBus& bus, core::DebugLog& log,
                         const std::function<void()>& reset_bridge);

} // namespace qmb::board
