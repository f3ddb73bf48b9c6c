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
};

} // namespace qmb::board
