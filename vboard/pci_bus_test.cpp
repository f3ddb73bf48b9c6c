/*
 * Tests the configuration-space masks and hooks, BAR sizing, access-width checks, and the bus's
 * handling of absent functions. Each test builds its own spaces, most of them from the helper
 * below.
 */
#include "vboard/pci_bus.h"

#include <gtest/gtest.h>

namespace vboard {
namespace {

// A function whose first dword is read-only and whose command bits 0x0147 are writable. Its status
// bits 0xF900 clear on one, and its interrupt line byte holds 11 and is writable.
std::shared_ptr<ConfigSpace> sample_function()
{
    auto space = std::make_shared<ConfigSpace>();
    space->set32(0x00, 0x54021131u);
    space->set16(0x06, 0x0280);
    space->set_writable(0x04, 0x0147, 2);
    space->set_write_one_to_clear(0x06, 0xF900, 2);
    space->set8(0x3C, 11);
    space->set_writable(0x3C, 0xFF, 1);
    return space;
}

TEST(ConfigSpace, OnlyWritableBitsChangeAndErrorBitsClearOnOne)
{
    auto space = sample_function();
    space->write(0x00, 0xFFFFFFFFu, 4); // identity is read-only
    EXPECT_EQ(space->read(0x00, 4), 0x54021131u);
    space->write(0x04, 0xFFFF, 2);
    EXPECT_EQ(space->read(0x04, 2), 0x0147u);
    space->write(0x04, 0x0002, 2);
    EXPECT_EQ(space->read(0x04, 2), 0x0002u);

    space->set16(0x06, 0x0280 | 0x2000 | 0x8000); // master abort and parity error latched
    space->write(0x06, 0x0000, 2);                // writing zeros keeps them
    EXPECT_EQ(space->read(0x06, 2), 0xA280u);
    space->write(0x06, 0x2000 | 0x0080, 2); // one clears that bit only; bit 7 is read-only
    EXPECT_EQ(space->read(0x06, 2), 0x8280u);
    // A dword write to command+status changes both by their own rules.
    space->write(0x04, 0x80000006u, 4);
    // Command takes 0x0006 & 0x0147 = 0x0006, and status drops bit 15 because a one was written
    // there, leaving 0x0280.
    EXPECT_EQ(space->read(0x04, 4), 0x02800006u);

    space->write(0x3C, 0xFFFFFF05u, 4); // only the interrupt line byte is writable
    // Bytes 0x3D..0x3F have no writable bits and were never set, so they stay zero.
    EXPECT_EQ(space->read(0x3C, 4), 0x00000005u);
}

TEST(ConfigSpace, BarsAreSizedByWritingAllOnes)
{
    struct Case
    {
        BarKind kind;
        uint32_t base;
        uint32_t size;
        bool prefetchable;
        uint32_t sized; // what reads back after writing all ones
    };
    const Case cases[] = {
        {BarKind::memory32, 0x80000000u, 0x01000000u, false, 0xFF000000u},
        {BarKind::memory32, 0x82000000u, 0x00200000u, false, 0xFFE00000u},
        {BarKind::memory32, 0x82500000u, 0x100u, false, 0xFFFFFF00u},
        {BarKind::memory32, 0x82400000u, 0x100000u, true, 0xFFF00008u},
        {BarKind::memory32, 0x82501000u, 0x10u, false, 0xFFFFFFF0u},
        {BarKind::io, 0xE000u, 0x100u, false, 0x0000FF01u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        ConfigSpace space;
        space.set_bar(2, c.kind, c.base, c.size, c.prefetchable);
        // Offset 0x18 is BAR 2, at bar0 + 4 * 2.
        uint32_t original = space.read(0x18, 4);
        EXPECT_EQ(original & ~(c.kind == BarKind::io ? 3u : 0xFu), c.base);
        space.write(0x18, 0xFFFFFFFFu, 4);
        EXPECT_EQ(space.read(0x18, 4), c.sized);
        uint32_t type_bits = c.kind == BarKind::io ? 0x3u : 0xFu;
        uint32_t decoded = c.kind == BarKind::io ? 0xFFFFu : 0xFFFFFFFFu;
        // Clear the type bits, invert, add one and keep the decoded width; for I/O, 0xFF01 becomes
        // 0xFF00, then 0xFFFF00FF, then 0xFFFF0100, and finally 0x0100 after the 0xFFFF mask.
        EXPECT_EQ(((~(space.read(0x18, 4) & ~type_bits)) + 1) & decoded, c.size);
        space.write(0x18, original, 4);
        EXPECT_EQ(space.read(0x18, 4), original);
        // Address registers that are not implemented stay zero.
        space.write(0x1C, 0xFFFFFFFFu, 4);
        EXPECT_EQ(space.read(0x1C, 4), 0u);
    }
}

TEST(ConfigSpace, NarrowAndMisalignedAccesses)
{
    auto space = sample_function();
    EXPECT_EQ(space->read(0x02, 2), 0x5402u);
    EXPECT_EQ(space->read(0x01, 1), 0x11u);
    EXPECT_EQ(space->read(0x01, 2), 0xFFFFu); // not naturally aligned
    EXPECT_EQ(space->read(0x02, 4), 0xFFFFFFFFu);
    // Both 0xFF width 1 and 0xFC width 4 end exactly at 256, so they read the zeroed bytes.
    EXPECT_EQ(space->read(0xFF, 1), 0x00u); // last byte is in range
    EXPECT_EQ(space->read(0xFC, 4), 0x00000000u);
    EXPECT_EQ(space->read(0x00, 3), 0xFFFFFFFFu); // no such width
    space->write(0x3D, 0x7, 2);                   // misaligned write dropped
    // Byte 0x3D is zero, so the 16-bit read is just the line value 11.
    EXPECT_EQ(space->read(0x3C, 2), 11u);
}

TEST(ConfigSpace, HooksAnswerForTheirDword)
{
    auto space = sample_function();
    space->set_writable(0x80, 0xFFFFFFFFu);
    uint32_t last_written = 0;
    space->hook_write(0x80, [&](uint32_t value) { last_written = value; });
    space->hook_read(0x84, [](uint32_t) { return 0x11223344u; });
    space->write(0x82, 0xABCD, 2);
    // Offset 0x80 is fully writable, so the upper half takes 0xABCD and the lower half keeps its
    // zero.
    EXPECT_EQ(last_written, 0xABCD0000u); // the whole dword after the write
    EXPECT_EQ(space->read(0x84, 4), 0x11223344u);
    // Both narrow reads take their bytes from the hook's answer, not from storage.
    EXPECT_EQ(space->read(0x86, 2), 0x1122u);
    EXPECT_EQ(space->read(0x87, 1), 0x11u);
    EXPECT_EQ(space->snapshot()[0x84], 0u); // a dump shows the stored bytes
}

TEST(PciBus, AbsentFunctionsReadAllOnesAndIgnoreWrites)
{
    PciBus bus;
    ASSERT_TRUE(bus.add_function({2, 0, 0}, sample_function()));
    // A second function at a taken position is refused; device 32 and function 8 are out of range.
    EXPECT_FALSE(bus.add_function({2, 0, 0}, sample_function()));
    EXPECT_FALSE(bus.add_function({2, 32, 0}, sample_function()));
    EXPECT_FALSE(bus.add_function({2, 1, 8}, sample_function()));
    EXPECT_EQ(bus.config_read(2, 0, 0, 0, 4), 0x54021131u);
    EXPECT_EQ(bus.config_read(2, 0, 1, 0, 4), 0xFFFFFFFFu);
    EXPECT_EQ(bus.config_read(3, 0, 0, 0, 2), 0xFFFFu);
    EXPECT_EQ(bus.config_read(2, 5, 0, 0, 1), 0xFFu);
    // Offset 0x100 is past the space, so even a present function reads all ones.
    EXPECT_EQ(bus.config_read(2, 0, 0, 0x100, 4), 0xFFFFFFFFu);
    bus.config_write(2, 1, 0, 4, 6, 4); // nothing there: nothing happens
    bus.config_write(2, 0, 0, 4, 6, 4);
    // The write passed through the command mask: 6 & 0x0147 = 6.
    EXPECT_EQ(bus.config_read(2, 0, 0, 4, 2), 6u);
    EXPECT_EQ(bus.functions().size(), 1u);
}

} // namespace
} // namespace vboard
