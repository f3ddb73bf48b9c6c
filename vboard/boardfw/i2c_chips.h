// The chips on the DSP's I2C bus, one model each: the EEPROM, the identity chip, the I2C switch,
// the FPGA's register port, the four-channel video decoders, the monitor outputs' video encoders,
// the temperature sensor and the relay expander. Registers keep what is written; the few that the
// chip itself makes (camera status, temperature) are computed when read.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>

#include "vboard/boardfw/i2c_bus.h"

namespace vboard::boardfw {

// Serial EEPROM: 256 bytes behind the address pointer. A write of up to 128 bytes is taken whole
// (a real part writes in small pages; the board's model accepts the host's one transfer).
class EepromChip : public RegisterChip
{
public:
    explicit EepromChip(const std::array<uint8_t, 256>& image);
    std::array<uint8_t, 256> image() const;
    void write_bytes(uint8_t at, std::span<const uint8_t> bytes); // the DSP's own writes
};

// Two bytes read without a register byte.
class IdentityChip : public I2cDevice
{
public:
    IdentityChip(uint8_t b0, uint8_t b1) : bytes_{b0, b1} {}
    bool write(std::optional<uint8_t>, std::span<const uint8_t>) override { return false; }
    bool read(std::optional<uint8_t> reg, std::span<uint8_t> out) override;

private:
    std::array<uint8_t, 2> bytes_;
};

// One control byte, written and read without a register byte.
class SwitchChip : public I2cDevice
{
public:
    bool write(std::optional<uint8_t> reg, std::span<const uint8_t> data) override;
    bool read(std::optional<uint8_t> reg, std::span<uint8_t> out) override;
    uint8_t control() const;

private:
    mutable std::mutex mutex_;
    uint8_t control_ = 0;
};

// The FPGA's register port: 256 registers, answering only once the FPGA is configured; register 0
// reads the version of the image it was configured with.
class FpgaChip : public RegisterChip
{
public:
    bool write(std::optional<uint8_t> reg, std::span<const uint8_t> data) override;
    bool read(std::optional<uint8_t> reg, std::span<uint8_t> out) override;
    void configure(uint8_t version);
    void unconfigure();
    bool configured() const;
    uint64_t writes_of(uint8_t reg) const; // how often the host wrote a register

protected:
    void written(uint8_t reg, uint8_t value) override;

private:
    bool configured_ = false;
    std::array<uint64_t, 256> writes_{};
};

// What a camera input shows the video decoder.
struct CameraSignal
{
    bool signal = true;
    bool ntsc = false; // 60 Hz
};

// Video decoder: four channel blocks of 0x40 registers; register 0 of a block is the status of its
// camera: low four bits set when locked, bits 5-7 at 0x80 or above for a 60 Hz signal.
class VideoDecoderChip : public RegisterChip
{
public:
    using Cameras = std::function<CameraSignal(unsigned channel)>;
    explicit VideoDecoderChip(Cameras cameras) : cameras_(std::move(cameras)) {}
    static uint8_t status_of(const CameraSignal& camera);

protected:
    uint8_t read_register(uint8_t reg) override;

private:
    Cameras cameras_;
};

using MonitorEncoderChip = RegisterChip;

// Temperature sensor: 16-bit registers selected by the pointer byte (0 temperature, 1
// configuration, 2 lower threshold, 3 upper threshold), most significant byte first; the
// temperature's first byte is the signed whole degrees.
class TemperatureChip : public I2cDevice
{
public:
    explicit TemperatureChip(int celsius) : temperature_(celsius) {}
    bool write(std::optional<uint8_t> reg, std::span<const uint8_t> data) override;
    bool read(std::optional<uint8_t> reg, std::span<uint8_t> out) override;
    void set_temperature(int celsius);
    int temperature() const;
    // Thresholds as the host wrote them (first byte, signed).
    int lower_threshold() const;
    int upper_threshold() const;

private:
    mutable std::mutex mutex_;
    int temperature_;
    uint8_t pointer_ = 0;
    std::array<std::array<uint8_t, 2>, 4> regs_{{{0, 0}, {0, 0}, {75, 0}, {80, 0}}};
};

// Relay expander: two bytes without a register byte, bits 0-7 first; bit n drives relay n.
class RelayChip : public I2cDevice
{
public:
    bool write(std::optional<uint8_t> reg, std::span<const uint8_t> data) override;
    bool read(std::optional<uint8_t> reg, std::span<uint8_t> out) override;
    uint16_t state() const;
    uint64_t writes() const;

private:
    mutable std::mutex mutex_;
    uint16_t state_ = 0xFFFF;
    uint64_t writes_ = 0;
};

} // namespace vboard::boardfw
