// The host's view of memory the board's DSP also writes. Every word goes through std::atomic_ref
// (the DSP firmware runs on its own thread here, and on its own processor on a board); the word
// that ends a message (a command word, an acknowledgement) is stored with release and loaded
// with acquire order, so what was written before it is seen with it.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>

namespace qmb::board {

class WordBlock
{
public:
    WordBlock() = default;
    WordBlock(void* base, uint32_t bytes) : base_(static_cast<uint32_t*>(base)), words_(base ? bytes / 4 : 0)
    {
    }

    bool valid() const { return base_ != nullptr; }
    uint32_t words() const { return words_; }
    uint8_t* bytes() const { return reinterpret_cast<uint8_t*>(base_); }

    // Indices are the layout's constants; an index past the block reads 0 and writes nothing, so a
    // block that was never set up cannot be written through.
    uint32_t load(uint32_t index) const
    {
        if (index >= words_)
            return 0;
        return std::atomic_ref<uint32_t>(base_[index]).load(std::memory_order_acquire);
    }
    void store(uint32_t index, uint32_t value) const
    {
        if (index >= words_)
            return;
        std::atomic_ref<uint32_t>(base_[index]).store(value, std::memory_order_release);
    }
    // Stores `desired` only while the word still holds `expected`.
    bool compare_exchange(uint32_t index, uint32_t expected, uint32_t desired) const
    {
        if (index >= words_)
            return false;
        return std::atomic_ref<uint32_t>(base_[index])
            .compare_exchange_strong(expected, desired, std::memory_order_acq_rel);
    }
    // Byte areas inside the block (the I2C data), a byte at a time: the peer may still be writing
    // into an area whose transfer timed out.
    void copy_in(uint32_t byte_offset, const uint8_t* from, uint32_t count) const
    {
        for (uint32_t i = 0; i < count && byte_offset + i < words_ * 4; ++i)
            std::atomic_ref<uint8_t>(bytes()[byte_offset + i]).store(from[i], std::memory_order_relaxed);
    }
    void copy_out(uint32_t byte_offset, uint8_t* to, uint32_t count) const
    {
        for (uint32_t i = 0; i < count; ++i)
            to[i] = byte_offset + i < words_ * 4
                        ? std::atomic_ref<uint8_t>(bytes()[byte_offset + i]).load(std::memory_order_relaxed)
                        : 0;
    }
    void clear() const
    {
        for (uint32_t i = 0; i < words_; ++i)
            store(i, 0);
    }

private:
    uint32_t* base_ = nullptr;
    uint32_t words_ = 0;
};

// The DSP's register window: a register may have behaviour (the hardware semaphore), so it is
// reached through an accessor, never a raw pointer.
class DspRegisters
{
public:
    virtual ~DspRegisters() = default;
    virtual uint32_t read(uint32_t offset) = 0;
    virtual void write(uint32_t offset, uint32_t value) = 0;
};

// What the mailbox talks through: SharedMem, the command block and the clock block (both in the
// DSP's SDRAM, at the addresses the DSP published) and the register window.
struct DspMemory
{
    WordBlock shared;
    WordBlock command;
    WordBlock clock;
    DspRegisters* registers = nullptr;
};

} // namespace qmb::board
