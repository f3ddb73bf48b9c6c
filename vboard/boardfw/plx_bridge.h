// The PLX local-bus bridge's registers as the board wires them: 256 bytes that keep what is
// written, the last writes logged for tests (kept_writes), and at offset 0x6C the local reset of the encoder
// chips (bit 30 set, then cleared) and the video decoders' reset bits 16 and 19.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "vboard/bounded_log.h"
#include "vboard/register_handler.h"

namespace vboard::boardfw {

namespace plx {
inline constexpr uint32_t size = 0x100;
inline constexpr uint32_t control = 0x6C;
inline constexpr uint32_t local_reset = 1u << 30;
inline constexpr size_t kept_writes = 64; // a bring-up makes some 40
} // namespace plx

struct PlxWrite
{
    uint32_t offset;
    uint32_t value;
    unsigned width;
};

class PlxBridge : public RegisterHandler
{
public:
    explicit PlxBridge(std::function<void()> local_reset) : local_reset_(std::move(local_reset)) {}
    uint32_t read(uint32_t offset, unsigned width_bytes) override;
    void write(uint32_t offset, uint32_t value, unsigned width_bytes) override;

    // The writes kept, oldest first; how many there were in all.
    std::vector<PlxWrite> writes() const { return writes_.entries(); }
    uint64_t write_count() const { return writes_.total(); }
    uint64_t local_resets() const;

private:
    mutable std::mutex mutex_;
    std::function<void()> local_reset_;
    uint8_t bytes_[plx::size] = {};
    BoundedLog<PlxWrite> writes_{plx::kept_writes};
    uint64_t resets_ = 0;
};

} // namespace vboard::boardfw
