#include "driver/daq/target_log.h"

#include <cstring>

#include "driver/daq/trace.h"

namespace daq {
namespace {

uint32_t read_word(const uint8_t* p, bool swap)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return swap ? byte_reversed(v) : v;
}

int find_in_board(HalObject* hal, const char* marker, LogParts* parts)
{
    std::memset(parts, 0, sizeof(*parts));
    uint64_t physical = 0;
    uint8_t* kernel = nullptr;
    uint32_t length = 0;
    halGetSDRAMInfo(hal, &physical, &kernel, &length);
    uint32_t swapping = 0;
    halGetEndianess(hal, &swapping);
    if (!kernel)
        return 0;
    trace(TRACE_INFO, "dspman:targetLogFind:SDRAM[%x]:Length[%x]\n", uint32_t(physical), length);
    return find_log_record(kernel, length, physical, marker, swapping != 0, parts);
}

} // namespace

int find_log_record(const uint8_t* sdram, uint32_t sdram_length, uint64_t sdram_physical, const char* marker,
                    bool swap, LogParts* parts)
{
    std::memset(parts, 0, sizeof(*parts));
    const size_t marker_size = std::strlen(marker) + 1;
    uint32_t record = 0;
    bool found = false;
    // Only offsets whose whole record lies inside the SDRAM are looked at, so neither the text
    // compare nor the word reads can run past the end.
    for (uint64_t offset = 0; offset + kLogRecordLength <= sdram_length; offset += 64) {
        if (std::memcmp(sdram + offset, marker, marker_size) == 0) {
            record = static_cast<uint32_t>(offset);
            found = true;
            break;
        }
    }
    if (!found)
        return 0;
    const uint8_t* r = sdram + record;
    const uint32_t wrapped = read_word(r + kLogRecordWrapped, swap);
    uint32_t size = read_word(r + kLogRecordSize, swap);
    const uint32_t write_offset = read_word(r + kLogRecordWriteOffset, swap);
    const uint32_t start = read_word(r + kLogRecordBufferStart, swap);
    // The record is written by the DSP and by any process that maps SDRAM: its buffer must lie
    // in SDRAM and its write offset inside the buffer.
    if (start < sdram_physical || start - sdram_physical >= sdram_length)
        return 0;
    const auto start_offset = static_cast<uint32_t>(start - sdram_physical);
    if (size > sdram_length - start_offset)
        size = sdram_length - start_offset;
    if (write_offset > size)
        return 0;
    if (wrapped) {
        parts->older_offset = start_offset + write_offset;
        parts->older_length = size - write_offset;
        parts->older = const_cast<uint8_t*>(sdram) + parts->older_offset;
    }
    parts->newer_offset = start_offset;
    parts->newer_length = write_offset;
    parts->newer = const_cast<uint8_t*>(sdram) + start_offset;
    return 1;
}

int targetLogFind(HalObject* hal, LogParts* parts)
{
    return find_in_board(hal, kTargetLogMarker, parts);
}
int targetLogFind2(HalObject* hal, LogParts* parts)
{
    return find_in_board(hal, kTargetLogMarker2, parts);
}

int hostLogFind(LogParts* parts)
{
    std::memset(parts, 0, sizeof(*parts));
    return 0;
}

} // namespace daq
