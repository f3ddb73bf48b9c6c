/*
 * Exercises PhysicalMemory through its public calls only. RAM and register regions are added, then
 * reached by physical address, by host pointer, through DMA blocks and through views. Each test
 * checks both the values returned and the unmapped-access counter. RecordingRegisters keeps a log,
 * so a test can check the exact offset, width and value a handler sees, and that a refused access
 * never reaches it. The fixture turns unmapped logging off before each test, so expected all-ones
 * reads stay quiet on stderr; a PhysicalMemory built inside a test has to do the same itself.
 */
#include "vboard/physical_memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

namespace vboard {
namespace {

// One handler call as RecordingRegisters logs it; the defaulted equality lets a whole expected log
// be compared with one EXPECT_EQ.
struct Access
{
    uint32_t offset;
    unsigned width;
    bool write;
    // The value written; zero for reads.
    uint32_t value;
    bool operator==(const Access&) const = default;
};

// Remembers every access and answers reads with a pattern built from the offset.
struct RecordingRegisters : RegisterHandler
{
    std::vector<Access> log;
    uint32_t read(uint32_t offset, unsigned width) override
    {
        log.push_back({offset, width, false, 0});
        // The high byte marks the answer as the handler's and the low bits echo the region offset,
        // so a read shows which offset arrived; PhysicalMemory then trims it to the access width.
        return 0xA5000000u | offset;
    }
    void write(uint32_t offset, uint32_t value, unsigned width) override
    {
        log.push_back({offset, width, true, value});
    }
};

class PhysicalMemoryTest : public ::testing::Test
{
protected:
    void SetUp() override { memory.set_log_unmapped(false); }
    PhysicalMemory memory;
};

TEST_F(PhysicalMemoryTest, RamIsPlainMemoryBelowFourGigabytes)
{
    ASSERT_TRUE(memory.add_ram(0x90000000u, 0x10000, "sdram"));
    uint8_t* p = memory.ram_pointer(0x90000000u, 0x10000);
    ASSERT_NE(p, nullptr);
    // The whole mapping, not just its start, must end below 4 GB for a 32-bit address word to hold
    // any byte of it.
    EXPECT_LT(reinterpret_cast<uintptr_t>(p) + 0x10000, uint64_t{1} << 32);
    memory.write32(0x90000010u, 0x11223344u);
    // write32 of 0x11223344 at offset 0x10 leaves 0x44 at byte 0x10 and 0x11 at byte 0x13.
    EXPECT_EQ(p[0x10], 0x44); // little-endian, same bytes
    EXPECT_EQ(p[0x13], 0x11);
    p[0x20] = 0xAB;
    EXPECT_EQ(memory.read8(0x90000020u), 0xAB);
    // Bytes 0x12 and 0x13 hold 0x22 and 0x11, so the word read at 0x12 is 0x1122.
    EXPECT_EQ(memory.read16(0x90000012u), 0x1122);
    EXPECT_EQ(memory.physical_address(p + 0x1234), 0x90001234u);
    // A range that runs off the end of the region is not one RAM range.
    EXPECT_EQ(memory.ram_pointer(0x9000FFF0u, 0x20), nullptr);
    // Starts 0x10 bytes before the region base.
    EXPECT_EQ(memory.ram_pointer(0x8FFFFFF0u, 0x20), nullptr);
    // A null ram_pointer result is not an access, so the counter stays at zero.
    EXPECT_EQ(memory.unmapped_accesses(), 0u);
}

TEST_F(PhysicalMemoryTest, RegionsThatOverlapOrWrapAreRefused)
{
    // Region a is the half-open range [0x1000, 0x2000).
    ASSERT_TRUE(memory.add_ram(0x1000, 0x1000, "a"));
    auto regs = std::make_shared<RecordingRegisters>();
    EXPECT_FALSE(memory.add_ram(0x1800, 0x1000, "overlaps end"));
    EXPECT_FALSE(memory.add_registers(0x0800, 0x1000, regs, "overlaps start"));
    EXPECT_FALSE(memory.add_registers(0x1000, 0x10, regs, "same base"));
    // 0xFFFFF000 + 0x2000 passes 4 GB.
    EXPECT_FALSE(memory.add_ram(0xFFFFF000u, 0x2000, "wraps"));
    EXPECT_FALSE(memory.add_ram(0x4000, 0, "empty"));
    // Ends are exclusive, so a region starting exactly at 0x2000 touches a without overlapping it.
    EXPECT_TRUE(memory.add_registers(0x2000, 0x100, regs, "adjacent"));
    // Only a and the adjacent register region exist; none of the refused calls left anything
    // behind.
    EXPECT_EQ(memory.regions().size(), 2u);
}

TEST_F(PhysicalMemoryTest, RegisterRegionSeesOffsetWidthAndValue)
{
    auto regs = std::make_shared<RecordingRegisters>();
    ASSERT_TRUE(memory.add_registers(0xE0000000u, 0x100, regs, "regs"));
    EXPECT_EQ(memory.read32(0xE0000010u), 0xA5000010u);
    // The handler answers 0xA5000012 and the upper 16 bits are dropped.
    EXPECT_EQ(memory.read16(0xE0000012u), 0x0012u); // only the width's bits come back
    // 0xA50000FF trimmed to one byte.
    EXPECT_EQ(memory.read8(0xE00000FFu), 0xFFu);
    memory.write8(0xE0000001u, 0x7F);
    memory.write16(0xE0000002u, 0xBEEF);
    memory.write32(0xE00000FCu, 0xDEADBEEFu);
    std::vector<Access> expected{{0x10, 4, false, 0},     {0x12, 2, false, 0},
                                 {0xFF, 1, false, 0},     {0x01, 1, true, 0x7F},
                                 {0x02, 2, true, 0xBEEF}, {0xFC, 4, true, 0xDEADBEEFu}};
    EXPECT_EQ(regs->log, expected);
    EXPECT_EQ(memory.ram_pointer(0xE0000000u, 4), nullptr); // registers never by pointer
    // A dword that straddles the end of the window belongs to no region.
    EXPECT_EQ(memory.read32(0xE00000FEu), 0xFFFFFFFFu);
    // 0xFE + 4 passes the window end at 0x100, so the handler is never called and the log keeps
    // its six entries.
    EXPECT_EQ(regs->log.size(), expected.size());
    EXPECT_EQ(memory.unmapped_accesses(), 1u);
}

TEST_F(PhysicalMemoryTest, AccessOutsideEveryRegionIsCountedNotIgnored)
{
    ASSERT_TRUE(memory.add_ram(0x10000, 0x1000, "ram"));
    EXPECT_EQ(memory.read8(0x5), 0xFFu);
    EXPECT_EQ(memory.read16(0x20000), 0xFFFFu);
    // A dword ending exactly at 4 GB does not wrap, yet no region holds it.
    EXPECT_EQ(memory.read32(0xFFFFFFFCu), 0xFFFFFFFFu);
    memory.write32(0x30000, 0x12345678u);
    // Three reads and one write.
    EXPECT_EQ(memory.unmapped_accesses(), 4u);
    auto last = memory.last_unmapped_access();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->phys, 0x30000u);
    EXPECT_EQ(last->width_bytes, 4u);
    EXPECT_TRUE(last->write);
    uint8_t buffer[16];
    EXPECT_FALSE(memory.read_block(0x10FF8, buffer, sizeof buffer)); // runs past the RAM
    // A refused block read counts once, not once per byte.
    EXPECT_EQ(memory.unmapped_accesses(), 5u);
    // 0x10FF0 + 16 ends exactly at the region end 0x11000, so the whole range fits.
    EXPECT_TRUE(memory.write_block(0x10FF0, buffer, sizeof buffer));
}

TEST_F(PhysicalMemoryTest, DmaBlocksAreDistinctAlignedAndReachableByPhysicalAddress)
{
    std::vector<DmaBlock> blocks;
    // Sizes below, at and above one page, plus 1 MB; 1 rounds up to 4096 and 5000 to 8192.
    for (uint32_t size : {1u, 4096u, 5000u, 0x100000u}) {
        DmaBlock b = memory.allocate_dma(size);
        ASSERT_NE(b.phys, 0u);
        ASSERT_NE(b.host, nullptr);
        EXPECT_EQ(b.phys % 4096, 0u);
        // At least the request, since sizes are rounded up to whole pages.
        EXPECT_GE(b.size, size);
        EXPECT_LT(reinterpret_cast<uintptr_t>(b.host) + b.size, uint64_t{1} << 32);
        blocks.push_back(b);
    }
    // A one-page block whose physical address must be a multiple of 64 KB.
    DmaBlock aligned = memory.allocate_dma(0x1000, 0x10000);
    ASSERT_NE(aligned.phys, 0u);
    EXPECT_EQ(aligned.phys % 0x10000, 0u);
    blocks.push_back(aligned);
    // Every pair of blocks must lie apart as half-open physical ranges.
    for (size_t i = 0; i < blocks.size(); ++i)
        for (size_t j = 0; j < i; ++j)
            EXPECT_TRUE(blocks[i].phys + blocks[i].size <= blocks[j].phys ||
                        blocks[j].phys + blocks[j].size <= blocks[i].phys);
    EXPECT_EQ(memory.live_dma_blocks(), blocks.size());

    // What the host writes, a bus master reads at the physical address, and back.
    std::memcpy(blocks[2].host + 4096, "\x78\x56\x34\x12", 4);
    // Block 2 asked for 5000 bytes and got 8192, so offset 4096 is inside it; the four bytes
    // stored little-endian read back as 0x12345678.
    EXPECT_EQ(memory.read32(blocks[2].phys + 4096), 0x12345678u);
    // These are the last two bytes of the 1 MB block; the low byte 0xFE goes first.
    memory.write16(blocks[3].phys + 0xFFFFE, 0xCAFE);
    EXPECT_EQ(blocks[3].host[0xFFFFE], 0xFE);
    EXPECT_EQ(memory.physical_address(blocks[1].host + 7), blocks[1].phys + 7);

    for (const auto& b : blocks)
        EXPECT_TRUE(memory.free_dma(b.phys));
    EXPECT_FALSE(memory.free_dma(blocks[0].phys)); // twice
    EXPECT_EQ(memory.live_dma_blocks(), 0u);
    EXPECT_EQ(memory.live_dma_bytes(), 0u);
    // Freeing removes the block's region, so its address now reads as unmapped all ones.
    EXPECT_EQ(memory.read32(blocks[2].phys), 0xFFFFFFFFu); // gone from the map
}

TEST_F(PhysicalMemoryTest, DmaAllocationFailsCleanlyWhenTheRangeIsFull)
{
    // A DMA range of three pages: 0x100000, 0x101000 and 0x102000.
    PhysicalMemory small(0x100000, 0x3000);
    // The fixture silences only memory, not this second instance.
    small.set_log_unmapped(false);
    DmaBlock a = small.allocate_dma(0x2000);
    ASSERT_NE(a.phys, 0u);
    DmaBlock b = small.allocate_dma(0x2000);
    // After a takes two pages only one remains, so a two-page request fails with {0, nullptr}.
    EXPECT_EQ(b.phys, 0u);
    EXPECT_EQ(b.host, nullptr);
    DmaBlock c = small.allocate_dma(0x1000);
    // The one free page left is the last one.
    EXPECT_EQ(c.phys, 0x102000u);
    EXPECT_TRUE(small.free_dma(a.phys));
    DmaBlock d = small.allocate_dma(0x2000); // the freed gap is used again
    EXPECT_EQ(d.phys, 0x100000u);
    // A zero size is refused rather than rounded up to a page.
    EXPECT_EQ(small.allocate_dma(0).phys, 0u);
    EXPECT_EQ(small.allocate_dma(0x1000, 3).phys, 0u); // alignment not a power of two
    // c and d; the failed requests left no blocks behind.
    EXPECT_EQ(small.live_dma_blocks(), 2u);
}

TEST_F(PhysicalMemoryTest, ViewsReachRamDirectlyAndRegistersThroughTheAccessor)
{
    auto regs = std::make_shared<RecordingRegisters>();
    // The register window starts 0x100 into a page, and the view has to keep that offset.
    ASSERT_TRUE(memory.add_registers(0xE0000100u, 0x100, regs, "plx"));
    ASSERT_TRUE(memory.add_ram(0xD0000000u, 0x2000, "ram"));

    uint8_t* ram_view = memory.map_view(0xD0001000u, 0x1000);
    // A RAM view is the RAM itself, the same pointer ram_pointer gives.
    EXPECT_EQ(ram_view, memory.ram_pointer(0xD0001000u, 0x1000));
    ram_view[4] = 0x5A;
    // io_read8 also works on RAM views and sees the byte just stored directly.
    EXPECT_EQ(memory.io_read8(ram_view + 4), 0x5A);

    uint8_t* reg_view = memory.map_view(0xE0000100u, 0x100);
    ASSERT_NE(reg_view, nullptr);
    EXPECT_LT(reinterpret_cast<uintptr_t>(reg_view), uint64_t{1} << 32);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(reg_view) & 0xFFF, 0x100u); // keeps the offset in the page
    // The view base stands for the region base 0xE0000100, so view offset 0x6C reaches the handler
    // at offset 0x6C.
    EXPECT_EQ(memory.io_read32(reg_view + 0x6C), 0xA500006Cu);
    memory.io_write32(reg_view + 0x6C, 0x00080000u);
    EXPECT_EQ(regs->log.back(), (Access{0x6C, 4, true, 0x00080000u}));
    EXPECT_EQ(memory.view_physical(reg_view + 0x10), 0xE0000110u);
    EXPECT_EQ(memory.live_views(), 2u);

