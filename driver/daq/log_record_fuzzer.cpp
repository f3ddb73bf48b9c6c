// The debug print record is written by the DSP and by any process that maps SDRAM: whatever it
// holds, the locator must stay inside the SDRAM image and hand out parts that lie in it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "driver/daq/target_log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const bool swap = data[0] & 1;
    const bool marker_two = data[0] & 2;
    // An exact-size copy, so that a read past the end is seen by the sanitizer.
    std::vector<uint8_t> sdram(data + 1, data + size);
    const char* marker = marker_two ? daq::kTargetLogMarker2 : daq::kTargetLogMarker;
    // Plant the marker at offset 0 when there is room, so that the record words are reached.
    if (sdram.size() >= daq::kLogRecordLength && (data[0] & 4))
        std::memcpy(sdram.data(), marker, std::strlen(marker) + 1);
    const uint64_t base = 0x20000000;
    daq::LogParts parts;
    const int found =
        daq::find_log_record(sdram.data(), static_cast<uint32_t>(sdram.size()), base, marker, swap, &parts);
    if (found) {
        const uint64_t end = sdram.size();
        if (uint64_t(parts.newer_offset) + parts.newer_length > end ||
            uint64_t(parts.older_offset) + parts.older_length > end)
            std::abort();
    }
    return 0;
}
