// I2C transfers as the board's DSP runs them for the host (register -1: no register byte).
// Each returns 0, -1 (the device did not answer) or -9022 (the DSP did not).
#pragma once

#include <cstdint>

namespace qmb::board {

inline constexpr int kNoRegister = -1;

class I2cBus
{
public:
    virtual ~I2cBus() = default;
    virtual int read(int address, int reg, int length, uint8_t* data) = 0;
    virtual int write(int address, int reg, int length, const uint8_t* data) = 0;

    // The one-byte forms the chip code uses. A failed read leaves *value as it was: a byte of a
    // stale data area is never taken for the chip's.
    int read_byte(int address, int reg, uint8_t* value)
    {
        uint8_t byte = 0;
        const int status = read(address, reg, 1, &byte);
        if (status == 0)
            *value = byte;
        return status;
    }
    int write_byte(int address, int reg, uint8_t value) { return write(address, reg, 1, &value); }
};

} // namespace qmb::board
