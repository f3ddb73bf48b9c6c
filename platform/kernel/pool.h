// Kernel pool with tags and accounting. Non-paged pool may be taken up to dispatch level; paged
// pool only below it (a checked rule). Every block is counted by tag until it is freed, so a test
// can check that a path leaves nothing behind; every allocation is an injection point.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/kernel/nt_types.h"

namespace kernel {

enum POOL_TYPE : uint32_t
{
    NonPagedPool = 0,
    PagedPool = 1,
    NonPagedPoolNx = 512
};

void* ExAllocatePoolWithTag(POOL_TYPE type, size_t size, uint32_t tag);
void ExFreePool(void* block);

struct PoolCounts
{
    uint64_t blocks = 0;
    uint64_t bytes = 0;
};
PoolCounts pool_live();
PoolCounts pool_live(uint32_t tag);
// Frees of a block twice or of an unknown block (each is also logged).
uint64_t pool_bad_frees();

} // namespace kernel
