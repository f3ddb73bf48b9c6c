/*
 * Moves packets between the DSP and the host through two ring queues in shared memory, reached
 * only through DspBus loads and stores. take reads the to-DSP ring from read_ up to the host's
 * write index. send fills the from-DSP ring at write_, stopping one slot short of the host's read
 * index. Each call publishes the DSP's index from its member copy, and checks each host index
 * against mailbox_count before using it.
 */
#include "vboard/firmware/channel_queues.h"

#include <cstring>

namespace vboard::firmware {

using namespace layout;

ChannelQueues::ChannelQueues(const DspBus& bus, const SharedTables& tables) : bus_(bus), tables_(tables)
{
    // The driver clears both headers before it starts the DSP; a firmware that boots late picks
    // up where the host left the indices it owns, when they are sane.
    const uint32_t m = tables_.mailbox_count;
    // If the load fails or the value is out of range, that index starts at 0.
    const uint32_t r = bus_.load(to_header() + channel::read_index).value_or(0);
    const uint32_t w = bus_.load(from_header() + channel::write_index).value_or(0);
    read_ = r < m ? r : 0;
    write_ = w < m ? w : 0;
}

ChannelQueues::Take ChannelQueues::take(ReceivedPacket* out)
{
    const uint32_t m = tables_.mailbox_count;
    const auto host_write = bus_.load(to_header() + channel::write_index);
    if (!host_write || *host_write >= m) {
        // ~0u records a load that failed, as opposed to a bad value.
        last_bad_index_ = host_write.value_or(~0u);
        return Take::corrupt;
    }
    if (*host_write == read_) {
        // read_ is rewritten even when the queue is empty, so a header that was overwritten gets
        // the DSP's value back.
        bus_.store(to_header() + channel::read_index, read_);
        return Take::empty;
    }
    const uint32_t entry = tables_.channel_block + channel::to_dsp_entries() + read_ * channel::entry_size;
    out->sequence = bus_.load(entry + channel::entry_sequence).value_or(0);
    // If a load fails, the sequence and packet words become 0 and the channel becomes ~0u.
    out->channel = bus_.load(entry + channel::entry_channel).value_or(~0u);
    for (uint32_t i = 0; i < channel::packet_size; i += 4) {
        const uint32_t raw = bus_.load_raw(entry + channel::entry_packet + i).value_or(0);
        std::memcpy(out->packet.data() + i, &raw, 4);
    }
    read_ = (read_ + 1) % m;
    bus_.store(to_header() + channel::read_index, read_);
    return Take::packet;
}

ChannelQueues::Send ChannelQueues::send(uint32_t channel_number, const Packet& packet)
{
    const uint32_t m = tables_.mailbox_count;
    const auto host_read = bus_.load(from_header() + channel::read_index);
    if (!host_read || *host_read >= m) {
        last_bad_index_ = host_read.value_or(~0u);
        return Send::corrupt;
    }
    const uint32_t next = (write_ + 1) % m;
    // One slot always stays empty so that a full queue differs from an empty one. For example,
    // with 64 mailboxes, write_ 63 and a host read index of 0, next is 0 and nothing is written;
    // at most 63 packets wait.
    if (next == *host_read)
        return Send::full;
    const uint32_t entry =
        tables_.channel_block + channel::from_dsp_entries(m) + write_ * channel::entry_size;
    bus_.store(entry + channel::entry_sequence, sequence_);
    bus_.store(entry + channel::entry_channel, channel_number);
    for (uint32_t i = 0; i < channel::packet_size; i += 4) {
        uint32_t raw;
        std::memcpy(&raw, packet.data() + i, 4);
        bus_.store_raw(entry + channel::entry_packet + i, raw);
    }
    ++sequence_; // 16 bits: wraps after 65535
    write_ = next;
    // The index goes last: the host takes the entry as soon as it sees it.
    bus_.store(from_header() + channel::write_index, write_);
    return Send::sent;
}

bool ChannelQueues::room_to_host() const
{
    const auto host_read = bus_.load(from_header() + channel::read_index);
    // This is the same test that send makes, without writing anything.
    return host_read && *host_read < tables_.mailbox_count &&
           (write_ + 1) % tables_.mailbox_count != *host_read;
}

bool ChannelQueues::to_dsp_empty() const
{
    // A failed load counts as empty.
    return bus_.load(to_header() + channel::write_index).value_or(read_) == read_;
}

bool ChannelQueues::set_to_dsp_flag(uint32_t value) const
{
    return bus_.store(to_header() + channel::flag, value);
}

} // namespace vboard::firmware
