/*
 * Backs PlainRegisters with a byte vector under one mutex: read gathers width_bytes bytes from
 * offset into a little-endian value, and write stores value's low bytes the same way.
 */
#include "vboard/register_handler.h"

namespace vboard {

RegisterHandler::~RegisterHandler() = default;

PlainRegisters::PlainRegisters(uint32_t size) : bytes_(size, 0) {}

uint32_t PlainRegisters::read(uint32_t offset, unsigned width_bytes)
{
    std::lock_guard lock(mutex_);
    uint32_t value = 0;
    // Bytes past the region's end are skipped, so such reads get zero high bytes and such writes
    // drop them.
    for (unsigned i = 0; i < width_bytes && offset + i < bytes_.size(); ++i)
        value |= uint32_t{bytes_[offset + i]} << (8 * i);
    return value;
}

void PlainRegisters::write(uint32_t offset, uint32_t value, unsigned width_bytes)
{
    std::lock_guard lock(mutex_);
    for (unsigned i = 0; i < width_bytes && offset + i < bytes_.size(); ++i)
        bytes_[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

} // namespace vboard
