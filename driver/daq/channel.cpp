/*
 * Moves fixed 24-byte packets between host and DSP through two ring queues in one shared block.
 * channelSend writes an entry into the to-DSP ring and raises the manager's interrupt, while
 * chnlVIntrHandler drains the from-DSP ring and calls the handler of the channel each packet
 * names. An entry is a sequence word, a channel number and the packet, and each queue header holds
 * a read index, a write index and a flag word. Indices the DSP owns are range-checked on every
 * use, and a bad one resets its queue. A per-channel Busy count kept under the manager's lock lets
 * channelDestroy wait out a running handler.
 */
#include "driver/daq/channel.h"

#include <cstring>

#include "driver/daq/object_manager.h"
#include "driver/daq/shared_word.h"
#include "driver/daq/trace.h"

namespace daq {
namespace {

constexpr uint32_t kManagerTag = fourcc("CHNM");
constexpr uint32_t kChannelTag = fourcc("CHNL");

uint32_t word_of(const uint8_t* packet)
{
    uint32_t w = 0;
    std::memcpy(&w, packet, 4);
    return w;
}

void copy_from_shared(uint8_t* to, const uint8_t* from)
{
    for (uint32_t i = 0; i < kPacketSize; i += 4) {
        // Word-by-word atomic loads read each 4-byte word whole while the other side may write the
        // same memory; kPacketSize is a multiple of 4, so no tail is left.
        const uint32_t w =
            std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(from) + i)).load();
        std::memcpy(to + i, &w, 4);
    }
}

void copy_to_shared(uint8_t* to, const uint8_t* from)
{
    for (uint32_t i = 0; i < kPacketSize; i += 4) {
        uint32_t w = 0;
        std::memcpy(&w, from + i, 4);
        std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(to + i)).store(w);
    }
}

void reset_queue(ChannelManager* m, uint32_t header, const char* which, uint32_t bad)
{
    trace(TRACE_FAIL, "dspman:channel:%s:Index[%x] OUT OF RANGE:QUEUE RESET\n", which, bad);
    // Only the read and write words are zeroed, not the flag at offset 8; the caller must also
    // zero its host copy of the index.
    put_shared(m->Hal, m->Block + header, 0, 0);
    put_shared(m->Hal, m->Block + header, 4, 0);
    ++m->Resets;
}

} // namespace

uint64_t channelManagerGetSize(uint32_t mailboxes, uint32_t packet_size)
{
    // Two 12-byte headers plus two rings of entries, each 8 bytes of sequence and number plus the
    // packet: for 64 mailboxes, 2 x 64 x 32 + 24 = 4120 bytes.
    return 2 * uint64_t(mailboxes) * (uint64_t(packet_size) + 8) + 24;
}

DSPMAN_STATUS channelManagerCreate(uint32_t count, uint32_t mailboxes, uint32_t packet_size, uint8_t* block,
                                   HalObject* hal, VIntrManager* vintrs, NameSpaceManager* name_space,
                                   ChannelManager** out)
{
    *out = nullptr;
    // One slot of a ring always stays empty to tell full from empty, so fewer than two mailboxes
    // could never hold a packet.
    if (packet_size != kPacketSize || mailboxes < 2)
        return statusObjectAllocFail;
    return served_manager_make(
        "channelManagerCreate", kManagerTag, count, vintrs, 0, chnlVIntrHandler,
        [&](ChannelManager* m) {
            m->MailboxCount = mailboxes;
            m->Block = block;
            m->Hal = hal;
            m->NameSpace = name_space;
        },
        out);
}

DSPMAN_STATUS channelManagerDestroy(ChannelManager* m)
{
    return served_manager_destroy<Channel>(m, kManagerTag, "channelManagerDestroy", channelDestroy);
}

