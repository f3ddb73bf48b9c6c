/*
 * Checks that read_driver_settings replaces a default only with a four-byte value, keeps every
 * default when the key is absent and closes each key it opens. It also checks that the row table
 * lists the twenty names and defaults in reading order.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "driver/daq/settings.h"
#include "platform/kernel/registry.h"

namespace daq {
namespace {

TEST(Settings, ServiceKeyValuesReplaceDefaultsOnlyWhenFourBytesLong)
{
    const char* key = "\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Test";
    // One line of registry text under the test key, paired with the MapSDRAM value expected after
    // reading; the other checked settings must keep their defaults in every case.
    struct Case
    {
        const char* registry_line; // null: the key is absent
        uint32_t map_sdram;
    };
    // The null case leaves the key absent, so the read fails and the default 1 stays. The empty
    // line makes the key exist with no values. The eight-byte, two-byte and string forms keep the
    // default; only the dword and the four-byte hex value change it, to 0 and 5.
    const Case cases[] = {{nullptr, 1},
                          {"", 1},
                          {"\"MapSDRAM\"=dword:00000000", 0},
                          {"\"MapSDRAM\"=hex:00,00,00,00,00,00,00,00", 1},
                          {"\"MapSDRAM\"=hex:00,00", 1},
                          {"\"MapSDRAM\"=\"0\"", 1},
                          {"\"MapSDRAM\"=hex:05,00,00,00", 5}};
    for (const Case& c : cases) {
        // Loads a section header for the key followed by the case's line; the absent case loads
        // empty text.
        kernel::registry::load_text(c.registry_line ? std::string("[") + key + "]\n" + c.registry_line + "\n"
                                                    : "");
        // Zeroed so every default seen afterwards was written by read_driver_settings itself.
        HostTraceSettings host{};
        DriverSettings settings{};
        kernel::NTSTATUS open_status = 0;
        EXPECT_EQ(read_driver_settings(key, &host, &settings, &open_status), c.registry_line != nullptr);
        EXPECT_EQ(settings.MapSDRAM, c.map_sdram) << (c.registry_line ? c.registry_line : "absent");
        EXPECT_EQ(settings.MemorySize, 0x100000u);
        EXPECT_EQ(settings.MMIOInterruptNumber, 28u);
        EXPECT_EQ(host.HostTraceBufferSize, 0x1000u);
    }
    // Each successful read must have closed its key.
    EXPECT_EQ(kernel::registry::open_keys(), 0u);
    kernel::registry::clear();
    // The table: twenty values in reading order with their defaults.
    const std::vector<std::pair<std::string, uint32_t>> expected = {{"HostTraceBufferSize", 0x1000},
                                                                    {"HostTraceLevelBitmap", 1},
                                                                    {"HostTraceType", 0},
                                                                    {"TargetTraceBufferSize", 0x1000},
                                                                    {"TargetTraceLevelBitmap", 1},
                                                                    {"TargetTraceType", 0},
                                                                    {"MemorySize", 0x100000},
                                                                    {"MailboxCount", 64},
                                                                    {"ChannelCount", 16},
                                                                    {"VIntrCount", 4},
                                                                    {"MessageCount", 16},
                                                                    {"EventCount", 16},
                                                                    {"StreamCount", 16},
                                                                    {"NameSpaceCount", 64},
                                                                    {"MemoryCount", 64},
                                                                    {"SGBufferCount", 32},
                                                                    {"SpeculativeLoadFix", 0},
                                                                    {"PCIInterruptNumber", 0},
                                                                    {"MMIOInterruptNumber", 28},
                                                                    {"MapSDRAM", 1}};
    // Rebuilt from driver_setting_rows, so a reordered, renamed or re-defaulted row fails the
    // comparison.
    std::vector<std::pair<std::string, uint32_t>> rows;
    for (const SettingRow& r : driver_setting_rows())
        rows.emplace_back(r.name, r.default_value);
    EXPECT_EQ(rows, expected);
}

} // namespace
} // namespace daq
