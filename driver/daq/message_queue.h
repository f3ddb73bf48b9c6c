// A ring of fixed-size entries under a spin lock, allocated whole at creation so that inserting
// (from the deferred call) never allocates. Holds capacity - 1 entries.
#pragma once

#include <cstdint>

#include "driver/daq/os_layer.h"

namespace daq {

inline constexpr uint32_t kQueueCapacity = 0x800;

struct Queue
{
    uint32_t Read;
    uint32_t Write;
    uint32_t Capacity;
    uint32_t EntrySize;
    uint32_t Unused;
    uint8_t* Storage;
    CriticalSection* Lock;
};

// Results: 1 success, 0 failure.
int queueCreate(uint32_t entry_size, uint32_t unused, Queue** queue);
int queueDestroy(Queue* queue);
int queueInsert(Queue* queue, const void* entry);
int queueRetrieve(Queue* queue, void* entry);

} // namespace daq
