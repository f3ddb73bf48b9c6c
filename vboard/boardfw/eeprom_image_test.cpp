// The board's EEPROM image: the factory image and its faulty variants.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <numeric>
#include <string>

#include "vboard/boardfw/eeprom_image.h"

namespace vboard::boardfw {
namespace {

// Sums bytes 0..31 through an int and truncates to 8 bits, checking the zero-sum rule apart from
// checksum_of.
uint8_t sum32(const std::array<uint8_t, 256>& image)
{
    return uint8_t(std::accumulate(image.begin(), image.begin() + 32, 0));
}

TEST(EepromImage, FactoryImageAndEveryFaultyVariant)
{
    // Board revision 1, assembly 5 and a serial exactly 12 characters long, so the whole field is
    // compared.
    const EepromContents base{0x103, 1, 5, "TK0103020000"};
    struct Case
    {
        const char* variant; // the description's eeprom= value, or "" for a good part
        uint16_t type;
        uint8_t format;
        bool sums_to_zero;
    };
    const Case cases[] = {
        {"", 0x103, 2, true},           {"rev1", 0x103, 1, true},       {"badsum", 0x103, 2, false},
        {"type=0x100", 0x100, 2, true}, {"type=0x2A7", 0x2A7, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variant);
        // An empty variant means the good part: base is used as it stands.
        auto contents = *c.variant ? eeprom_variant(c.variant, base) : std::optional(base);
        ASSERT_TRUE(contents);
        const auto image = build_eeprom_image(*contents);
        EXPECT_EQ(image[1] << 8 | image[2], c.type); // most significant byte first
        EXPECT_EQ(image[10], c.format);
        EXPECT_EQ(image[11], 1);
        EXPECT_EQ(image[12], 5);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&image[16]), 12), "TK0103020000");
        EXPECT_EQ(sum32(image) == 0, c.sums_to_zero);
        // Bytes 32..37 stay zero because the builder writes nothing there.
        for (int i = 32; i < 38; ++i)
            EXPECT_EQ(image[i], 0) << "no watchdog event recorded";
        for (int i = 128; i < 256; ++i)
            ASSERT_EQ(image[i], 0xFF) << "user area erased";
    }
    const auto blank = build_eeprom_image(*eeprom_variant("blank", base));
    EXPECT_TRUE(std::all_of(blank.begin(), blank.end(), [](uint8_t b) { return b == 0xFF; }));
    // The empty string fails here because eeprom_variant has no branch for it; "type=0x10000" is
    // one past 16 bits.
    for (const char* bad : {"", "type=", "type=0x10000", "type=12x", "Blank", "rev2"})
        EXPECT_FALSE(eeprom_variant(bad, base)) << bad;
}

TEST(EepromImage, ShortSerialIsZeroFilledAndLongOneCut)
{
    EepromContents c{0x100, 2, 0, "AB"};
    auto image = build_eeprom_image(c);
    EXPECT_EQ(image[16], 'A');
    // "AB" fills bytes 16 and 17; bytes 18..27 stay zero.
    EXPECT_EQ(image[18], 0);
    c.serial = "0123456789ABCDEF";
    image = build_eeprom_image(c);
    // A 16-character serial keeps "0123456789AB", so byte 27 is 'B', and the checksum is computed
    // over the cut field.
    EXPECT_EQ(image[27], 'B');
    EXPECT_EQ(sum32(image), 0);
}

} // namespace
} // namespace vboard::boardfw
