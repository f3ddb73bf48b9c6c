// The DSP's ends of the two channel mailbox queues in "DSPManChannel": it reads the queue to the
// DSP and writes the queue from the DSP. The DSP keeps its own copy of the two indices it owns,
// so a stray write into shared memory cannot make it read or write outside a queue; the indices
// the host owns are checked before each use.
#pragma once

#include <array>
#include <cstdint>

#include "vboard/firmware/dsp_bus.h"
#include "vboard/firmware/shared_tables.h"

namespace vboard::firmware {

using Packet = std::array<uint8_t, layout::channel::packet_size>;

struct ReceivedPacket
{
    uint32_t sequence = 0;
    uint32_t channel = 0;
    Packet packet{};
};

class ChannelQueues
{
public:
    enum class Take
    {
        packet,
        empty,
        corrupt
    };
    enum class Send
    {
        sent,
        full,
        corrupt
    };

    ChannelQueues(const DspBus& bus, const SharedTables& tables);

    // Takes the oldest packet of the queue to the DSP. `corrupt`: the host's write index is not a
    // queue index; nothing is read.
    Take take(ReceivedPacket* out);
    // Queues a packet to the host with the DSP's 16-bit send counter. `full`: nothing written;
    // `corrupt`: the host's read index is not a queue index, nothing written.
    Send send(uint32_t channel, const Packet& packet);

    bool to_dsp_empty() const;
    // True when one more packet fits in the queue to the host (false also for a corrupt index).
    bool room_to_host() const;
    bool set_to_dsp_flag(uint32_t value) const;
    uint32_t last_bad_index() const { return last_bad_index_; }
    uint16_t next_sequence() const { return sequence_; }

private:
    uint32_t to_header() const { return tables_.channel_block + layout::channel::to_dsp_header(); }
    uint32_t from_header() const
    {
        return tables_.channel_block + layout::channel::from_dsp_header(tables_.mailbox_count);
    }

    const DspBus& bus_;
    const SharedTables& tables_;
    uint32_t read_ = 0;  // to-DSP read index (ours)
    uint32_t write_ = 0; // from-DSP write index (ours)
    uint16_t sequence_ = 0;
    uint32_t last_bad_index_ = 0;
};

} // namespace vboard::firmware
