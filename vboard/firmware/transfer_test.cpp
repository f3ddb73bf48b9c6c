// Scatter-gather transfers and the debug-print record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>

#include "vboard/firmware/dsp_firmware.h"
#include "vboard/firmware/testing/firmware_host.h"

namespace vboard::firmware {
namespace {

using testing::FirmwareFixture;

class FirmwareScatterGather : public FirmwareFixture
{
protected:
    struct Run
    {
        uint32_t address, length;
    };
    // The record the driver publishes for buffer `name`: block "5\<name>", count, size, runs.
    void publish_record(const std::string& name, uint32_t size, const std::vector<Run>& runs,
                        uint32_t count_override = 0)
    {
        const uint32_t offset = tables_->create_memory("5\\" + name, 8 + 8 * uint32_t(runs.size()));
        const uint32_t at = tables_->block_da(offset);
        tables_->put(at, count_override ? count_override : uint32_t(runs.size()));
        tables_->put(at + 4, size);
        for (size_t i = 0; i < runs.size(); ++i) {
            tables_->put(at + 8 + 8 * uint32_t(i), runs[i].address);
            tables_->put(at + 12 + 8 * uint32_t(i), runs[i].length);
        }
    }
    DmaBlock page()
    {
        DmaBlock b = machine_->memory().allocate_dma(4096);
        pages_.push_back(b.phys);
        return b;
    }
    void TearDown() override
    {
        for (uint32_t p : pages_)
            machine_->memory().free_dma(p);
        FirmwareFixture::TearDown();
    }
    std::vector<uint32_t> pages_;
};

TEST_F(FirmwareScatterGather, WritesAndReadsAcrossScatteredRuns)
{
    build();
    boot();
    // A 6000-byte buffer: the last 1000 bytes of one page, then 4096 and 904 of two others.
    const DmaBlock a = page(), b = page(), c = page();
    publish_record("buf", 6000, {{a.phys + 3096, 1000}, {b.phys, 4096}, {c.phys, 904}});

    std::vector<uint8_t> pattern(6000);
    std::iota(pattern.begin(), pattern.end(), uint8_t(7));
    ASSERT_EQ(fw_->sg_write("buf", 0, pattern.data(), pattern.size()), TransferResult::ok);
    EXPECT_EQ(std::memcmp(a.host + 3096, pattern.data(), 1000), 0);
    EXPECT_EQ(std::memcmp(b.host, pattern.data() + 1000, 4096), 0);
    EXPECT_EQ(std::memcmp(c.host, pattern.data() + 5096, 904), 0);
    EXPECT_EQ(a.host[3095], 0);
    EXPECT_EQ(c.host[904], 0);

    // A read that starts inside the first run and ends inside the last.
    std::vector<uint8_t> back(5000);
    ASSERT_EQ(fw_->sg_read("buf", 990, back.data(), back.size()), TransferResult::ok);
    EXPECT_EQ(std::memcmp(back.data(), pattern.data() + 990, back.size()), 0);
}

// Behind a DEC 21554 the DSP reaches host memory only through the bridge's window: a run is
// addressed as every other host area, physical address plus the window base. A run given as the
// bare physical address does not reach the buffer (it may land in the DSP's own SDRAM).
TEST_F(FirmwareScatterGather, BehindTheBridgeRunsAreReachedThroughTheWindow)
{
    constexpr uint32_t window = 0x20000000;
    build({}, false, {}, "board TOKAQ7 variant=dec21554\n", window);
    const PciAddress at = machine_->boards()[0]->address();
    machine_->pci().config_write(at.bus, at.device, 0, 0x58, window, 4);
    boot();
    const DmaBlock a = page(), b = page();
    publish_record("seen", 5000, {{a.phys + window + 96, 4000}, {b.phys + window, 1000}});
    publish_record("bare", 100, {{b.phys + 2000, 100}});

    std::vector<uint8_t> pattern(5000);
    std::iota(pattern.begin(), pattern.end(), uint8_t(1));
    ASSERT_EQ(fw_->sg_write("seen", 0, pattern.data(), pattern.size()), TransferResult::ok);
    EXPECT_EQ(std::memcmp(a.host + 96, pattern.data(), 4000), 0);
    EXPECT_EQ(std::memcmp(b.host, pattern.data() + 4000, 1000), 0);
    fw_->sg_write("bare", 0, pattern.data(), 100);
    EXPECT_TRUE(std::all_of(b.host + 2000, b.host + 2100, [](uint8_t v) { return v == 0; }));
}

TEST_F(FirmwareScatterGather, RefusesWhatTheRecordDoesNotCover)
{
    build();
    boot();
    const DmaBlock a = page();
    publish_record("one", 1, {{a.phys, 1}});
    publish_record("short", 100, {{a.phys, 10}});        // runs shorter than the size
    publish_record("lying", 100, {{a.phys, 100}}, 1000); // count beyond the record block
    publish_record("nowhere", 100, {{0x7FFFF000, 100}}); // no memory behind the run
    publish_record("wraps", 100, {{0xFFFFFFF0, 100}});
    uint8_t data[200] = {1};

    struct Case
    {
        const char* name;
        uint32_t offset;
        size_t length;
        TransferResult expected;
    };
    const Case cases[] = {
        {"one", 0, 1, TransferResult::ok},
        {"one", 0, 2, TransferResult::out_of_range},
        {"one", 1, 1, TransferResult::out_of_range},
        {"one", 0xFFFFFFFF, 2, TransferResult::out_of_range},
        {"short", 0, 20, TransferResult::bad_record},
        {"lying", 0, 1, TransferResult::bad_record},
        {"nowhere", 0, 4, TransferResult::bus_error},
        {"wraps", 0, 100, TransferResult::bad_record},
        {"missing", 0, 1, TransferResult::no_record},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fw_->sg_write(c.name, c.offset, data, c.length), c.expected) << c.name << " " << c.offset;
    // Only the one good write moved anything; the refused ones moved nothing.
    EXPECT_EQ(a.host[0], 1);
    EXPECT_EQ(a.host[1], 0);
    data[0] = 2;
    EXPECT_EQ(fw_->sg_write("short", 0, data, 20), TransferResult::bad_record);
    EXPECT_EQ(a.host[0], 1);
}

TEST_F(FirmwareScatterGather, ReachesLockedPagesThroughTheResolver)
{
    build();
    boot();
    // A process page that is not machine RAM, at the physical number the host gave it.
    std::vector<uint8_t> process_page(4096, 0);
    constexpr uint32_t physical = 0x7FFF0000;
    fw_->set_page_resolver([&](uint32_t phys) -> uint8_t* {
        return (phys & ~0xFFFu) == physical ? process_page.data() + (phys & 0xFFF) : nullptr;
    });
    publish_record("user", 16, {{physical + 8, 16}});
    const uint8_t data[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1};
    ASSERT_EQ(fw_->sg_write("user", 0, data, sizeof data), TransferResult::ok);
    EXPECT_EQ(std::memcmp(process_page.data() + 8, data, sizeof data), 0);
}

// The host's search for the record, from the record's layout: the marker at a 64-byte boundary
// of SDRAM, then wrapped flag, size, write offset and the buffer's SDRAM address.
struct FoundLog
{
    uint32_t record_offset;
    uint32_t wrapped, size, write, start;
};

std::optional<FoundLog> scan(const uint8_t* sdram, uint32_t length, const char* marker)
{
    const size_t n = std::strlen(marker) + 1;
    for (uint32_t at = 0; at + 0x54 <= length; at += 64) {
        if (std::memcmp(sdram + at, marker, n) != 0)
            continue;
        auto word = [&](uint32_t o) {
            uint32_t v;
            std::memcpy(&v, sdram + at + o, 4);
            return v;
        };
        return FoundLog{at, word(0x40), word(0x48), word(0x4C), word(0x50)};
    }
    return std::nullopt;
}

class FirmwareDebugPrint : public FirmwareFixture
{
};

TEST_F(FirmwareDebugPrint, TheHostFindsTheRecordAndTheTextNotWrappedThenWrapped)
{
    build({.trace_buffer = 256});
    boot();
    const uint8_t* sdram = machine_->boards()[0]->sdram();
    const uint32_t sdram_length = machine_->boards()[0]->sdram_size();
    const uint32_t sdram_base = machine_->boards()[0]->sdram_phys();
    EXPECT_FALSE(scan(sdram, sdram_length, "HLKDAQ DSP debug print, second variant."));
    auto log = scan(sdram, sdram_length, "HLKDAQ DSP debug print record, first variant");
    ASSERT_TRUE(log);
    EXPECT_EQ(log->wrapped, 0u);
    EXPECT_EQ(log->size, 256u);
    ASSERT_GE(log->start, sdram_base);
    const uint8_t* buffer = sdram + (log->start - sdram_base);
    const std::string boot_line(reinterpret_cast<const char*>(buffer), log->write);
    EXPECT_NE(boot_line.find("dspfw: tables at"), std::string::npos) << boot_line;

    // Past the end: the oldest text is at the write offset, the newest before it.
    std::string text;
    for (int i = 0; text.size() < 300; ++i)
        text += "line " + std::to_string(i) + "\n";
    fw_->print(text);
    log = scan(sdram, sdram_length, "HLKDAQ DSP debug print record, first variant");
    ASSERT_TRUE(log);
    EXPECT_EQ(log->wrapped, 1u);
    ASSERT_LT(log->write, 256u);
    const std::string older(reinterpret_cast<const char*>(buffer) + log->write, 256 - log->write);
    const std::string newer(reinterpret_cast<const char*>(buffer), log->write);
    EXPECT_EQ(older + newer, text.substr(text.size() - 256));
}

TEST_F(FirmwareDebugPrint, SecondVariantAndNoBufferWhenTheHostAsksForNone)
{
    FirmwareOptions options;
    options.debug_marker_variant = 2;
    options.debug_record_offset = 0x100020; // rounded down to a 64-byte boundary
    build({}, false, options);
    boot();
    const uint8_t* sdram = machine_->boards()[0]->sdram();
    const uint32_t length = machine_->boards()[0]->sdram_size();
    auto log = scan(sdram, length, "HLKDAQ DSP debug print, second variant.");
    ASSERT_TRUE(log);
    EXPECT_EQ(log->record_offset, 0x100000u);
    EXPECT_EQ(log->size, 0x1000u);

    build({.trace_buffer = 0});
    boot();
    EXPECT_FALSE(
        scan(machine_->boards()[0]->sdram(), length, "HLKDAQ DSP debug print record, first variant"));
}

TEST_F(FirmwareDebugPrint, ABufferAskedLargerThanSdramIsCutToIt)
{
    FirmwareOptions options;
    options.debug_record_offset = 0xFFFF00;
    build({.trace_buffer = 0x100000}, false, options);
    boot();
    auto log = scan(machine_->boards()[0]->sdram(), machine_->boards()[0]->sdram_size(),
                    "HLKDAQ DSP debug print record, first variant");
    ASSERT_TRUE(log);
    EXPECT_EQ(log->size, 0x1000000u - 0xFFFF80u);
    fw_->print(std::string(1000, 'x')); // wraps many times inside SDRAM
}

} // namespace
} // namespace vboard::firmware
