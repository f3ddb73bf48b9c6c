// What the bus driver does to a board function when it changes the function's power or when the
// function leaves the bus: a register window that has state implements this, and loses the state
// in D3.
#pragma once

namespace vboard::dsp {

class PoweredDevice
{
public:
    virtual ~PoweredDevice() = default;
    // 1 = D0 ... 4 = D3. Entering D3 loses everything the function held.
    virtual void set_power_state(int device_state) = 0;
    // A function that left the bus answers all ones and ignores writes.
    virtual void set_present(bool present) = 0;
};

} // namespace vboard::dsp
