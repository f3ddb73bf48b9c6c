/*
 * Implements the register-chip model and the bus that sends each transfer to the device attached
 * at its address. Every bus entry point clears bit 0 of the address, so 0x50 and 0x51 reach the
 * same device. Device and fault lookups hold the bus lock only during the lookup, so the device's
 * own read or write runs outside it. Every transfer, whether acknowledged or not, is pushed to the
 * bounded log.
 */
#include "vboard/boardfw/i2c_bus.h"

namespace vboard::boardfw {

bool RegisterChip::write(std::optional<uint8_t> reg, std::span<const uint8_t> data)
{
    std::lock_guard lock(mutex_);
    // A transfer without a register byte continues from where the last one stopped.
    if (reg)
        pointer_ = *reg;
    for (uint8_t b : data) {
        // pointer_ is a uint8_t, so it wraps from 0xFF to 0x00. The written hook sees each byte
        // while the chip lock is held.
        const uint8_t at = pointer_++;
        regs_[at] = b;
        written(at, b);
    }
    return true;
}

bool RegisterChip::read(std::optional<uint8_t> reg, std::span<uint8_t> out)
{
    std::lock_guard lock(mutex_);
    if (reg)
        pointer_ = *reg;
    // Every byte goes through read_register, so a subclass can compute live values such as status.
    for (uint8_t& b : out)
        b = read_register(pointer_++);
    return true;
}

uint8_t RegisterChip::get(uint8_t reg) const
{
    std::lock_guard lock(mutex_);
    return regs_[reg];
}

void RegisterChip::set(uint8_t reg, uint8_t value)
{
    std::lock_guard lock(mutex_);
    regs_[reg] = value;
}

void I2cBus::attach(uint8_t address, std::shared_ptr<I2cDevice> device)
{
    std::lock_guard lock(mutex_);
    // Attaching at an address that is already in use replaces the earlier device.
    devices_[address & 0xFE] = std::move(device);
}

void I2cBus::detach(uint8_t address)
{
    std::lock_guard lock(mutex_);
    devices_.erase(address & 0xFE);
}

std::shared_ptr<I2cDevice> I2cBus::device(uint8_t address) const
{
    std::lock_guard lock(mutex_);
    auto it = devices_.find(address & 0xFE);
    return it == devices_.end() ? nullptr : it->second;
}

void I2cBus::set_faults(uint8_t address, I2cFaults faults)
{
    std::lock_guard lock(mutex_);
    faults_[address & 0xFE] = faults;
}

I2cFaults I2cBus::faults(uint8_t address) const
{
    std::lock_guard lock(mutex_);
    auto it = faults_.find(address & 0xFE);
    return it == faults_.end() ? I2cFaults{} : it->second;
}

bool I2cBus::write(uint8_t address, std::optional<uint8_t> reg, std::span<const uint8_t> data)
{
    I2cTransfer t{uint8_t(address & 0xFE), false, reg, {data.begin(), data.end()}, false};
    auto dev = device(address);
    if (dev && !faults(address).nak)
        t.acknowledged = dev->write(reg, data);
    log_.push(t);
    return t.acknowledged;
}

bool I2cBus::read(uint8_t address, std::optional<uint8_t> reg, std::span<uint8_t> out)
{
    I2cTransfer t{uint8_t(address & 0xFE), true, reg, {}, false};
    auto dev = device(address);
    if (dev && !faults(address).nak)
        t.acknowledged = dev->read(reg, out);
    // Only an acknowledged read records data. A read that is not acknowledged logs an empty data
    // vector and leaves out as the caller passed it.
    if (t.acknowledged)
        t.data.assign(out.begin(), out.end());
    log_.push(t);
    return t.acknowledged;
}

std::vector<I2cTransfer> I2cBus::log_of(uint8_t address) const
{
    std::vector<I2cTransfer> out = log();
    // Filters a copy of the log. The address is masked, so both its read and its write forms
    // match.
    std::erase_if(out, [&](const I2cTransfer& t) { return t.address != (address & 0xFE); });
    return out;
}

} // namespace vboard::boardfw
