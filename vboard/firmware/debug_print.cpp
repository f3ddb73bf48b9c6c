#include "vboard/firmware/debug_print.h"

#include <algorithm>
#include <cstring>

#include "vboard/firmware/firmware_layout.h"

namespace vboard::firmware {

using namespace layout;

namespace {
// Room between the record and its buffer, so the buffer starts on a boundary of its own.
constexpr uint32_t record_span = 0x80;
static_assert(debug_record::size <= record_span);
} // namespace

DebugPrint::DebugPrint(const DspBus& bus, uint32_t record_offset, uint32_t buffer_size, int variant)
    : bus_(bus), record_(record_offset & ~(debug_record::alignment - 1)), variant_(variant == 2 ? 2 : 1)
{
    const uint32_t sdram = bus_.map().sdram_size;
    buffer_ = record_ + record_span;
    size_ = (uint64_t(buffer_) < sdram) ? std::min(buffer_size, sdram - buffer_) : 0;
}

bool DebugPrint::publish()
{
    published_ = false;
    if (size_ == 0)
        return false;
    uint8_t marker[debug_record::marker_bytes] = {};
    const char* text = variant_ == 2 ? debug_record::marker_second : debug_record::marker_first;
    std::memcpy(marker, text, std::strlen(text));
    const uint32_t base = bus_.sdram_address(record_);
    write_ = 0;
    wrapped_ = false;
    // The words first and the marker last: a host that finds the marker finds a whole record.
    bool ok = bus_.store(base + debug_record::wrapped, 0) && bus_.store(base + 0x44, 0) &&
              bus_.store(base + debug_record::buffer_size, size_) &&
              bus_.store(base + debug_record::write_offset, 0) &&
              bus_.store(base + debug_record::buffer_start, bus_.sdram_address(buffer_));
    ok = ok && bus_.write_block(base + debug_record::marker, marker, sizeof marker);
    published_ = ok;
    return ok;
}

void DebugPrint::print(std::string_view text)
{
    if (!published_ || text.empty())
        return;
    // Only the last size_ bytes of a longer text can survive in the ring.
    if (text.size() > size_)
        text.remove_prefix(text.size() - size_);
    const uint32_t start = bus_.sdram_address(buffer_);
    size_t done = 0;
    while (done < text.size()) {
        const uint32_t chunk = uint32_t(std::min<size_t>(text.size() - done, size_ - write_));
        bus_.write_block(start + write_, reinterpret_cast<const uint8_t*>(text.data()) + done, chunk);
        done += chunk;
        write_ += chunk;
        if (write_ == size_) {
            write_ = 0;
            wrapped_ = true;
        }
    }
    const uint32_t base = bus_.sdram_address(record_);
    bus_.store(base + debug_record::write_offset, write_);
    if (wrapped_)
        bus_.store(base + debug_record::wrapped, 1);
}

} // namespace vboard::firmware
