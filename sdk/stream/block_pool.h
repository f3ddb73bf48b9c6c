// The recorder's packet pool: blocks of 2 MiB carved into chunks in order, so that a packet is
// copied once and the system is asked for memory only when a new block is needed. A block is
// reused only once all its chunks are released; empty blocks stay as spares up to the number of
// blocks in use.
//
// The streamer thread acquires and releases chunks, and client threads release them (record
// start, open and the streamer's destruction), so the pool has one lock of its own around every
// operation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "sdk/core/log.h"

namespace qmb::stream {

inline constexpr uint32_t kPoolBlockSize = 0x200000;

class BlockPool
{
public:
    // `allocate` gives a block of kPoolBlockSize bytes or null; the default asks the system.
    using Allocate = std::function<uint8_t*()>;
    explicit BlockPool(core::DebugLog& log, Allocate allocate = {});
    ~BlockPool();
    BlockPool(const BlockPool&) = delete;
    BlockPool& operator=(const BlockPool&) = delete;

    // A chunk of `size` bytes, or null: a size of 0 or above one block, or no memory. A chunk of
    // no bytes would lie past its block's end and be charged to a block it is not in.
    uint8_t* acquire(uint32_t size);
    // A chunk no block holds is ignored.
    void release(const uint8_t* chunk);

    struct Counts
    {
        size_t in_use = 0;
        size_t spare = 0;
        size_t live_chunks = 0;
    };
    Counts counts() const;

private:
    struct Block
    {
        uint8_t* address;
        uint32_t carved;
        uint32_t live;
    };

    core::DebugLog& log_;
    Allocate allocate_;
    mutable std::mutex lock_;
    std::deque<Block> in_use_;    // oldest first
    std::vector<uint8_t*> spare_; // most recently stored last
};

} // namespace qmb::stream
