// Behaviour of a register region of the simulated physical memory. A register can start a DSP,
// ring a doorbell or be a semaphore, so it is never reached through a raw pointer: every access
// goes through read/write with its offset inside the region and its width.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace vboard {

struct RegisterHandler
{
    virtual ~RegisterHandler();
    // offset: from the region's base; width_bytes: 1, 2 or 4; the access lies inside the region.
    virtual uint32_t read(uint32_t offset, unsigned width_bytes) = 0;
    virtual void write(uint32_t offset, uint32_t value, unsigned width_bytes) = 0;
};

// The default behaviour of a register window nobody has given a meaning yet: each byte keeps the
// value last written (little-endian), starting at zero. Safe to use from several threads.
class PlainRegisters : public RegisterHandler
{
public:
    explicit PlainRegisters(uint32_t size);
    uint32_t read(uint32_t offset, unsigned width_bytes) override;
    void write(uint32_t offset, uint32_t value, unsigned width_bytes) override;
    uint32_t size() const { return static_cast<uint32_t>(bytes_.size()); }

private:
    std::mutex mutex_;
    std::vector<uint8_t> bytes_;
};

} // namespace vboard
