/*
 * Runs the EEPROM bring-up against images built with a valid or broken checksum. It checks the
 * status, the record fields, where the second transfer landed, and the logged checksum line.
 */
#include <algorithm>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win32/windows.h"
#include "sdk/board/eeprom.h"
#include "sdk/board/testing/fake_i2c_bus.h"

namespace {

using namespace qmb::board;
using qmb::board::testing::FakeBus;
using qmb::core::DebugLog;

std::vector<uint8_t> eeprom_image(uint16_t type, uint8_t format, uint8_t revision, uint8_t assembly,
                                  const char* serial, bool good_sum = true)
{
    std::vector<uint8_t> e(256, 0);
    e[1] = static_cast<uint8_t>(type >> 8);
    e[2] = static_cast<uint8_t>(type);
    e[10] = format;
    e[11] = revision;
    e[12] = assembly;
    std::memcpy(&e[16], serial, std::min<size_t>(12, std::strlen(serial)));
    uint8_t sum = 0;
    // Byte 31 is the negated sum of bytes 0..30, so all 32 bytes sum to 0; passing good_sum as
    // false adds 1 to break it.
    for (int i = 0; i < 31; ++i)
        sum = static_cast<uint8_t>(sum + e[i]);
    e[31] = static_cast<uint8_t>(-sum + (good_sum ? 0 : 1));
    // Bytes 128..255 hold their own index, so image[200] == 200 proves the second 128-byte
    // transfer landed at offset 128.
    for (int i = 128; i < 256; ++i)
        e[i] = static_cast<uint8_t>(i);
    return e;
}

TEST(Eeprom, ImageAgainstTheBringUpsResult)
{
    struct Case
    {
        const char* what;
        std::vector<uint8_t> image; // empty: the part does not answer
        int status;
    };
    // Format revision 1 reads the second part and fills the record, then is refused for not being
    // 2. A blank part reads as type 0xFFFF. A silent part fails the first read with -1.
    const Case cases[] = {
        {"good", eeprom_image(0x101, 2, 3, 0xFF, "SN0000001234"), 0},
        {"bad checksum", eeprom_image(0x101, 2, 3, 0xFF, "SN0000001234", false), 0},
        {"format revision 1", eeprom_image(0x101, 1, 3, 0xFF, "SN0000001234"), QMB_ERR_NOT_SUPPORTED},
        {"blank", std::vector<uint8_t>(256, 0xFF), QMB_ERR_NOT_SUPPORTED},
        {"foreign type", eeprom_image(0x200, 2, 3, 0xFF, "X"), QMB_ERR_NOT_SUPPORTED},
        {"type 0x105", eeprom_image(0x105, 2, 3, 0xFF, "X"), QMB_ERR_NOT_SUPPORTED},
        {"silent", {}, -1},
    };
    for (const Case& c : cases) {
        FakeBus bus;
        if (!c.image.empty())
            bus.devices[kEepromAddress] = c.image;
        // The second part and the identity chip are always present, so only the first part's image
        // decides each outcome.
        bus.devices[kEepromSecondAddress] = std::vector<uint8_t>(128, 0x5A);
        bus.devices[kIdentityChipAddress] = {3, 0x04};
        BoardInfo info{};
        EepromInfo eeprom;
        uint8_t image[kEepromImageSize];
        // Clearing the debug output for each case lets the checksum line be searched for that case
        // alone.
        DebugLog log(-1);
        win32::debug_output::clear();
        EXPECT_EQ(describe_from_eeprom(1, info, eeprom, image, {}, bus, log, {}), c.status) << c.what;
        if (c.status != 0)
            continue;
        EXPECT_STREQ(info.serialNumber, "SN0000001234");
        EXPECT_EQ(info.subsystemId, 0x101u);
        EXPECT_EQ(info.boardRevision, 3);
        // Assembly byte 0xFF counts as 0.
        EXPECT_EQ(info.assembly, 0);
        EXPECT_EQ(image[200], 200);
        EXPECT_TRUE(win32::debug_output::contains(eeprom.checksum_ok ? "1:EEPROM checksum is: OK\n"
                                                                     : "1:EEPROM checksum is: BAD\n"))
            << c.what;
    }
}

} // namespace
