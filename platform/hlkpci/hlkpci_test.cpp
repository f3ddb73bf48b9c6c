/*
 * Tests the HLKPCI entry points against a vboard machine built from a text description and
 * installed for the process, which the library reaches as Machine::instance(). use() swaps in a
 * new machine whose description may add fault knobs, and SetUp uses the plain board. TearDown
 * checks that no opens, DMA buffers or views remain, both in the library's counts and in the
 * machine's memory, so every test must close all it opens. sdk_open walks the device entries the
 * way the SDK does, and config reads PCI configuration space through ports 0xCF8 and 0xCFC.
 */
#include "platform/hlkpci/hlkpci.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "vboard/machine.h"

namespace {

using vboard::Machine;

class Hlkpci : public ::testing::Test
{
protected:
    void use(const std::string& description)
    {
        // The old Install goes while its machine is still alive; assigning machine_ then destroys
        // that machine.
        install_.reset();
        machine_ = Machine::from_text(description);
        machine_->memory().set_log_unmapped(false);
        install_ = std::make_unique<Machine::Install>(*machine_);
    }
    void SetUp() override { use("board TOKAQ7\n"); }
    void TearDown() override
    {
        // A handle left open would also keep its buffers and views, so each leak shows here.
        EXPECT_EQ(hlkpci::open_handles(), 0u);
        EXPECT_EQ(hlkpci::live_dma_buffers(), 0u);
        EXPECT_EQ(hlkpci::live_mappings(), 0u);
        EXPECT_EQ(machine_->memory().live_dma_blocks(), 0u);
        EXPECT_EQ(machine_->memory().live_views(), 0u);
        install_.reset();
    }
    Machine& machine() { return *machine_; }

    // The board SDK's way in: try the eight device entries, keeping the handle each open gives.
    static HLKHANDLE sdk_open(int* used_entry)
    {
        // Each open gets the previous handle as current, so HLK_Open closes every unusable one it
        // replaces; the last handle comes back either way for the caller to close, and with all
        // entries unusable it is entry 7's.
        HLKHANDLE handle = 0;
        for (int i = 0; i < 8; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "TalvoPCIDevice%d", i);
            handle = HLK_Open(handle, "HLKPCI", name);
            if (HLK_IsActive(handle)) {
                *used_entry = i;
                return handle;
            }
        }
        *used_entry = -1;
        return handle;
    }

    static uint32_t config(HLKHANDLE h, unsigned bus, unsigned dev, unsigned offset)
    {
        // Bit 31 enables the access, the bus goes in at bit 16, the device at bit 11 and the
        // offset in the low bits: bus 2, device 1, offset 0x10 gives 0x80020810.
        HLK_WritePortDword(h, 0xCF8, 0x80000000u | bus << 16 | dev << 11 | offset);
        return HLK_ReadPortDword(h, 0xCFC);
    }

private:
    std::unique_ptr<Machine> machine_;
    std::unique_ptr<Machine::Install> install_;
};

TEST_F(Hlkpci, ToolsOpenEntryOneAndReadConfigurationThroughThePorts)
{
    HLKHANDLE h = HLK_Open(0, "HLKPCI", "TalvoPCIDevice1");
    ASSERT_NE(h, 0u);
    EXPECT_EQ(HLK_IsActive(h), 1);
    EXPECT_EQ(config(h, 2, 0, 0x00), 0x54021131u);
    EXPECT_EQ(config(h, 2, 0, 0x2C), 0x01004B52u);
    EXPECT_EQ(config(h, 2, 1, 0x00), 0x01004B52u);
    EXPECT_EQ(config(h, 2, 5, 0x00), 0xFFFFFFFFu);
    // The chipset quirk port.
    uint8_t v = HLK_ReadPortByte(h, 0x61);
    // Keeps bits 0, 1 and 3 of what was read and sets bit 2; the test expects only 0x04 to remain
    // in the control bits.
    HLK_WritePortByte(h, 0x61, static_cast<uint8_t>((v & 0x0B) | 0x04));
    EXPECT_EQ(machine().system_control().control_bits(), 0x04);
    HLK_Close(h);
}

TEST_F(Hlkpci, OpenRefusesOtherNames)
{
    // Out of range, no digit, two digits, wrong case, trailing space and null, each refused by
    // parse_entry.
    const char* const entries[] = {"TalvoPCIDevice8", "TalvoPCIDevice",   "TalvoPCIDevice10",
                                   "talvopcidevice1", "TalvoPCIDevice1 ", nullptr};
    for (const char* entry : entries)
        EXPECT_EQ(HLK_Open(0, "HLKPCI", entry), 0u) << (entry ? entry : "null");
    EXPECT_EQ(HLK_Open(0, "HLKPC", "TalvoPCIDevice1"), 0u);
    EXPECT_EQ(HLK_Open(0, nullptr, "TalvoPCIDevice1"), 0u);
}