DSPMAN_STATUS channelManagerReset(ChannelManager* m)
{
    if (!validated(m, kManagerTag, "channelManagerReset"))
        return statusInvalidHandle;
    manager_locked(m, [m] {
        for (uint32_t header : {channel_to_dsp_header(), channel_from_dsp_header(m->MailboxCount)})
            for (uint32_t w = 0; w < 3; ++w)
                put_shared(m->Hal, m->Block + header, 4 * w, 0);
        m->SendCounter = 0;
        m->ToWrite = m->FromRead = 0;
    });
    return statusSuccess;
}

DSPMAN_STATUS channelCreate(ChannelManager* m, const char* name, ChannelHandlerFn handler, void* context,
                            Channel** out)
{
    *out = nullptr;
    if (!validated(m, kManagerTag, "channelCreate"))
        return statusInvalidHandle;
    if (!handler) {
        trace(TRACE_FAIL, "dspman:channelCreate:(!Handler):FAIL\n");
        return statusInvalidHandle;
    }
    auto* c = static_cast<Channel*>(objectAllocate(sizeof(Channel), kChannelTag));
    if (!c) {
        trace(TRACE_FAIL, "dspman:channelCreate:objectAllocate:FAIL\n");
        return statusObjectAllocFail;
    }
    uint32_t number = 0;
    // Reserved first and published once the channel can take packets.
    DSPMAN_STATUS status = namespaceCreate(m->NameSpace, kNameTypeChannel, name, &number, &c->Name, false);
    if (status != statusSuccess) {
        objectFree(c);
        return status;
    }
    c->Manager = m;
    c->Number = number;
    c->Handler = handler;
    c->Context = context;
    // If the channel cannot be listed under its number, the reserved name is removed before the
    // object is freed, so nothing of the channel remains.
    if (!manager_list_insert(m, c, number)) {
        namespaceDestroy(c->Name);
        objectFree(c);
        return statusObjectInsertFail;
    }
    namespacePublish(c->Name);
    *out = c;
    return statusSuccess;
}

DSPMAN_STATUS channelDestroy(Channel* c)
{
    if (!validated(c, kChannelTag, "channelDestroy"))
        return statusInvalidHandle;
    ChannelManager* m = c->Manager;
    // The name goes first, then the list entry so no later deferred call can find the channel, and
    // only then the wait and the free.
    namespaceDestroy(c->Name);
    c->Name = nullptr;
    manager_list_delete(m, c, c->Number);
    // A deferred call that took the channel before it left the list may still be in its handler.
    manager_wait_unused(m, c->Busy);
    objectFree(c);
    return statusSuccess;
}

DSPMAN_STATUS channelSend(Channel* c, const uint8_t* packet)
{
    if (!validated(c, kChannelTag, "channelSend"))
        return statusInvalidHandle;
    ChannelManager* m = c->Manager;
    const uint32_t mailboxes = m->MailboxCount;
    uint8_t* header = m->Block + channel_to_dsp_header();
    uint8_t irql = 0;
    critsectEnter(m->Lock, &irql);
    uint32_t read = get_shared(m->Hal, header, 0);
    // The DSP's read index is not trusted: past the ring it resets the to-DSP queue and the send
    // goes on into the now empty queue.
    if (read >= mailboxes) {
        reset_queue(m, channel_to_dsp_header(), "channelSend", read);
        m->ToWrite = 0;
        read = 0;
    }
    // The write index comes from the host copy, so an overwritten shared write word is ignored and
    // then replaced.
    const uint32_t write = m->ToWrite;
    const uint32_t next = (write + 1) % mailboxes;
    // Full when advancing would meet the read index: with 64 mailboxes and read at 0, writes to
    // slots 0..62 succeed and the 64th packet is refused.
    if (next == read) {
        trace(TRACE_FAIL, "dspman:channelSend:FAIL\n");
        critsectLeave(m->Lock, irql);
        return statusChannelMailboxFullError;
    }
    uint8_t* entry = m->Block + channel_to_dsp_entry(write);
    // A 16-bit counter, so the sequence goes from 65535 back to 0.
    const uint32_t sequence = m->SendCounter++;
    put_shared(m->Hal, entry, 0, sequence);
    put_shared(m->Hal, entry, 4, c->Number);
    copy_to_shared(entry + 8, packet);
    trace(TRACE_CHANNEL, "channel:Send:Packet:ID[%x]:SQ[%x]:DT[%x]:WR[%x]:RD[%x]\n", c->Number, sequence,
          word_of(packet), next, read);
    // The entry is complete before the write index moves, so the DSP never sees an index that
    // covers a half-written entry.
    m->ToWrite = next;
    put_shared(m->Hal, header, 4, next);
    put_shared(m->Hal, header, 8, 1);
    vintrGenerateInterrupt(m->Interrupt);
    critsectLeave(m->Lock, irql);
    return statusSuccess;
}

