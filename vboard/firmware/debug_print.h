// The firmware's debug print buffer in SDRAM and the record that announces it to the host: a
// marker text at a 64-byte boundary, then the buffer's size, the write offset, the wrapped flag
// and the buffer's SDRAM address. Text goes into the buffer as a ring; the record's words are
// written after the text they cover, so a host that reads the record never sees text not yet
// written.
#pragma once

#include <cstdint>
#include <string_view>

#include "vboard/firmware/dsp_bus.h"

namespace vboard::firmware {

class DebugPrint
{
public:
    // record_offset: SDRAM offset of the record (rounded down to 64); the buffer follows it.
    // buffer_size is cut to what SDRAM holds. variant: 1 or 2, the marker text written.
    DebugPrint(const DspBus& bus, uint32_t record_offset, uint32_t buffer_size, int variant);

    // Writes the record with an empty buffer; false when it does not fit in SDRAM.
    bool publish();
    void print(std::string_view text);

    uint32_t record_offset() const { return record_; }
    uint32_t buffer_offset() const { return buffer_; }
    uint32_t buffer_size() const { return size_; }

private:
    const DspBus& bus_;
    uint32_t record_ = 0;
    uint32_t buffer_ = 0;
    uint32_t size_ = 0;
    int variant_ = 1;
    uint32_t write_ = 0;
    bool wrapped_ = false;
    bool published_ = false;
};

} // namespace vboard::firmware
