/*
 * Backs each pool block with malloc and records it in one process-wide book under a mutex.
 * Allocation checks the IRQL rule for its pool type, may fail at an injection point, fills the
 * block and adds its size to the per-tag and total counts. ExFreePool subtracts the same numbers
 * and releases the memory, so the query functions report exactly what is still outstanding.
 */
#include "platform/kernel/pool.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>

#include "platform/kernel/fault_injection.h"
#include "platform/kernel/irql.h"

namespace kernel {
namespace {

struct BlockInfo
{
    uint32_t tag;
    size_t size;
    POOL_TYPE type;
};

struct PoolBook
{
    std::mutex mutex;
    std::unordered_map<void*, BlockInfo> blocks;
    std::map<uint32_t, PoolCounts> by_tag;
    PoolCounts total;
    uint64_t bad_frees = 0;
};

PoolBook& book()
{
    // Allocated once and never destroyed, so frees and queries made during static destruction
    // still find it.
    static PoolBook& instance = *new PoolBook;
    return instance;
}

} // namespace

void* ExAllocatePoolWithTag(POOL_TYPE type, size_t size, uint32_t tag)
{
    if (type == PagedPool)
        check_irql_at_most(APC_LEVEL, "ExAllocatePoolWithTag(PagedPool)");
    else
        check_irql_at_most(DISPATCH_LEVEL, "ExAllocatePoolWithTag");
    if (fault::point("ExAllocatePoolWithTag"))
        return nullptr;
    // Pool memory is not zeroed on a real system; fill it so that a reader of uninitialised pool
    // sees garbage rather than a lucky zero.
    void* block = std::malloc(size ? size : 1);
    if (!block)
        return nullptr;
    // Only the requested bytes are filled. A zero-size request gets one byte from malloc, so every
    // live block has its own non-null address to key the map.
    std::memset(block, 0xA5, size);
    PoolBook& b = book();
    std::lock_guard<std::mutex> lock(b.mutex);
    b.blocks[block] = BlockInfo{tag, size, type};
    auto& t = b.by_tag[tag];
    t.blocks++;
    t.bytes += size;
    b.total.blocks++;
    b.total.bytes += size;
    return block;
}

void ExFreePool(void* block)
{
    check_irql_at_most(DISPATCH_LEVEL, "ExFreePool");
    PoolBook& b = book();
    {
        std::lock_guard<std::mutex> lock(b.mutex);
        auto it = b.blocks.find(block);
        // An address the map does not hold is counted and logged, and is never passed to free.
        if (it == b.blocks.end()) {
            b.bad_frees++;
            std::fprintf(stderr, "kernel: ExFreePool of a block that is not in the pool (%p)\n", block);
            return;
        }
        auto& t = b.by_tag[it->second.tag];
        t.blocks--;
        t.bytes -= it->second.size;
        b.total.blocks--;
        b.total.bytes -= it->second.size;
        b.blocks.erase(it);
    }
    std::free(block);
}

PoolCounts pool_live()
{
    std::lock_guard<std::mutex> lock(book().mutex);
    return book().total;
}

PoolCounts pool_live(uint32_t tag)
{
    std::lock_guard<std::mutex> lock(book().mutex);
    auto it = book().by_tag.find(tag);
    return it == book().by_tag.end() ? PoolCounts{} : it->second;
}

uint64_t pool_bad_frees()
{
    std::lock_guard<std::mutex> lock(book().mutex);
    return book().bad_frees;
}

} // namespace kernel
