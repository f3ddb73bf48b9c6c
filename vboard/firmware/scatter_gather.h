// Bus-master transfers through a host scatter-gather buffer: the record "5\<name>" in the shared
// memory lists the buffer's size and its runs in buffer order, each addressed as the DSP reaches
// host memory (behind a DEC 21554, through the bridge's window, like every host area). The record is
// host memory every process can write, so its count is held to the record block and every run to
// 32-bit addresses; a range the runs do not cover is refused before anything moves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "vboard/firmware/dsp_bus.h"
#include "vboard/firmware/shared_tables.h"

namespace vboard::firmware {

enum class TransferResult
{
    ok,
    not_running,
    no_record,
    bad_record,
    out_of_range,
    bus_error
};

// Calls move(DSP address, offset into the caller's data, length) for each piece of
// [offset, offset + length) of buffer `name`, in buffer order.
TransferResult sg_transfer(const DspBus& bus, const SharedTables& tables, std::string_view name,
                           uint32_t offset, size_t length,
                           const std::function<bool(uint32_t da, size_t at, size_t n)>& move);

} // namespace vboard::firmware