TEST_F(Hlkpci, UnusableEntriesAreSkippedWithoutLeakingTheirHandles)
{
    struct Case
    {
        const char* knob;
        int entry; // the entry the SDK ends up with, -1 for none
    };
    // An empty knob leaves every entry usable, so the first one is taken; with hlkpci.open=fail
    // every open answers 0 and the handle ends as 0.
    const Case cases[] = {{"", 0},
                          {"fault hlkpci.unusable=0\n", 1},
                          {"fault hlkpci.unusable=0,1,2,3,4,5,6\n", 7},
                          {"fault hlkpci.unusable=all\n", -1},
                          {"fault hlkpci.open=fail\n", -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.knob);
        use(std::string("board TOKAQ7\n") + c.knob);
        int entry = -2;
        HLKHANDLE h = sdk_open(&entry);
        EXPECT_EQ(entry, c.entry);
        // Only the handle sdk_open returns may still be open.
        EXPECT_LE(hlkpci::open_handles(), 1u); // every unusable open was released by the next
        if (c.entry < 0) {
            EXPECT_EQ(HLK_IsActive(h), 0);
            // An unusable handle reaches nothing.
            EXPECT_EQ(config(h, 2, 0, 0), 0xFFFFFFFFu);
            // A record that would be valid for a usable handle, so that a 0 comes only from the
            // refused handle.
            DmaBufferRecord record{4096, 0, 0, 0, nullptr, {0, 0}};
            EXPECT_EQ(HLK_AllocateDMABuffer(h, &record), 0);
            EXPECT_EQ(MapPhysToLinear(h, machine().boards()[0]->sdram_phys(), 16), nullptr);
        } else {
            EXPECT_EQ(config(h, 2, 0, 0), 0x54021131u);
        }
        HLK_Close(h);
        EXPECT_EQ(hlkpci::open_handles(), 0u);
    }
}

TEST_F(Hlkpci, HandlesAreCheckedTokens)
{
    HLKHANDLE a = HLK_Open(0, "HLKPCI", "TalvoPCIDevice0");
    ASSERT_NE(a, 0u);
    // The SDK's reuse path: an active current handle comes back as it is.
    EXPECT_EQ(HLK_Open(a, "HLKPCI", "TalvoPCIDevice3"), a);
    EXPECT_EQ(hlkpci::open_handles(), 1u);
    HLK_Close(a);
    EXPECT_EQ(HLK_IsActive(a), 0);
    HLK_Close(a); // twice: nothing happens
    EXPECT_EQ(HLK_ReadPortDword(a, 0xCFC), 0xFFFFFFFFu);
    // The stale a finds no open, so this is a fresh open in the slot a had.
    HLKHANDLE b = HLK_Open(a, "HLKPCI", "TalvoPCIDevice0"); // same slot, new generation
    ASSERT_NE(b, 0u);
    EXPECT_NE(b, a);
    EXPECT_EQ(HLK_IsActive(a), 0);
    EXPECT_EQ(HLK_IsActive(b), 1);
    // b + 1 and b ^ 0x100 differ from b only in low bits and must still be refused.
    for (HLKHANDLE made_up : {0x1u, 0xFFu, 0xFFFFFFFFu, b + 1, b ^ 0x100u})
        EXPECT_EQ(HLK_IsActive(made_up), 0) << made_up;
    HLK_Close(b);
}

TEST_F(Hlkpci, DmaBuffersAreReachableFromTheMachine)
{
    HLKHANDLE h = HLK_Open(0, "HLKPCI", "TalvoPCIDevice1");
    // 0x30000 bytes; offset 0x2FFFC lies within the buffer's last four bytes.
    DmaBufferRecord record{0x30000, 0, 0, 0, nullptr, {0, 0}};
    ASSERT_EQ(HLK_AllocateDMABuffer(h, &record), 1);
    ASSERT_NE(record.physical, 0u);
    ASSERT_NE(record.process_address, nullptr);
    EXPECT_EQ(record.size, 0x30000u);
    // What the process writes, a bus master (the DSP) reads at the physical address.
    record.process_address[0x2FFFC] = 0x78;
    record.process_address[0x2FFFD] = 0x56;
    // The lower address holds the low byte, so 0x78 then 0x56 read back as 0x5678; likewise 0xD4
    // is the first byte of 0xA1B2C3D4.
    EXPECT_EQ(machine().memory().read16(record.physical + 0x2FFFC), 0x5678u);
    machine().memory().write32(record.physical, 0xA1B2C3D4u);
    EXPECT_EQ(record.process_address[0], 0xD4);
    EXPECT_EQ(hlkpci::live_dma_buffers(), 1u);

    DmaBufferRecord copy = record;
    HLK_FreeDMABuffer(h, &record);
    EXPECT_EQ(record.physical, 0u);
    EXPECT_EQ(record.process_address, nullptr);
    EXPECT_EQ(hlkpci::live_dma_buffers(), 0u);
    // The copy still names the freed buffer's id, which no buffer holds any more.
    HLK_FreeDMABuffer(h, &copy); // a stale copy frees nothing twice
    // With the block gone from memory, its physical address reads back as all ones.
    EXPECT_EQ(machine().memory().read32(copy.physical), 0xFFFFFFFFu);

    DmaBufferRecord empty{0, 0, 0, 0, nullptr, {0, 0}};
    EXPECT_EQ(HLK_AllocateDMABuffer(h, &empty), 0);
    EXPECT_EQ(HLK_AllocateDMABuffer(h, nullptr), 0);
    HLK_FreeDMABuffer(h, nullptr);
    HLK_Close(h);
}

