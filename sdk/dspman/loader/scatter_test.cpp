#include "sdk/dspman/loader/scatter.h"

#include <gtest/gtest.h>

#include <array>

namespace qmb::loader {
namespace {

const Scatter kLittleEndianWord{{{0xFF, 0, 0}, {0xFF00, 1, -8}, {0xFF0000, 2, -16}, {0xFF000000, 3, -24}}};
const Scatter kBigEndianWord{{{0xFF, 3, 0}, {0xFF00, 2, -8}, {0xFF0000, 1, -16}, {0xFF000000, 0, -24}}};
const Scatter kSplitField{{{0x1, 0, 7}, {0x3F80, 0, -7}, {0xFFFFC07E, 0, 8}}};

TEST(Scatter, WholeWordsLandInTheirByteOrder)
{
    std::array<uint8_t, 4> le{}, be{};
    scatter_write(le.data(), kLittleEndianWord, 0x11223344);
    scatter_write(be.data(), kBigEndianWord, 0x11223344);
    EXPECT_EQ(le, (std::array<uint8_t, 4>{0x44, 0x33, 0x22, 0x11}));
    EXPECT_EQ(be, (std::array<uint8_t, 4>{0x11, 0x22, 0x33, 0x44}));
    EXPECT_EQ(scatter_read(le.data(), kLittleEndianWord), 0x11223344u);
    EXPECT_EQ(scatter_read(be.data(), kBigEndianWord), 0x11223344u);
}

TEST(Scatter, SplitFieldReplacesOnlyTheCoveredBits)
{
    struct Case
    {
        uint32_t value;
        uint8_t before;
        uint8_t after;
    };
    // bit 0 of the value -> bit 7 of the byte; bits 7..13 -> bits 0..6; the rest never lands.
    const Case cases[] = {
        {0x00000001, 0x00, 0x80}, {0x00003F80, 0x00, 0x7F},
        {0xFFFFC07E, 0x5A, 0x00}, // none of the covered bits set: the byte is cleared, no stray bits
        {0x12345678, 0xFF, 0x2C}, {0xFFFFFFFF, 0x00, 0xFF},
    };
    for (const Case& c : cases) {
        uint8_t byte = c.before;
        scatter_write(&byte, kSplitField, c.value);
        EXPECT_EQ(byte, c.after) << std::hex << c.value;
    }
}

TEST(Scatter, ShiftsOfThirtyTwoOrMoreReachNothing)
{
    // Shifting a 32-bit value that far is undefined in C++; such a lane must leave the byte as it was.
    for (int8_t shift : {int8_t(32), int8_t(-32), int8_t(127), int8_t(-128)}) {
        const Scatter s{{{0xFFFFFFFF, 0, shift}}};
        uint8_t byte = 0xA5;
        scatter_write(&byte, s, 0xFFFFFFFF);
        EXPECT_EQ(byte, 0xA5) << int(shift);
        EXPECT_EQ(scatter_read(&byte, s), 0u) << int(shift);
    }
}

TEST(Scatter, NeighbouringBitsOfAPartialByteSurvive)
{
    // A 4-bit field in the high nibble of byte 1: the low nibble and byte 0 keep their bits.
    const Scatter nibble{{{0xF, 1, 4}, {0xFFFFFFF0, 1, 8}}};
    std::array<uint8_t, 2> bytes{0x77, 0x0C};
    scatter_write(bytes.data(), nibble, 0x9);
    EXPECT_EQ(bytes, (std::array<uint8_t, 2>{0x77, 0x9C}));
    EXPECT_EQ(scatter_read(bytes.data(), nibble), 0x9u);
}

} // namespace
} // namespace qmb::loader
