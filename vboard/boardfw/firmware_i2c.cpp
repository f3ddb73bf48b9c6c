// The I2C request family: the transfer of the I2C control area, run on the board's bus.
#include "vboard/boardfw/board_firmware.h"

namespace vboard::boardfw {

int32_t BoardFirmware::run_i2c(uint32_t command)
{
    namespace i2c = layout::i2c;
    if (command != layout::family_command::run_i2c)
        return -1;
    // The done word is cleared as the request is taken, so the host never sees the last one's.
    i2c_area_.set(i2c::done, 0);
    const uint32_t direction = i2c_area_.get(i2c::direction);
    const uint32_t length = i2c_area_.get(i2c::length);
    const uint8_t address = uint8_t(i2c_area_.get(i2c::address));
    const uint32_t reg = i2c_area_.get(i2c::register_byte);
    const std::optional<uint8_t> sub =
        i2c_area_.get(i2c::has_register) ? std::optional<uint8_t>(uint8_t(reg)) : std::nullopt;
    bool ok = false;
    if (direction <= 1 && length <= i2c::data_max && (!sub || reg <= 0xFF)) {
        std::vector<uint8_t> data(length);
        if (direction == 1) {
            ok = i2c_.read(address, sub, data);
            if (ok)
                i2c_area_.write_bytes(i2c::data_byte, data);
        } else {
            i2c_area_.read_bytes(i2c::data_byte, data);
            ok = i2c_.write(address, sub, data);
        }
    }
    const I2cFaults f = i2c_.faults(address);
    if (f.silent || f.slow_ms) {
        registers_->dsp_set_i2c_busy(true);
        pending_i2c_ = PendingI2c{ok, now() + f.slow_ms, f.silent};
        return 0;
    }
    pending_i2c_ = PendingI2c{ok, now(), false};
    finish_i2c();
    return 0;
}

void BoardFirmware::finish_i2c()
{
    if (!pending_i2c_ || pending_i2c_->never || now() < pending_i2c_->due_ms)
        return;
    i2c_area_.set(layout::i2c::result, pending_i2c_->ok ? 0 : uint32_t(-1));
    i2c_area_.set(layout::i2c::done, 1);
    registers_->dsp_set_i2c_busy(false);
    pending_i2c_.reset();
}

} // namespace vboard::boardfw