TEST_F(Hlkpci, DmaFaultAnswers)
{
    use("board TOKAQ7\nfault hlkpci.dma=fail\n");
    HLKHANDLE h = HLK_Open(0, "HLKPCI", "TalvoPCIDevice0");
    // physical and process_address start nonzero so that the failed call is seen clearing them.
    DmaBufferRecord record{4096, 0, 0x1234, 0, reinterpret_cast<uint8_t*>(8), {0, 0}};
    EXPECT_EQ(HLK_AllocateDMABuffer(h, &record), 0);
    EXPECT_EQ(record.physical, 0u);
    EXPECT_EQ(record.process_address, nullptr);

    machine().set_fault("hlkpci.dma", "phys0");
    ASSERT_EQ(HLK_AllocateDMABuffer(h, &record), 1); // success, yet no usable physical address
    EXPECT_EQ(record.physical, 0u);
    EXPECT_NE(record.process_address, nullptr);
    EXPECT_EQ(hlkpci::live_dma_buffers(), 1u);
    HLK_FreeDMABuffer(h, &record); // the caller frees it again
    EXPECT_EQ(hlkpci::live_dma_buffers(), 0u);

    // A buffer left behind goes with the handle.
    machine().set_fault("hlkpci.dma", "");
    ASSERT_EQ(HLK_AllocateDMABuffer(h, &record), 1);
    EXPECT_NE(record.physical, 0u);
    HLK_Close(h);
}

TEST_F(Hlkpci, MappingsOfMemoryAndOfRegisterWindows)
{
    HLKHANDLE h = HLK_Open(0, "HLKPCI", "TalvoPCIDevice0");
    const vboard::Board& board = *machine().boards()[0];
    auto* sdram = static_cast<uint8_t*>(MapPhysToLinear(h, board.sdram_phys(), board.sdram_size()));
    EXPECT_EQ(sdram, board.sdram());

    // The PLX window as the SDK maps it: 256 bytes of BAR0, 1 MB of BAR2.
    uint32_t plx_bar0 = config(h, 2, 1, 0x10) & ~0xFu;
    uint32_t plx_bar2 = config(h, 2, 1, 0x18) & ~0xFu;
    auto* plx = static_cast<uint8_t*>(MapPhysToLinear(h, plx_bar0, 256));
    auto* las0 = static_cast<uint8_t*>(MapPhysToLinear(h, plx_bar2, 0x100000));
    ASSERT_NE(plx, nullptr);
    ASSERT_NE(las0, nullptr);
    // Register windows are touched only through the io_write accessors; a direct store would
    // fault.
    vboard::io_write32(plx + 0x6C, 0x00080000u);
    EXPECT_EQ(board.plx_registers()->read(0x6C, 4), 0x00080000u);
    vboard::io_write16(las0 + 3 * 0x20000 + 2, 0xBEEF);
    EXPECT_EQ(board.local_bus()->read(3 * 0x20000 + 2, 2), 0xBEEFu);
    // The SDRAM, BAR0 and BAR2 mappings.
    EXPECT_EQ(hlkpci::live_mappings(), 3u);

    EXPECT_EQ(MapPhysToLinear(h, 0x00001000u, 16), nullptr); // nothing there
    EXPECT_EQ(MapPhysToLinear(h, plx_bar0, 0), nullptr);
    // 0x200 bytes run past the 256-byte register window.
    EXPECT_EQ(MapPhysToLinear(h, plx_bar0, 0x200), nullptr); // beyond the 256-byte window

    HLK_UnmapPhysToLinear(h, plx_bar0, 256);
    HLK_UnmapPhysToLinear(h, plx_bar0, 256); // nothing left to unmap
    HLK_UnmapPhysToLinear(h, board.sdram_phys(), board.sdram_size());
    // Only the BAR2 mapping is left, for HLK_Close to return.
    EXPECT_EQ(hlkpci::live_mappings(), 1u);
    HLK_Close(h); // takes the local-bus mapping with it
}

} // namespace
