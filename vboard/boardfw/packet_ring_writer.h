// The DSP's side of the encoder packet ring: packets go into the data buffer EncDMA, allocated
// circularly, and each gets an entry of the 1024 in EncSM (descriptor, address, time, DateCode,
// chip); the produced count moves last, so the host never sees an entry before its fields. Space
// and entries come back as the host counts packets consumed (command block word 29): the writer
// never has more than 1024 packets outstanding and never writes over bytes the host has not
// consumed; a packet that finds no room is dropped and counted, as a full board drops pictures.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>

#include "vboard/boardfw/shared_words.h"

namespace vboard::boardfw {

struct RingEntry
{
    uint32_t descriptor = 0; // type, channel nibble, motion bit, length / 32
    uint32_t ticks = 0;      // 900 Hz since midnight UTC
    uint16_t date = 0;
    uint8_t chip = 0;
};

enum class RingPut
{
    ok,
    ring_full,   // 1024 packets outstanding
    buffer_full, // no room in EncDMA before unconsumed bytes
    no_buffer,   // the host has published no data buffer (or the packet is larger than it)
    run_ended,   // the DSP run the packet was made for has ended: nothing was written
};

class PacketRingWriter
{
public:
    // enc_sm: the EncSM block; command_block: for the host's consumed count and EncDMA's address
    // (as the host's physical address) and size; bus: the DSP's view of memory.
    RingPut put(const SharedWords& enc_sm, const SharedWords& command_block, const firmware::DspBus& bus,
                std::span<const uint8_t> packet, const RingEntry& entry);
    // A DSP start: nothing is outstanding and the produced count starts at 0 (the host zeroed EncSM).
    void reset();

    uint32_t produced() const { return produced_; }
    size_t outstanding() const { return outstanding_.size(); }

private:
    struct Placed
    {
        uint32_t offset;
        uint32_t length;
    };
    void reclaim(uint32_t consumed);
    std::optional<uint32_t> place(uint32_t length, uint32_t size) const;

    uint32_t produced_ = 0;
    std::deque<Placed> outstanding_; // oldest first
    uint32_t head_ = 0;              // where the next packet would go
};

} // namespace vboard::boardfw