    // Past the mapped length is not the window.
    EXPECT_EQ(memory.io_read32(reg_view + 0x100), 0xFFFFFFFFu);
    // Only the read past the end has been counted so far.
    EXPECT_EQ(memory.unmapped_accesses(), 1u);

    // 0xE0000180 + 0x100 passes the window end at 0xE0000200.
    EXPECT_EQ(memory.map_view(0xE0000180u, 0x100), nullptr); // runs past the window
    EXPECT_EQ(memory.map_view(0x12345000u, 0x10), nullptr);
    EXPECT_TRUE(memory.unmap_view(reg_view));
    // A second unmap of the same view is refused.
    EXPECT_FALSE(memory.unmap_view(reg_view));
    EXPECT_TRUE(memory.unmap_view(ram_view));
    EXPECT_EQ(memory.live_views(), 0u);
    memory.io_write32(reg_view + 0x6C, 1); // after unmap: reported, not delivered
    // Only the earlier read and write at 0x6C are in the log.
    EXPECT_EQ(regs->log.size(), 2u);
    EXPECT_EQ(memory.unmapped_accesses(), 2u);
}

TEST_F(PhysicalMemoryTest, ReplacedRegisterBehaviourTakesOverTheWindow)
{
    // Stores what is written, as the byte read after the dword write shows.
    auto plain = std::make_shared<PlainRegisters>(0x100);
    ASSERT_TRUE(memory.add_registers(0xE0000000u, 0x100, plain, "dsp"));
    memory.write32(0xE0000004u, 0x01020304u);
    EXPECT_EQ(memory.read8(0xE0000005u), 0x03); // stored little-endian
    auto recording = std::make_shared<RecordingRegisters>();
    EXPECT_TRUE(memory.replace_registers(0xE0000000u, recording));
    EXPECT_EQ(memory.registers_at(0xE0000000u), recording);
    // Reads now come from the new handler, with the offset still taken from the same base.
    EXPECT_EQ(memory.read32(0xE0000004u), 0xA5000004u);
    EXPECT_FALSE(memory.replace_registers(0xE0000004u, recording)); // not a region's base
}

} // namespace
} // namespace vboard
