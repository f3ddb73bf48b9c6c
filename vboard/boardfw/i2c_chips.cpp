/*
 * Models each chip on the bus. The EEPROM, the FPGA port and the video decoder build on
 * RegisterChip's pointer and 256 registers, and override its hooks to count writes or to compute
 * status when read. The identity chip, switch, temperature sensor and relay expander handle the
 * bytes themselves and refuse a register byte where the part takes none. The accessors used by
 * tests (image, control, state, thresholds) lock the same mutex as the calls from the bus.
 */
#include "vboard/boardfw/i2c_chips.h"

namespace vboard::boardfw {

EepromChip::EepromChip(const std::array<uint8_t, 256>& image)
{
    // The constructor takes no lock because no other thread can reach the object yet.
    regs_ = image;
}

std::array<uint8_t, 256> EepromChip::image() const
{
    std::lock_guard lock(mutex_);
    return regs_;
}

void EepromChip::write_bytes(uint8_t at, std::span<const uint8_t> bytes)
{
    std::lock_guard lock(mutex_);
    // at is a uint8_t, so a write past 0xFF wraps to 0x00, as the bus pointer does.
    for (uint8_t b : bytes)
        regs_[at++] = b;
}

bool IdentityChip::read(std::optional<uint8_t> reg, std::span<uint8_t> out)
{
    if (reg)
        return false; // the chip takes no register byte
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = bytes_[i % 2];
    return true;
}

bool SwitchChip::write(std::optional<uint8_t> reg, std::span<const uint8_t> data)
{
    // Only a write of one byte with no register byte is taken; anything else is not acknowledged.
    if (reg || data.size() != 1)
        return false;
    std::lock_guard lock(mutex_);
    control_ = data[0];
    return true;
}

bool SwitchChip::read(std::optional<uint8_t> reg, std::span<uint8_t> out)
{
    if (reg)
        return false;
    std::lock_guard lock(mutex_);
    for (uint8_t& b : out)
        b = control_;
    return true;
}

uint8_t SwitchChip::control() const
{
    std::lock_guard lock(mutex_);
    return control_;
}

bool FpgaChip::write(std::optional<uint8_t> reg, std::span<const uint8_t> data)
{
    // When unconfigured, the port refuses every transfer. configured() releases the lock before
    // RegisterChip takes it again, which matters because std::mutex is not recursive.
    if (!configured())
        return false;
    return RegisterChip::write(reg, data);
}

bool FpgaChip::read(std::optional<uint8_t> reg, std::span<uint8_t> out)
{
    if (!configured())
        return false;
    return RegisterChip::read(reg, out);
}

void FpgaChip::configure(uint8_t version)
{
    std::lock_guard lock(mutex_);
    // Configuring clears every register, so no value from an earlier configuration survives; the
    // writes_ counts are kept.
    regs_.fill(0);
    regs_[0] = version;
    configured_ = true;
}

void FpgaChip::unconfigure()
{
    std::lock_guard lock(mutex_);
    configured_ = false;
}

bool FpgaChip::configured() const
{
    std::lock_guard lock(mutex_);
    return configured_;
}

uint64_t FpgaChip::writes_of(uint8_t reg) const
{
    std::lock_guard lock(mutex_);
    return writes_[reg];
}

void FpgaChip::written(uint8_t reg, uint8_t /*value*/)
{
    ++writes_[reg]; // under the chip's lock (RegisterChip::write)
}

uint8_t VideoDecoderChip::status_of(const CameraSignal& camera)
{
    if (!camera.signal)
        return 0x00;
    // 0x00 leaves the low nibble clear, meaning not locked. Both 0xEF and 0x4F set the low nibble;
    // their bits 5-7 give 0xE0 and 0x40, one above 0x80 and one below.
    return camera.ntsc ? 0xEF : 0x4F;
}

uint8_t VideoDecoderChip::read_register(uint8_t reg)
{
    // reg >> 6 picks the channel block: 0x40 is the status of channel 1 and 0xC0 the status of
    // channel 3. Every other register reads as stored.
    if ((reg & 0x3F) == 0)
        return status_of(cameras_(reg >> 6));
    return regs_[reg];
}

bool TemperatureChip::write(std::optional<uint8_t> reg, std::span<const uint8_t> data)
{
    std::lock_guard lock(mutex_);
    if (reg) {
        // A pointer value above 3 is refused before the pointer moves.
        if (*reg > 3)
            return false;
        pointer_ = *reg;
    }
    if (data.size() > 2)
        return false;
    // A write to register 0 is acknowledged but stores nothing. A one-byte write sets only the
    // first byte of the register.
    if (pointer_ != 0) // the temperature register is read-only
        for (size_t i = 0; i < data.size(); ++i)
            regs_[pointer_][i] = data[i];
    return true;
}

bool TemperatureChip::read(std::optional<uint8_t> reg, std::span<uint8_t> out)
{
    std::lock_guard lock(mutex_);
    if (reg) {
        if (*reg > 3)
            return false;
        pointer_ = *reg;
    }
    // The temperature is copied into register 0 on every read; the int8_t cast stores signed whole
    // degrees, so -12 reads as 0xF4.
    regs_[0] = {uint8_t(int8_t(temperature_)), 0};
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = regs_[pointer_][i % 2];
    return true;
}

void TemperatureChip::set_temperature(int celsius)
{
    std::lock_guard lock(mutex_);
    temperature_ = celsius;
}

int TemperatureChip::temperature() const
{
    std::lock_guard lock(mutex_);
    return temperature_;
}

int TemperatureChip::lower_threshold() const
{
    std::lock_guard lock(mutex_);
    return int8_t(regs_[2][0]);
}

int TemperatureChip::upper_threshold() const
{
    std::lock_guard lock(mutex_);
    return int8_t(regs_[3][0]);
}

bool RelayChip::write(std::optional<uint8_t> reg, std::span<const uint8_t> data)
{
    if (reg || data.empty() || data.size() > 2)
        return false;
    std::lock_guard lock(mutex_);
    // The first byte sets relays 0-7 and keeps the high byte; a second byte sets relays 8-15. A
    // single byte leaves 8-15 as they were, which start at 0xFFFF.
    state_ = uint16_t((state_ & 0xFF00) | data[0]);
    if (data.size() == 2)
        state_ = uint16_t((state_ & 0x00FF) | data[1] << 8);
    ++writes_;
    return true;
}

bool RelayChip::read(std::optional<uint8_t> reg, std::span<uint8_t> out)
{
    if (reg)
        return false;
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = uint8_t(state_ >> (8 * (i % 2)));
    return true;
}

uint16_t RelayChip::state() const
{
    std::lock_guard lock(mutex_);
    return state_;
}

uint64_t RelayChip::writes() const
{
    std::lock_guard lock(mutex_);
    return writes_;
}

} // namespace vboard::boardfw
