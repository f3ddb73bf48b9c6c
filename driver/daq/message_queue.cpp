/*
 * A fixed ring of entries: queueCreate allocates all kQueueCapacity zeroed entries up front,
 * queueInsert copies an entry in at Write, and queueRetrieve copies the oldest out at Read, each
 * under the queue's lock. One slot always stays empty, so Read == Write means empty and Write + 1
 * == Read means full, which leaves 2047 usable entries of 2048.
 */
#include "driver/daq/message_queue.h"

#include <cstring>

namespace daq {

int queueCreate(uint32_t entry_size, uint32_t unused, Queue** out)
{
    *out = nullptr;
    // A zero entry size is refused, since every insert and retrieve copies EntrySize bytes.
    if (entry_size == 0)
        return 0;
    auto* q = static_cast<Queue*>(memAllocate(sizeof(Queue)));
    if (!q)
        return 0;
    q->Storage = static_cast<uint8_t*>(memAllocate(size_t(kQueueCapacity) * entry_size));
    // memFree ignores null, so a failed Storage allocation and a failed lock share this cleanup.
    if (!q->Storage || !critsectCreate(&q->Lock)) {
        memFree(q->Storage);
        memFree(q);
        return 0;
    }
    std::memset(q->Storage, 0, size_t(kQueueCapacity) * entry_size);
    q->Capacity = kQueueCapacity;
    q->EntrySize = entry_size;
    // Stored only; no queue operation reads it.
    q->Unused = unused;
    *out = q;
    return 1;
}

int queueDestroy(Queue* q)
{
    if (!q)
        return 1;
    critsectDestroy(q->Lock);
    memFree(q->Storage);
    memFree(q);
    return 1;
}

int queueInsert(Queue* q, const void* entry)
{
    uint8_t irql = 0;
    critsectEnter(q->Lock, &irql);
    // With Capacity 2048 and Write 2047, next wraps to 0; if Read is 0 the ring is full and the
    // entry is refused.
    const uint32_t next = (q->Write + 1) % q->Capacity;
    if (next == q->Read) {
        critsectLeave(q->Lock, irql);
        return 0;
    }
    // The index is widened before multiplying so a large entry size cannot overflow the 32-bit
    // offset.
    std::memcpy(q->Storage + size_t(q->Write) * q->EntrySize, entry, q->EntrySize);
    q->Write = next;
    critsectLeave(q->Lock, irql);
    return 1;
}

int queueRetrieve(Queue* q, void* entry)
{
    uint8_t irql = 0;
    critsectEnter(q->Lock, &irql);
    if (q->Read == q->Write) {
        critsectLeave(q->Lock, irql);
        return 0;
    }
    std::memcpy(entry, q->Storage + size_t(q->Read) * q->EntrySize, q->EntrySize);
    // The slot's bytes are left in place; moving Read alone frees it for the writer.
    q->Read = (q->Read + 1) % q->Capacity;
    critsectLeave(q->Lock, irql);
    return 1;
}

} // namespace daq
