// The name space and the shared memory heap against a small reference model of first-fit
// allocation with 16-byte block spacing and per-type instance numbers, under random operations;
// then the edge cases as one table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "driver/daq/memory_manager.h"
#include "driver/daq/name_space.h"
#include "driver/daq/shared_layout.h"

namespace daq {
namespace {

uint32_t bswap(uint32_t v)
{
    return __builtin_bswap32(v);
}

// A board's tables and MemoryBlock in plain memory, with a stand-in hardware layer that only
// chooses the byte order.
struct Heap
{
    // The name space is made first because the memory manager takes it; each table gets count
    // times entry size bytes.
    explicit Heap(uint32_t size = 0x100000, uint32_t names = 64, uint32_t memories = 64)
        : block(size), name_table(names * kNameEntrySize), memory_table(memories * kMemoryEntrySize)
    {
        EXPECT_EQ(namespaceManagerCreate(names, name_table.data(), &hal, &ns), statusSuccess);
        EXPECT_EQ(memoryManagerCreate(memories, size, block.data(), memory_table.data(), &hal, ns, &mm),
                  statusSuccess);
    }
    // The memory manager goes first, as it still refers to the name space.
    ~Heap()
    {
        memoryManagerDestroy(mm);
        namespaceManagerDestroy(ns);
    }
    // Reads a table word as a host value, undoing the swap when hal.Swapping is set.
    uint32_t word(const std::vector<uint8_t>& t, uint32_t offset) const
    {
        uint32_t v = 0;
        std::memcpy(&v, t.data() + offset, 4);
        return hal.Swapping ? bswap(v) : v;
    }
    struct Chain
    {
        uint32_t offset, length;
        bool used;
        // The defaulted comparison lets whole chains be compared with ASSERT_EQ.
        bool operator==(const Chain&) const = default;
    };
    // Records each block memoryWalk reports as {data offset, length, used}, in walk order.
    std::vector<Chain> chain()
    {
        std::vector<Chain> out;
        memoryWalk(mm, [&](uint32_t o, uint32_t l, bool u) { out.push_back({o, l, u}); });
        return out;
    }
    // With no client no handle token is made; the data pointer is dropped.
    DSPMAN_STATUS create(const char* name, uint32_t length, MemoryObject** o)
    {
        void* data = nullptr;
        return memoryCreate(mm, nullptr, name, length, &data, o);
    }

    HalObject hal{};
    std::vector<uint8_t> block, name_table, memory_table;
    NameSpaceManager* ns = nullptr;
    MemoryManager* mm = nullptr;
};

// The reference: blocks in address order as {header offset, data length, used}.
struct Model
{
    struct Block
    {
        uint32_t header, length;
        bool used;
    };
    // One free block covering all but its 16-byte header: a size of 0x4000 gives one block of
    // 0x3FF0, all available.
    explicit Model(uint32_t size) : blocks{{0, size - 16, false}}, available(size - 16) {}

