// A block of words shared with the host, as the DSP reaches it: every access is bounded by the
// block and goes through the DSP's bus (atomic, in the DSP's byte order). A word outside the block
// reads 0 and is not written, so no host-written index can send the firmware outside it.
#pragma once

#include <cstdint>
#include <span>

#include "vboard/firmware/dsp_bus.h"

namespace vboard::boardfw {

class SharedWords
{
public:
    SharedWords() = default;
    SharedWords(const firmware::DspBus* bus, uint32_t address, uint32_t size_bytes)
        : bus_(bus), address_(address), size_(size_bytes)
    {
    }

    bool valid() const { return bus_ != nullptr; }
    uint32_t address() const { return address_; }
    uint32_t size() const { return size_; }

    uint32_t get(uint32_t word) const
    {
        if (!bus_ || uint64_t(word) * 4 + 4 > size_)
            return 0;
        return bus_->load(address_ + word * 4).value_or(0);
    }
    void set(uint32_t word, uint32_t value) const
    {
        if (bus_ && uint64_t(word) * 4 + 4 <= size_)
            bus_->store(address_ + word * 4, value);
    }
    // Bytes as they lie in the block (text, I2C data, 16-bit command words).
    bool read_bytes(uint32_t offset, std::span<uint8_t> out) const
    {
        return bus_ && uint64_t(offset) + out.size() <= size_ &&
               bus_->read_block(address_ + offset, out.data(), out.size());
    }
    bool write_bytes(uint32_t offset, std::span<const uint8_t> data) const
    {
        return bus_ && uint64_t(offset) + data.size() <= size_ &&
               bus_->write_block(address_ + offset, data.data(), data.size());
    }

private:
    const firmware::DspBus* bus_ = nullptr;
    uint32_t address_ = 0;
    uint32_t size_ = 0;
};

} // namespace vboard::boardfw
