#include <atomic>
#include <new>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win32/windows.h"
#include "sdk/stream/block_pool.h"

namespace {

using qmb::stream::BlockPool;
using qmb::stream::kPoolBlockSize;

constexpr uint32_t kMiB = 0x100000;

TEST(BlockPool, ChunksAreCarvedInOrderAndANewBlockStartsWhenOneIsFull)
{
    qmb::core::DebugLog log(1);
    BlockPool pool(log);
    uint8_t* a = pool.acquire(kMiB);
    uint8_t* b = pool.acquire(kMiB);
    uint8_t* c = pool.acquire(1);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(b, a + kMiB);
    EXPECT_NE(c, nullptr);
    EXPECT_EQ(pool.counts().in_use, 2u);
    EXPECT_EQ(pool.counts().live_chunks, 3u);
    // Carved bytes are not given back while a block has live chunks.
    pool.release(b);
    EXPECT_NE(pool.acquire(kMiB), b);
    pool.release(a);
    pool.release(c);
}

TEST(BlockPool, EmptyBlocksBecomeSparesUpToTheBlocksInUse)
{
    qmb::core::DebugLog log(1);
    BlockPool pool(log);
    uint8_t* first = pool.acquire(kPoolBlockSize);
    uint8_t* second = pool.acquire(kPoolBlockSize);
    pool.release(first); // 0 spares is not more than 2 in use
    EXPECT_EQ(pool.counts().spare, 1u);
    pool.release(second); // 1 is not more than 1
    EXPECT_EQ(pool.counts().spare, 2u);
    EXPECT_EQ(pool.counts().in_use, 0u);
    uint8_t* again = pool.acquire(16); // the most recently stored spare
    EXPECT_EQ(again, second);
    pool.release(again); // 2 spares are more than 1 in use: freed
    EXPECT_EQ(pool.counts().spare, 2u);
    EXPECT_EQ(pool.counts().in_use, 0u);
}

TEST(BlockPool, SizesOutsideABlockAndNoMemoryGiveNull)
{
    qmb::core::DebugLog log(1);
    int allocations = 0;
    BlockPool pool(log, [&]() -> uint8_t* {
        return ++allocations > 1 ? nullptr
                                 : static_cast<uint8_t*>(::operator new[](kPoolBlockSize, std::nothrow));
    });
    win32::debug_output::clear();
    EXPECT_EQ(pool.acquire(0x200001), nullptr);
    EXPECT_TRUE(win32::debug_output::contains("acquire invalid size 2097153"));
    // A chunk of no bytes would be charged to the block after a full one.
    uint8_t* full = pool.acquire(kPoolBlockSize);
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(pool.acquire(0), nullptr);
    EXPECT_EQ(pool.acquire(1), nullptr); // no memory for a second block
    pool.release(full + kPoolBlockSize); // past the block: not ours
    EXPECT_EQ(pool.counts().live_chunks, 1u);
    int outside = 0;
    pool.release(reinterpret_cast<uint8_t*>(&outside));
    pool.release(full);
    EXPECT_EQ(pool.counts().live_chunks, 0u);
}

// The event thread acquires while client threads release: the pool's own lock keeps its lists
// whole.
TEST(BlockPool, AcquireAndReleaseFromSeveralThreads)
{
    qmb::core::DebugLog log(0);
    BlockPool pool(log);
    constexpr int kThreads = 4;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::vector<uint8_t*> held;
            for (int i = 0; i < 2000; ++i) {
                uint8_t* chunk = pool.acquire(4096 + 512u * static_cast<uint32_t>(t));
                if (chunk == nullptr) {
                    ++failures;
                    continue;
                }
                chunk[0] = static_cast<uint8_t>(t);
                held.push_back(chunk);
                if (held.size() > 20) {
                    pool.release(held.front());
                    held.erase(held.begin());
                }
            }
            for (uint8_t* c : held)
                pool.release(c);
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(pool.counts().live_chunks, 0u);
    EXPECT_EQ(pool.counts().in_use, 0u);
}

} // namespace
