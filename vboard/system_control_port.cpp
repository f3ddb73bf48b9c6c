/*
 * Holds the four writable bits of port 0x61 and the refresh toggle under one mutex; the port
 * number and width are ignored.
 */
#include "vboard/system_control_port.h"

namespace vboard {

uint32_t SystemControlPort::in(uint16_t, unsigned)
{
    std::lock_guard lock(mutex_);
    // Flipped before the value is built, so the first read has bit 4 set.
    refresh_ = !refresh_;
    return control_ | (refresh_ ? 0x10u : 0u);
}

void SystemControlPort::out(uint16_t, uint32_t value, unsigned)
{
    std::lock_guard lock(mutex_);
    control_ = static_cast<uint8_t>(value & 0x0F);
}

uint8_t SystemControlPort::control_bits() const
{
    std::lock_guard lock(mutex_);
    return control_;
}

} // namespace vboard
