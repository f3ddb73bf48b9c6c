// The chipset's system control port B (I/O port 0x61): bits 0-3 are the timer-2 gate, speaker
// data, parity check and channel check enables, read back as written; bit 4 is the refresh
// toggle (it flips on every read, as the refresh cycles do between two reads); bits 5-7 (timer-2
// output, the two error flags) read 0 here. Writes to bits 4-7 are ignored.
#pragma once

#include <mutex>

#include "vboard/ports.h"

namespace vboard {

inline constexpr uint16_t system_control_port = 0x61;

class SystemControlPort : public PortHandler
{
public:
    uint32_t in(uint16_t port, unsigned width_bytes) override;
    void out(uint16_t port, uint32_t value, unsigned width_bytes) override;
    uint8_t control_bits() const; // bits 0-3 as last written

private:
    mutable std::mutex mutex_;
    uint8_t control_ = 0;
    bool refresh_ = false;
};

} // namespace vboard
