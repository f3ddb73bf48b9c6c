#include "vboard/boardfw/packet_ring_writer.h"

#include "vboard/boardfw/board_layout.h"

namespace vboard::boardfw {

namespace enc = layout::enc;
namespace cb = layout::cb;

void PacketRingWriter::reset()
{
    produced_ = 0;
    outstanding_.clear();
    head_ = 0;
}

void PacketRingWriter::reclaim(uint32_t consumed)
{
    // The host's count, taken modulo 2^32 like the produced count; a count that claims more than
    // was produced frees only what is outstanding.
    const uint32_t waiting = produced_ - consumed;
    while (outstanding_.size() > waiting)
        outstanding_.pop_front();
    if (outstanding_.empty())
        head_ = 0;
}

std::optional<uint32_t> PacketRingWriter::place(uint32_t length, uint32_t size) const
{
    if (outstanding_.empty())
        return length <= size ? std::optional<uint32_t>(0) : std::nullopt;
    const uint32_t tail = outstanding_.front().offset;
    if (head_ > tail) {
        // Free: from the head to the end, then from the start up to the oldest packet.
        if (uint64_t(head_) + length <= size)
            return head_;
        if (length <= tail)
            return 0;
        return std::nullopt;
    }
    // Wrapped: free only from the head up to the oldest packet (none when they meet).
    if (uint64_t(head_) + length <= tail)
        return head_;
    return std::nullopt;
}

RingPut PacketRingWriter::put(const SharedWords& enc_sm, const SharedWords& command_block,
                              const firmware::DspBus& bus, std::span<const uint8_t> packet,
                              const RingEntry& entry)
{
    reclaim(command_block.get(cb::consumed_packets));
    const uint32_t base = command_block.get(cb::enc_dma_address);
    const uint32_t size = command_block.get(cb::enc_dma_size);
    if (size == 0 || packet.size() > size)
        return RingPut::no_buffer;
    if (outstanding_.size() >= enc::entries)
        return RingPut::ring_full;
    const auto offset = place(uint32_t(packet.size()), size);
    if (!offset)
        return RingPut::buffer_full;
    const uint32_t address = base + *offset; // as the host knows the buffer
    if (!bus.write_block(address + bus.map().system_base, packet.data(), packet.size()))
        return RingPut::no_buffer;

    const uint32_t i = produced_ % enc::entries;
    enc_sm.set(enc::descriptor_byte / 4 + i, entry.descriptor);
    enc_sm.set(enc::address_byte / 4 + i, address);
    enc_sm.set(enc::time_byte / 4 + i, entry.ticks);
    // The 16-bit and 8-bit fields share words with their neighbours; only the DSP writes them.
    const uint32_t date_word = enc::date_byte / 4 + i / 2;
    const uint32_t date_shift = 16 * (i % 2);
    enc_sm.set(date_word, (enc_sm.get(date_word) & ~(0xFFFFu << date_shift)) | uint32_t(entry.date)
                                                                                   << date_shift);
    const uint32_t chip_word = enc::chip_byte / 4 + i / 4;
    const uint32_t chip_shift = 8 * (i % 4);
    enc_sm.set(chip_word, (enc_sm.get(chip_word) & ~(0xFFu << chip_shift)) | uint32_t(entry.chip)
                                                                                 << chip_shift);

    outstanding_.push_back({*offset, uint32_t(packet.size())});
    head_ = *offset + uint32_t(packet.size());
    ++produced_;
    enc_sm.set(enc::produced_byte / 4, produced_);
    return RingPut::ok;
}

} // namespace vboard::boardfw
