/*
 * Acquire carves from the newest in-use block that still has room, else reuses the last spare or
 * allocates; release finds a chunk's block by address range and, once its live count reaches zero,
 * keeps the block as a spare or frees it. Every operation holds lock_ throughout.
 */
#include "sdk/stream/block_pool.h"

#include <new>

namespace qmb::stream {

namespace {

void free_block(uint8_t* block)
{
    ::operator delete[](block, std::nothrow);
}

} // namespace

BlockPool::BlockPool(core::DebugLog& log, Allocate allocate) : log_(log), allocate_(std::move(allocate))
{
    // An empty allocator is replaced by nothrow new, so running out of memory gives a null chunk
    // rather than an exception.
    if (!allocate_)
        allocate_ = [] { return static_cast<uint8_t*>(::operator new[](kPoolBlockSize, std::nothrow)); };
}

BlockPool::~BlockPool()
{
    std::lock_guard lock(lock_);
    for (const Block& b : in_use_) {
        log_.line(core::kLevelError, "~pool freeing block[%p] chunks[%u]", static_cast<void*>(b.address),
                  b.live);
        free_block(b.address);
    }
    for (uint8_t* b : spare_)
        free_block(b);
}

uint8_t* BlockPool::acquire(uint32_t size)
{
    if (size == 0 || size > kPoolBlockSize) {
        log_.line(core::kLevelError, "acquire invalid size %u", size);
        return nullptr;
    }
    std::lock_guard lock(lock_);
    // Searches newest to oldest; released bytes inside a block are not reused until every chunk in
    // it is gone, because carved only grows.
    for (auto it = in_use_.rbegin(); it != in_use_.rend(); ++it) {
        if (it->carved + size <= kPoolBlockSize) {
            uint8_t* chunk = it->address + it->carved;
            it->carved += size;
            ++it->live;
            return chunk;
        }
    }
    uint8_t* block = nullptr;
    if (!spare_.empty()) {
        block = spare_.back();
        spare_.pop_back();
    } else {
        log_.line(core::kLevelInfo, "allocation blocks[%u]\n", static_cast<unsigned>(in_use_.size()));
        block = allocate_();
        if (block == nullptr)
            return nullptr;
    }
    // A fresh or spare block starts with this chunk at offset 0, carved equal to size and one live
    // chunk.
    in_use_.push_back({block, size, 1});
    return block;
}

void BlockPool::release(const uint8_t* chunk)
{
    if (chunk == nullptr)
        return;
    std::lock_guard lock(lock_);
    for (auto it = in_use_.begin(); it != in_use_.end(); ++it) {
        // Compared as addresses: a chunk of another allocation must not be taken for one of ours.
        const auto at = reinterpret_cast<uintptr_t>(chunk);
        const auto start = reinterpret_cast<uintptr_t>(it->address);
        // Only [start, start + carved) belongs to a block, so full + kPoolBlockSize, one past a
        // full block, is ignored.
        if (at < start || at - start >= it->carved)
            continue;
        if (--it->live != 0)
            return;
        uint8_t* block = it->address;
        const size_t blocks_in_use = in_use_.size();
        in_use_.erase(it);
        // blocks_in_use is counted before the erase: with 2 in use and no spares a release keeps
        // the block, with 2 spares and 1 in use it frees it.
        if (spare_.size() > blocks_in_use) {
            log_.line(core::kLevelInfo, "freeing blocks[%u] allocs[%u]\n",
                      static_cast<unsigned>(blocks_in_use), static_cast<unsigned>(spare_.size()));
            free_block(block);
        } else {
            spare_.push_back(block);
        }
        return;
    }
}

BlockPool::Counts BlockPool::counts() const
{
    std::lock_guard lock(lock_);
    Counts c;
    c.in_use = in_use_.size();
    c.spare = spare_.size();
    for (const Block& b : in_use_)
        c.live_chunks += b.live;
    return c;
}

} // namespace qmb::stream
