/*
 * Keeps the bridge's 256 register bytes under one mutex. Reads build little-endian values from
 * those bytes. Writes store the bytes, log the write, and watch the control word for a falling
 * edge of the local reset bit. The reset callback is called only after the lock is released.
 */
#include "vboard/boardfw/plx_bridge.h"

namespace vboard::boardfw {

uint32_t PlxBridge::read(uint32_t offset, unsigned width_bytes)
{
    std::lock_guard lock(mutex_);
    uint32_t v = 0;
    // Bytes past the register block add nothing, so a wide read at the end returns just the bytes
    // that exist.
    for (unsigned i = 0; i < width_bytes && offset + i < plx::size; ++i)
        v |= uint32_t(bytes_[offset + i]) << (8 * i);
    return v;
}

void PlxBridge::write(uint32_t offset, uint32_t value, unsigned width_bytes)
{
    bool pulse = false;
    {
        std::lock_guard lock(mutex_);
        uint32_t old = 0;
        // The control word is read before the store, so the edge test compares the old bit with
        // the new value.
        for (unsigned i = 0; i < 4 && plx::control + i < plx::size; ++i)
            old |= uint32_t(bytes_[plx::control + i]) << (8 * i);
        for (unsigned i = 0; i < width_bytes && offset + i < plx::size; ++i)
            bytes_[offset + i] = uint8_t(value >> (8 * i));
        writes_.push({offset, value, width_bytes});
        if (offset == plx::control && width_bytes == 4) {
            // The reset acts on the falling edge of bit 30: the chips stay in reset while it is set.
            pulse = (old & plx::local_reset) && !(value & plx::local_reset);
            if (pulse)
                ++resets_;
        }
    }
    // Called outside the lock, so the callback can reach the bridge again without blocking on its
    // own mutex.
    if (pulse && local_reset_)
        local_reset_();
}

uint64_t PlxBridge::local_resets() const
{
    std::lock_guard lock(mutex_);
    return resets_;
}

} // namespace vboard::boardfw
