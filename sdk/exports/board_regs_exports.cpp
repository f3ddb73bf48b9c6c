// The board's raw access for tools: the EEPROM's user configuration area, I2C transfers on the
// DSP's bus, and 32-bit registers of the DSP's and the PLX bridge's windows.
#define QMBAPI_BUILD
#include "qmb/QMBAPI.h"

#include <cstdint>

#include "platform/hlkpci/mapped_registers.h"
#include "sdk/board/eeprom.h"
#include "sdk/exports/board_call.h"

namespace {

using qmb::sdk::exports::board_call;
using qmb::sdk::exports::BoardContext;

constexpr int kUserConfigBytes = 128;

// The user configuration area is EEPROM bytes 128..255: one transfer at register offset + 128.
// A range that does not lie inside it is refused before anything reaches the bus, so the
// identity bytes 0..127 cannot be written through it. Length 0 transfers nothing (offset 128
// would otherwise name register 256, which the bus cannot carry).
int config_transfer(int device, int offset, int length, uint8_t* read_into, const uint8_t* write_from)
{
    return board_call(device, [&](BoardContext& board) {
        if (offset < 0 || length < 0 || int64_t{offset} + length > kUserConfigBytes)
            return int{QMB_ERR_VALUE};
        if (length == 0)
            return int{QMB_OK};
        if (read_into == nullptr && write_from == nullptr)
            return int{QMB_ERR_NULL_POINTER};
        if (!board.state.mailbox)
            return int{QMB_ERR_INIT};
        const int reg = offset + qmb::board::kUserConfigOffset;
        return read_into ? board.state.mailbox->read(qmb::board::kEepromAddress, reg, length, read_into)
                         : board.state.mailbox->write(qmb::board::kEepromAddress, reg, length, write_from);
    });
}

int i2c_transfer(int device, int address, int reg, int length, bool reading, uint8_t* read_into,
                 const uint8_t* write_from)
{
    return board_call(device, [&](BoardContext& board) {
        // A null buffer with bytes to move would be read or written through.
        if (length > 0 && read_into == nullptr && write_from == nullptr)
            return int{QMB_ERR_NULL_POINTER};
        if (!board.state.mailbox)
            return int{QMB_ERR_INIT};
        return reading ? board.state.mailbox->read(address, reg, length, read_into)
                       : board.state.mailbox->write(address, reg, length, write_from);
    });
}

// One 32-bit register of a window; the offset is taken down to its dword. An offset outside the
// window is refused: the windows are process mappings of their exact size.
int register_access(int device, int space, int offset, unsigned* read_into, const unsigned* write_from)
{
    return board_call(device, [&](BoardContext& board) {
        if (space != QMB_REG_SPACE_DSP && space != QMB_REG_SPACE_PLX)
            return int{QMB_ERR_PARM_KIND};
        if (read_into == nullptr && write_from == nullptr)
            return int{QMB_ERR_NULL_POINTER};
        qmb::bringup::SlotState& s = board.state;
        const bool dsp = space == QMB_REG_SPACE_DSP;
        const uint32_t window = dsp ? (s.registers.base ? s.registers.length : 0)
                                    : (s.plx_registers ? qmb::bringup::kPlxRegisterBytes : 0);
        // The audio-only board has no PLX bridge.
        if (window == 0)
            return int{QMB_ERR_NOT_SUPPORTED};
        const uint32_t at = static_cast<uint32_t>(offset) & ~3u;
        if (offset < 0 || uint64_t{at} + 4 > window)
            return int{QMB_ERR_VALUE};
        if (dsp) {
            if (read_into)
                *read_into = s.registers.read(at);
            else
                s.registers.write(at, *write_from);
        } else if (read_into) {
            *read_into = hlkpci::read_register32(s.plx_registers + at);
        } else {
            hlkpci::write_register32(s.plx_registers + at, *write_from);
        }
        return int{QMB_OK};
    });
}

} // namespace

extern "C" int QMB_Board_GetConfig(int device, int offset, int length, void* buffer)
{
    return config_transfer(device, offset, length, static_cast<uint8_t*>(buffer), nullptr);
}

extern "C" int QMB_Board_SetConfig(int device, int offset, int length, const void* buffer)
{
    return config_transfer(device, offset, length, nullptr, static_cast<const uint8_t*>(buffer));
}

extern "C" int QMB_Board_I2CRead(int device, int address, int reg, int length, void* buffer)
{
    return i2c_transfer(device, address, reg, length, true, static_cast<uint8_t*>(buffer), nullptr);
}

extern "C" int QMB_Board_I2CWrite(int device, int address, int reg, int length, const void* buffer)
{
    return i2c_transfer(device, address, reg, length, false, nullptr, static_cast<const uint8_t*>(buffer));
}

extern "C" int QMB_Board_RegRead(int device, int space, int offset, unsigned* value)
{
    return register_access(device, space, offset, value, nullptr);
}

extern "C" int QMB_Board_RegWrite(int device, int space, int offset, unsigned value)
{
    return register_access(device, space, offset, nullptr, &value);
}
