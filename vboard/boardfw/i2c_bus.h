// The DSP's I2C bus: one device model per address, answering register reads and writes, with the
// faults a real bus shows (a chip that does not acknowledge, one that holds the clock for a while,
// one that never lets the transfer end) and a log of the last transfers (kept_transfers), which
// tests read as the witness of what the host asked the board to do.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "vboard/bounded_log.h"

namespace vboard::boardfw {

class I2cDevice
{
public:
    virtual ~I2cDevice() = default;
    // A write: the register byte when the host sent one, then the data. False: no acknowledge.
    virtual bool write(std::optional<uint8_t> reg, std::span<const uint8_t> data) = 0;
    // A read of out.size() bytes (after the register byte when there is one).
    virtual bool read(std::optional<uint8_t> reg, std::span<uint8_t> out) = 0;
};

// 256 byte-wide registers with an address pointer that a register byte sets and every byte moved
// advances (wrapping), as the bus's register chips and serial EEPROMs behave.
class RegisterChip : public I2cDevice
{
public:
    RegisterChip() { regs_.fill(0); }
    bool write(std::optional<uint8_t> reg, std::span<const uint8_t> data) override;
    bool read(std::optional<uint8_t> reg, std::span<uint8_t> out) override;

    uint8_t get(uint8_t reg) const;
    void set(uint8_t reg, uint8_t value);

protected:
    // A register whose value the chip makes at read time (status registers).
    virtual uint8_t read_register(uint8_t reg) { return regs_[reg]; }
    virtual void written(uint8_t /*reg*/, uint8_t /*value*/) {}

    mutable std::mutex mutex_;
    std::array<uint8_t, 256> regs_{};
    uint8_t pointer_ = 0;
};

struct I2cTransfer
{
    uint8_t address = 0; // 8-bit form, bit 0 clear
    bool read = false;
    std::optional<uint8_t> reg;
    std::vector<uint8_t> data; // written, or what was read
    bool acknowledged = false;
};

struct I2cFaults
{
    bool nak = false;     // the chip does not answer
    uint32_t slow_ms = 0; // the transfer ends this long after it started
    bool silent = false;  // the transfer never ends
};

class I2cBus
{
public:
    static constexpr size_t kept_transfers = 1024; // a bring-up makes some 200
    void attach(uint8_t address, std::shared_ptr<I2cDevice> device);
    void detach(uint8_t address);
    std::shared_ptr<I2cDevice> device(uint8_t address) const;
    template <class T> std::shared_ptr<T> device_as(uint8_t address) const
    {
        return std::dynamic_pointer_cast<T>(device(address & 0xFE));
    }

    void set_faults(uint8_t address, I2cFaults faults);
    I2cFaults faults(uint8_t address) const;

    // One transfer; bit 0 of the address is ignored (the direction is `read`). Logged.
    bool write(uint8_t address, std::optional<uint8_t> reg, std::span<const uint8_t> data);
    bool read(uint8_t address, std::optional<uint8_t> reg, std::span<uint8_t> out);

    // The transfers kept, oldest first (of one chip: log_of); how many there were in all.
    std::vector<I2cTransfer> log() const { return log_.entries(); }
    std::vector<I2cTransfer> log_of(uint8_t address) const;
    uint64_t transfer_count() const { return log_.total(); }
    void clear_log() { log_.clear(); }

private:
    mutable std::mutex mutex_;
    std::map<uint8_t, std::shared_ptr<I2cDevice>> devices_;
    std::map<uint8_t, I2cFaults> faults_;
    BoundedLog<I2cTransfer> log_{kept_transfers};
};

} // namespace vboard::boardfw
