#include <gtest/gtest.h>

#include <cstdint>

#include "driver/daq/hlkdaq.h"
#include "driver/daq/version_resource.h"

namespace daq {
namespace {

// The image's version resource is queried by value name, and its numbers are those the driver
// answers a version negotiation with.
TEST(VersionResource, ValuesByNameAgreeWithTheNegotiatedVersion)
{
    struct Case
    {
        const char* name;
        const char* text; // null: no such value
    };
    const Case cases[] = {
        {"FileVersion", "1.0.5.12"},
        {"ProductVersion", "v1.0.5"},
        {"FileDescription", "HLKDAQ WDM Driver"},
        {"ProductName", "HLK Data Acquisition"},
        {"CompanyName", nullptr},
        {"productname", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        const char* text = dspmanVersionValue(c.name);
        if (c.text)
            EXPECT_STREQ(text, c.text) << c.name;
        else
            EXPECT_EQ(text, nullptr) << c.name;
    }
    const VersionResource& r = dspmanVersionResource();
    EXPECT_EQ(r.FileVersionMS(), 0x00010000u);
    EXPECT_EQ(r.FileVersionLS(), 0x0005000Cu);
    uint32_t version[3] = {1, 0, 0};
    ASSERT_EQ(dspmanKernelModeNegotiateVersion(&version[0], &version[1], &version[2]), statusSuccess);
    EXPECT_EQ(r.FileVersion[0], version[0]);
    EXPECT_EQ(r.FileVersion[1], version[1]);
    EXPECT_EQ(r.FileVersion[3], version[2]);
}

} // namespace
} // namespace daq