    // Mirrors memoryCreate: round up to 4 in 64 bits, refuse zero or an aligned length whose
    // 16-byte header does not fit in available, then take the first free block long enough.
    std::optional<uint32_t> allocate(uint32_t length) // data offset
    {
        const uint64_t aligned = (uint64_t(length) + 3) & ~uint64_t(3);
        if (length == 0 || aligned + 16 > available)
            return std::nullopt;
        for (size_t i = 0; i < blocks.size(); ++i) {
            Block& b = blocks[i];
            if (b.used || b.length < aligned)
                continue;
            // Split only when more than 32 bytes are left over: a free 100 with length 64 leaves
            // 36, so a free block of 100 - 64 - 16 = 20 follows; with length 68 the excess is 32
            // and all 100 are taken.
            if (b.length > aligned + 32) {
                const Block rest{b.header + 16 + uint32_t(aligned), b.length - uint32_t(aligned) - 16, false};
                b.length = uint32_t(aligned);
                available -= uint32_t(aligned) + 16;
                blocks.insert(blocks.begin() + long(i) + 1, rest);
            } else {
                // Taken whole, so the slack beyond the request leaves available too.
                available -= b.length;
            }
            blocks[i].used = true;
            return blocks[i].header + 16;
        }
        return std::nullopt;
    }
    // Frees the block whose data starts at data, then merges with a free left neighbour and then a
    // free right one; each merge returns one 16-byte header to available.
    void release(uint32_t data)
    {
        size_t i = 0;
        while (blocks[i].header + 16 != data)
            ++i;
        blocks[i].used = false;
        available += blocks[i].length;
        if (i > 0 && !blocks[i - 1].used) {
            blocks[i - 1].length += blocks[i].length + 16;
            available += 16;
            blocks.erase(blocks.begin() + long(i));
            // i now names the merged block, so the right-hand check looks past it.
            --i;
        }
        if (i + 1 < blocks.size() && !blocks[i + 1].used) {
            blocks[i].length += blocks[i + 1].length + 16;
            available += 16;
            blocks.erase(blocks.begin() + long(i) + 1);
        }
    }
    std::vector<Block> blocks;
    // Kept equal to the sum of the free blocks' lengths by every allocate and release.
    uint32_t available;
};

TEST(SharedMemoryHeap, RandomCreatesAndDestroysAgreeWithTheReference)
{
    // Each seed uses 24 name slots and 16 memory instances, so name conflicts and instance
    // exhaustion both occur.
    for (uint32_t seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        const uint32_t size = 0x4000;
        Heap heap(size, 24, 16);
        Model model(size);
        struct Live
        {
            MemoryObject* object;
            std::string name;
            uint32_t instance, offset, size;
        };
        std::vector<Live> live;
        // Zero, lengths that round to 4, lengths near 2^32 whose rounding would wrap in 32 bits,
        // and the whole size, which never fits beside its header.
        const std::vector<uint32_t> odd_lengths = {0, 1, 2, 3, 0xFFFFFFFDu, 0xFFFFFFFFu, 0xFFFFFFF0u, size};
        for (int step = 0; step < 600; ++step) {
            // Creates in about two steps of three, and always when nothing is live.
            if (live.empty() || rng() % 3 != 0) {
                // Appended, not "m" + ...: GCC 12 warns of an overlapping copy there (-Wrestrict).
                const std::string name = std::string("m").append(std::to_string(rng() % 20));
                const uint32_t length =
                    rng() % 8 == 0 ? odd_lengths[rng() % odd_lengths.size()] : rng() % 1200;
                // Names come from only 20 values, so a name already held by a live block is
                // expected to be refused.
                const bool conflict =
                    std::any_of(live.begin(), live.end(), [&](const Live& l) { return l.name == name; });
                // The expected instance is the lowest one no live block holds.
                uint32_t instance = 0;
                while (std::any_of(live.begin(), live.end(),
                                   [&](const Live& l) { return l.instance == instance; }))
                    ++instance;
                MemoryObject* o = nullptr;
                const DSPMAN_STATUS status = heap.create(name.c_str(), length, &o);
                const uint64_t aligned = (uint64_t(length) + 3) & ~uint64_t(3);
                // The checks follow memoryCreate's order: length against available, then the name,
                // then the list slot, then the first-fit search.
                if (length == 0 || aligned + 16 > model.available) {
                    ASSERT_EQ(status, statusMemoryUnavailable) << length;
                    continue;
                }
                if (conflict) {
                    ASSERT_EQ(status, statusNameSpaceNameConflict);
                    continue;
                }
                // The Heap was built with 16 memory entries, so a 17th live block has no slot.
                if (instance >= 16) {
                    ASSERT_EQ(status, statusObjectInsertFail);
                    continue;
                }
                // The model allocates only after every earlier refusal, so a refused create leaves
                // it unchanged.
                const std::optional<uint32_t> offset = model.allocate(length);
                if (!offset) {
                    ASSERT_EQ(status, statusMemoryUnavailable);
                    continue;
                }
                ASSERT_EQ(status, statusSuccess);
                EXPECT_EQ(o->Offset, *offset);
                EXPECT_EQ(o->Instance, instance);
                EXPECT_EQ(o->Size, uint32_t(aligned));
                live.push_back({o, name, instance, *offset, uint32_t(aligned)});
            } else {
                const size_t i = rng() % live.size();
                model.release(live[i].offset);
                ASSERT_EQ(memoryDestroy(live[i].object), statusSuccess);
                live.erase(live.begin() + long(i));
            }
            // After every step, the available count, the whole chain, each live row of the memory
            // table and the count of memory names must all match the model.
            ASSERT_EQ(heap.mm->Available, model.available);
            std::vector<Heap::Chain> expected;
            for (const auto& b : model.blocks)
                expected.push_back({b.header + 16, b.length, b.used});
            ASSERT_EQ(heap.chain(), expected);
            // What the DSP reads: every live block under its instance, and its name once.
            for (const Live& l : live) {
                // Row instance holds the data offset at byte 0 and the rounded size at byte 4.
                EXPECT_EQ(heap.word(heap.memory_table, l.instance * 8), l.offset);
                EXPECT_EQ(heap.word(heap.memory_table, l.instance * 8 + 4), l.size);
            }
            size_t names = 0;
            // Names are counted by their type word over all 24 slots, so a leaked or doubled name
            // changes the count.
            for (uint32_t slot = 0; slot < 24; ++slot)
                if (heap.word(heap.name_table, slot * kNameEntrySize) == kNameTypeMemory)
                    ++names;
            ASSERT_EQ(names, live.size());
        }
        // Destroying the survivors must merge everything back into one free block of size - 16.
        for (const Live& l : live)
            memoryDestroy(l.object);
        ASSERT_EQ(heap.mm->Available, size - 16);
    }
}

// The heap's bookkeeping is not inside MemoryBlock: whatever a client writes there, a destroy
// still frees exactly its own block and the chain stays as it was.
TEST(SharedMemoryHeap, ScribblingOverMemoryBlockDoesNotReachTheChain)
{
    Heap heap(0x1000);
    MemoryObject *a = nullptr, *b = nullptr, *c = nullptr;
    ASSERT_EQ(heap.create("A", 64, &a), statusSuccess);
    ASSERT_EQ(heap.create("B", 64, &b), statusSuccess);
    ASSERT_EQ(heap.create("C", 64, &c), statusSuccess);
    const auto before = heap.chain();
    // Every byte of the shared block becomes 0xA5; only the separately allocated header nodes
    // describe the chain.
    std::fill(heap.block.begin(), heap.block.end(), 0xA5);
    ASSERT_EQ(memoryDestroy(b), statusSuccess);
    auto after = heap.chain();
    ASSERT_EQ(after.size(), before.size());
    EXPECT_FALSE(after[1].used);
    EXPECT_TRUE(after[0].used && after[2].used);
    memoryDestroy(a);
    memoryDestroy(c);
    // A merges with the freed B, then C merges with both and with the free tail, leaving one
    // block.
    EXPECT_EQ(heap.chain().size(), 1u);
}

TEST(SharedMemoryHeap, EdgeCases)
{
    struct Case
    {
        const char* what;
        std::vector<uint32_t> first; // blocks made (and kept) before
        int free_index;              // of those, one freed again (-1: none)
        uint32_t length;
        DSPMAN_STATUS status;
        uint32_t size;      // published size
        uint32_t available; // after, on an empty heap (with a hole: see below)
    };
    // Available on an empty default heap: 0x100000 - 16 = 0xFFFF0.
    const uint32_t all = 0x100000 - 16;
    // The whole block: 0xFFFE0 + 16 = 0xFFFF0 fits exactly, and 0xFFFF0 is not above 0xFFFE0 + 32,
    // so it is taken whole and available drops to 0. 0xFFFE1 rounds to 0xFFFE4 and needs 0xFFFF4.
    // 0xFFFFFFFE rounds to 2^32 in 64 bits, never 0.
    const Case cases[] = {
        {"one byte reserves four", {}, -1, 1, statusSuccess, 4, all - 4 - 16},
        {"the whole block", {}, -1, 0xFFFE0, statusSuccess, 0xFFFE0, 0},
        {"one byte more than the whole", {}, -1, 0xFFFE1, statusMemoryUnavailable, 0, all},
        {"zero bytes", {}, -1, 0, statusMemoryUnavailable, 0, all},
        {"a length that wraps when rounded", {}, -1, 0xFFFFFFFE, statusMemoryUnavailable, 0, all},
        // A hole of 100 bytes: 68 takes it whole (excess 32), 64 splits it (excess 36).
        {"aligned + 32 is taken whole", {100, 200}, 0, 68, statusSuccess, 68, 0},
        {"aligned + 36 is split", {100, 200}, 0, 64, statusSuccess, 64, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Heap heap;
        std::vector<MemoryObject*> made;
        for (size_t i = 0; i < c.first.size(); ++i) {
            MemoryObject* o = nullptr;
            ASSERT_EQ(heap.create(std::string("k").append(std::to_string(i)).c_str(), c.first[i], &o),
                      statusSuccess);
            made.push_back(o);
        }
        // The rest of the block is taken too, so that only the freed hole can serve.
        MemoryObject* rest = nullptr;
        if (!c.first.empty()) {
            // Available - 16 plus its header is exactly what is left, and the tail's excess of 16
            // is under the split threshold, so it is taken whole and no free block remains.
            ASSERT_EQ(heap.create("rest", heap.mm->Available - 16, &rest), statusSuccess);
        }
        // Read before the free, so only what the new create leaves of the 100-byte hole is
        // compared.
        const uint32_t hole_available = heap.mm->Available;
        if (c.free_index >= 0)
            memoryDestroy(made[size_t(c.free_index)]);
        MemoryObject* o = nullptr;
        EXPECT_EQ(heap.create("X", c.length, &o), c.status);
        if (c.status == statusSuccess) {
            EXPECT_EQ(o->Size, c.size);
        }
        if (c.first.empty()) {
            EXPECT_EQ(heap.mm->Available, c.available);
        } else { // taken whole: the hole's 100 bytes are gone; split: 64 + 16, leaving a free block of 20
            // Split case: 100 - (64 + 16) = 20 stays free.
            EXPECT_EQ(heap.mm->Available, hole_available + (c.size == 68 ? 0 : 20));
        }
    }
}

TEST(SharedMemoryHeap, ThreeNeighboursFreedInAnyOrderMergeIntoOne)
{
    // All six freeing orders of the three neighbours are tried.
    std::vector<int> order = {0, 1, 2};
    do {
        Heap heap(0x400);
        MemoryObject* o[4] = {};
        ASSERT_EQ(heap.create("a", 40, &o[0]), statusSuccess);
        ASSERT_EQ(heap.create("b", 80, &o[1]), statusSuccess);
        ASSERT_EQ(heap.create("c", 120, &o[2]), statusSuccess);
        // The fence keeps the merged block apart from the free tail, so chain[0] holds exactly the
        // three blocks.
        ASSERT_EQ(heap.create("fence", 8, &o[3]), statusSuccess);
        for (int i : order)
            memoryDestroy(o[i]);
        const auto chain = heap.chain();
        ASSERT_GE(chain.size(), 2u);
        // Three data lengths plus the two headers absorbed by the merges: 40 + 80 + 120 + 32.
        EXPECT_EQ(chain[0].length, 40u + 80 + 120 + 32);
        EXPECT_FALSE(chain[0].used);
        // Frees the fence so the Heap is empty when it is destroyed.
        memoryDestroy(o[3]);
    } while (std::next_permutation(order.begin(), order.end()));
}

TEST(SharedMemoryHeap, FragmentedSpaceRefusesAndLeavesNoNameBehind)
{
    Heap heap(0x400);
    std::vector<MemoryObject*> o(6);
    for (size_t i = 0; i < o.size(); ++i)
        ASSERT_EQ(heap.create(std::string("b").append(std::to_string(i)).c_str(), 100, &o[i]), statusSuccess);
    MemoryObject* rest = nullptr;
    ASSERT_EQ(heap.create("rest", heap.mm->Available - 16, &rest), statusSuccess);
    // Frees two holes of 100 bytes with a used block between them, so they cannot merge.
    memoryDestroy(o[1]);
    memoryDestroy(o[3]);
    const uint32_t available = heap.mm->Available;
    ASSERT_GT(available, 150u);
    MemoryObject* big = nullptr;
    // 200 bytes are free in total, so 150 (152 rounded) plus a header passes the available check
    // and fails only the first-fit search, after the name was already made.
    EXPECT_EQ(heap.create("big", 150, &big), statusMemoryUnavailable);
    EXPECT_EQ(heap.mm->Available, available);
    for (uint32_t slot = 0; slot < 64; ++slot) {
        // Here a name entry is 24 bytes: the type word, the instance word, then the text.
        const std::string name(reinterpret_cast<const char*>(heap.name_table.data() + slot * 24 + 8));
        // A refused create must leave no slot with a type set and the text big.
        EXPECT_FALSE(name == "big" && heap.word(heap.name_table, slot * 24) != 0) << slot;
    }
    // The name is free for a later create.
    EXPECT_EQ(heap.create("big", 60, &big), statusSuccess);
}

TEST(NameSpace, InstancesNamesAndLengths)
{
    Heap heap(0x1000);
    NameSpaceManager* ns = heap.ns;
    uint32_t n = 0;
    NameEntry *a = nullptr, *b = nullptr, *c = nullptr, *x = nullptr;
    // Instances are numbered per type: the first name of type 4 gets 0 and the next gets 1.
    ASSERT_EQ(namespaceCreate(ns, 4, "A", &n, &a), statusSuccess);
    EXPECT_EQ(n, 0u);
    ASSERT_EQ(namespaceCreate(ns, 4, "B", &n, &b), statusSuccess);
    EXPECT_EQ(n, 1u);
    // The same name under another type is no conflict.
    ASSERT_EQ(namespaceCreate(ns, 3, "A", &n, &x), statusSuccess);
    EXPECT_EQ(n, 0u);
    ASSERT_EQ(namespaceDestroy(a), statusSuccess);
    // B again while B holds instance 1 and instance 0 is free: still a conflict.
    EXPECT_EQ(namespaceCreate(ns, 4, "B", &n, &c), statusNameSpaceNameConflict);
    // C takes instance 0, which A's destroy freed.
    ASSERT_EQ(namespaceCreate(ns, 4, "C", &n, &c), statusSuccess);
    EXPECT_EQ(n, 0u);
    NameEntry* e = nullptr;
    // Fifteen characters fit and sixteen are refused.
    EXPECT_EQ(namespaceCreate(ns, 4, "fifteen-chars-x", &n, &e), statusSuccess);
    EXPECT_EQ(namespaceCreate(ns, 4, "sixteen-chars-xy", &n, &e), statusNameSpaceLengthExceeded);
    char compound[kNameLength];
    // The compound form is the number, a backslash and the name: 1 + 1 + 13 = 15 characters fit,
    // and 1 + 1 + 14 = 16 do not.
    EXPECT_EQ(namespaceCompoundName(7, "thirteen-char", compound), statusSuccess);
    EXPECT_STREQ(compound, "7\\thirteen-char");
    EXPECT_EQ(namespaceCompoundName(5, "fourteen-chars", compound), statusNameSpaceLengthExceeded);
}

TEST(NameSpace, RunsOutOfSlots)
{
    // Three name slots: the fourth name has nowhere to go.
    Heap heap(0x1000, 3, 8);
    NameEntry* e[4] = {};
    uint32_t n = 0;
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(namespaceCreate(heap.ns, 2, std::string("c").append(std::to_string(i)).c_str(), &n, &e[i]),
                  statusSuccess);
    EXPECT_EQ(namespaceCreate(heap.ns, 2, "c3", &n, &e[3]), statusNameSpaceNoMoreSlots);
}

// A DSP start republishes both tables in the byte order of the image about to run.
TEST(NameSpace, ResetRepublishesBothTablesInTheNewByteOrder)
{
    Heap heap(0x1000);
    MemoryObject *a = nullptr, *b = nullptr;
    ASSERT_EQ(heap.create("A", 10, &a), statusSuccess);
    ASSERT_EQ(heap.create("B", 20, &b), statusSuccess);
    // A is freed, so instance 0 has no object when the tables are rebuilt.
    memoryDestroy(a);
    // Swapping is set only after both rows were written unswapped, so the resets must rewrite
    // every live row and clear the free ones.
    heap.hal.Swapping = 1;
    ASSERT_EQ(namespaceManagerReset(heap.ns), statusSuccess);
    ASSERT_EQ(memoryManagerReset(heap.mm), statusSuccess);
    uint32_t raw = 0;
    // Raw bytes of instance 1's row are compared with swapped values, so the stored order itself
    // is checked.
    std::memcpy(&raw, heap.memory_table.data() + 8, 4);
    EXPECT_EQ(raw, bswap(b->Offset));
    std::memcpy(&raw, heap.memory_table.data() + 12, 4);
    EXPECT_EQ(raw, bswap(20u));
    // Instance 0's entry is cleared, the freed name is gone and B's name is live.
    EXPECT_EQ(heap.word(heap.memory_table, 0), 0u);
    int live = 0;
    for (uint32_t slot = 0; slot < 64; ++slot) {
        if (heap.word(heap.name_table, slot * 24) == kNameTypeMemory) {
            ++live;
            EXPECT_EQ(heap.word(heap.name_table, slot * 24 + 4), 1u);
            EXPECT_STREQ(reinterpret_cast<const char*>(heap.name_table.data() + slot * 24 + 8), "B");
        }
    }
    EXPECT_EQ(live, 1);
}

} // namespace
} // namespace daq
