// A board's description (BoardInfo): the board table row of its type, completed by the
// auxiliary identity chip, the per-device count keys of QMBAPI.ini and the EEPROM. Also the
// type names of QMBDEF.ini and the serial numbers of the inventory QMBHW.ini.
#pragma once

#include <cstdint>
#include <functional>

#include "qmb/QMBAPI.h"
#include "sdk/board/board_table.h"
#include "sdk/board/i2c_bus.h"
#include "sdk/core/device_args.h"
#include "sdk/core/log.h"

namespace qmb::board {

inline constexpr int kIdentityChipAddress = 0x46;
inline constexpr int kUserConfigSize = 128;

// Counts of the auxiliary identity chip's two bytes.
struct IdentityCounts
{
    int audio_in;
    int alarm_in;
    int relay_out;
};
IdentityCounts decode_identity(uint8_t byte0, uint8_t byte1, int audio_in);

// The address of the board's I2C switch, wired by type, revision and assembly number (an EEPROM
// assembly byte of 0xFF counts as 0).
int i2c_switch_address(uint16_t type_code, int board_revision, int assembly);

// Section "DEVICE%03ld" of QMBAPI.ini.
struct CountOverrides
{
    int audio_in = -1, audio_out = -1, alarm_in = -1, relay_out = -1, encoders = -1, video_in = -1,
        monitor_out = -1;
    int button = 1, led = 1, temperature = 1;
};
CountOverrides read_count_overrides(int slot);

struct DescriptionSource
{
    uint16_t type_code;
    int board_revision; // -1 until the EEPROM is read: the identity chip is read only after it
    int assembly;
};

// The description fill. 0, -9009 for a type the table has no row for, or -9045 when the identity
// chip could not be read and the I2C switch could not be written either (after `reset_bridge`).
int fill_description(BoardInfo& info, const DescriptionSource& source, const CountOverrides& overrides,
                     I2cBus& bus, core::DebugLog& log, const std::function<void()>& reset_bridge);

// The type name of QMBDEF.ini for a type code; `current` when the file or the key is missing.
void board_type_name(uint32_t type_code, const char* current, char (&name)[64]);

// The serial number QMBHW.ini keeps for a PCI position, cut to fit the description's field.
void inventory_serial(const core::PciPosition& position, char (&serial)[16]);

// Get/SetConfig: offset and length inside the 128-byte user area, without an overflowing sum.
constexpr bool user_config_range_ok(int offset, int length)
{
    return offset >= 0 && length >= 0 && offset <= kUserConfigSize && length <= kUserConfigSize - offset;
}

} // namespace qmb::board
