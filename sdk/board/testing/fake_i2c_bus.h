// A board's I2C bus for the SDK's own tests: devices by address, and the writes it was given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "sdk/board/i2c_bus.h"

namespace qmb::board::testing {

// Devices on the board's I2C bus by address; an address without a device does not answer.
struct FakeBus : I2cBus
{
    std::map<int, std::vector<uint8_t>> devices;
    std::vector<std::pair<int, uint8_t>> writes;
    bool writes_fail = false;

    int read(int address, int reg, int length, uint8_t* data) override
    {
        auto it = devices.find(address);
        if (it == devices.end())
            return -1;
        const size_t from = reg < 0 ? 0 : static_cast<size_t>(reg);
        for (int i = 0; i < length; ++i)
            data[i] = from + i < it->second.size() ? it->second[from + i] : 0;
        return 0;
    }
    int write(int address, int, int length, const uint8_t* data) override
    {
        if (writes_fail)
            return -1;
        writes.emplace_back(address, length > 0 ? data[0] : 0);
        return 0;
    }
};

} // namespace qmb::board::testing