void chnlVIntrHandler(void* context)
{
    auto* m = static_cast<ChannelManager*>(context);
    if (!validated(m, kManagerTag, "chnlVIntrHandler"))
        return;
    const uint32_t mailboxes = m->MailboxCount;
    const uint32_t from = channel_from_dsp_header(mailboxes);
    // One pass takes at most a queue's worth: the DSP raises another interrupt for later packets.
    for (uint32_t taken = 0; taken < mailboxes; ++taken) {
        uint8_t irql = 0;
        critsectEnter(m->Lock, &irql);
        const uint32_t write = get_shared(m->Hal, m->Block + from, 4);
        // A DSP write index past the ring resets the queue and ends the pass, so no entry outside
        // the block is read and the loop does not spin.
        if (write >= mailboxes) {
            reset_queue(m, from, "chnlVIntrHandler", write);
            m->FromRead = 0;
            critsectLeave(m->Lock, irql);
            break;
        }
        const uint32_t read = m->FromRead;
        if (read == write) {
            critsectLeave(m->Lock, irql);
            break;
        }
        const uint8_t* entry = m->Block + channel_from_dsp_entry(mailboxes, read);
        const uint32_t sequence = get_shared(m->Hal, entry, 0);
        const uint32_t number = get_shared(m->Hal, entry, 4);
        uint8_t packet[kPacketSize];
        // The packet is copied out and the read index published before the handler runs, so the
        // DSP may reuse the slot while the handler works on the local copy.
        copy_from_shared(packet, entry + 8);
        trace(TRACE_CHANNEL, "channel:Recv:Packet:ID[%x]:SQ[%x]:DT[%x]:WR[%x]:RD[%x]\n", number, sequence,
              word_of(packet), write, read);
        m->FromRead = (read + 1) % mailboxes;
        put_shared(m->Hal, m->Block + from, 0, m->FromRead);
        auto* c = static_cast<Channel*>(objectlistGetObject(&m->List, number));
        // Raised while the lock is still held; channelDestroy waits for it to fall back to zero
        // before freeing the channel.
        if (c)
            ++c->Busy;
        critsectLeave(m->Lock, irql);
        if (!c) {
            ++m->Dropped;
            trace(TRACE_FAIL, "dspman:chnlVIntrHandler:Invalid Channel[%x]:FAIL\n", number);
            continue;
        }
        // Called without the lock, so a handler can call channelSend, which takes the same lock.
        c->Handler(number, packet, c->Context);
        critsectEnter(m->Lock, &irql);
        --c->Busy;
        critsectLeave(m->Lock, irql);
    }

    uint8_t irql = 0;
    critsectEnter(m->Lock, &irql);
    uint8_t* to = m->Block + channel_to_dsp_header();
    const uint32_t flag = get_shared(m->Hal, to, 8);
    const uint32_t to_read = get_shared(m->Hal, to, 0);
    // Flag 2 with packets the DSP has not yet read becomes 1 and is signalled, flag 1 becomes 2
    // and is signalled, and any other value is left alone with no interrupt.
    if (flag == 2 && to_read != m->ToWrite) {
        put_shared(m->Hal, to, 8, 1);
        vintrGenerateInterrupt(m->Interrupt);
    } else if (flag == 1) {
        put_shared(m->Hal, to, 8, 2);
        vintrGenerateInterrupt(m->Interrupt);
    }
    critsectLeave(m->Lock, irql);
}

} // namespace daq
