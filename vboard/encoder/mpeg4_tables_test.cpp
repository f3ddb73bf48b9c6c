/*
 * Checks the MPEG-4 tables and the bit writer. Chosen rows are compared with the codes as the
 * standard prints them, and each code set is checked to be prefix free with unique coefficient
 * events. The DC scaler and time-increment widths are tested against worked values, and the writer
 * against its exact output bytes. Codes are turned into strings of '0' and '1' so they compare as
 * text.
 */
#include "vboard/encoder/mpeg4_tables.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "vboard/encoder/bit_writer.h"

namespace vboard::mpeg4enc {
namespace {

// Reads length bits from the top down: code 0x03 with length 7 gives "0000011".
std::string bits(const Vlc& v)
{
    std::string s;
    for (int i = v.length - 1; i >= 0; --i)
        s += (v.code >> i & 1) ? '1' : '0';
    return s;
}

// No code of the set is the start of another: a reader could not tell them apart otherwise.
bool prefix_free(const std::vector<std::string>& codes)
{
    // Compares each code with the start of every other code, which is quadratic in the set size.
    // Two equal codes also fail, since each is a prefix of the other.
    for (size_t i = 0; i < codes.size(); ++i)
        for (size_t j = 0; j < codes.size(); ++j)
            if (i != j && codes[j].compare(0, codes[i].size(), codes[i]) == 0)
                return false;
    return true;
}

template <size_t N> std::vector<std::string> all(const Vlc (&table)[N])
{
    std::vector<std::string> out;
    for (const Vlc& v : table)
        out.push_back(bits(v));
    return out;
}

// Rows as the standard prints them (codes without the sign bit).
TEST(Mpeg4Tables, RowsMatchTheStandard)
{
    // Returns "absent" when no row has that (last, run, level), so a missing row fails with a
    // readable message.
    const auto tcoef = [](const TcoefCode(&t)[kTcoefCodes], int last, int run, int level) {
        for (const auto& row : t)
            if (row.last == last && row.run == run && row.level == level)
                return bits(row.vlc);
        return std::string("absent");
    };
    EXPECT_EQ(tcoef(kInterTcoef, 0, 0, 1), "10");
    EXPECT_EQ(tcoef(kInterTcoef, 0, 1, 1), "110");
    EXPECT_EQ(tcoef(kInterTcoef, 1, 0, 1), "0111");
    EXPECT_EQ(tcoef(kInterTcoef, 0, 0, 12), "00000100000");
    EXPECT_EQ(tcoef(kInterTcoef, 1, 40, 1), "000001011111");
    EXPECT_EQ(tcoef(kIntraTcoef, 0, 0, 2), "110");
    EXPECT_EQ(tcoef(kIntraTcoef, 0, 1, 1), "1110");
    EXPECT_EQ(tcoef(kIntraTcoef, 0, 0, 27), "000001010010");
    EXPECT_EQ(tcoef(kIntraTcoef, 1, 0, 8), "000001011001");
    EXPECT_EQ(tcoef(kIntraTcoef, 0, 15, 1), "absent"); // intra runs of last 0 end at 14
    EXPECT_EQ(bits(kTcoefEscape), "0000011");
    EXPECT_EQ(bits(kMcbpcIntra[0]), "1");
    EXPECT_EQ(bits(kMcbpcIntra[3]), "011");
    EXPECT_EQ(bits(kMcbpcInter[3]), "000101");
    EXPECT_EQ(bits(kCbpy[0]), "0011");
    EXPECT_EQ(bits(kCbpy[15]), "11");
    EXPECT_EQ(bits(kMvdMagnitude[1]), "01");
    EXPECT_EQ(bits(kMvdMagnitude[32]), "000000000010");
    EXPECT_EQ(bits(kDcSizeLuma[0]), "011");
    EXPECT_EQ(bits(kDcSizeChroma[12]), "000000000001");
    EXPECT_EQ(kZigzag[2], 8);
    EXPECT_EQ(kZigzag[63], 63);
    EXPECT_EQ(kZigzag[35], 56);
}

// Each table is a complete code a decoder can read: every event once, no code the start of
// another (the coefficient codes with their escape).
TEST(Mpeg4Tables, CodeSetsArePrefixFreeAndEventsUnique)
{
    for (const auto* t : {&kIntraTcoef, &kInterTcoef}) {
        // The escape code joins each coefficient set, because a decoder must tell it apart from
        // every event code.
        std::vector<std::string> codes{bits(kTcoefEscape)};
        std::set<std::tuple<int, int, int>> events;
        for (const auto& row : *t) {
            codes.push_back(bits(row.vlc));
            // insert reports false for an event seen before, and the message names that event.
            EXPECT_TRUE(events.insert({row.last, row.run, row.level}).second)
                << int(row.last) << " " << int(row.run) << " " << int(row.level);
        }
        EXPECT_TRUE(prefix_free(codes));
    }
    EXPECT_TRUE(prefix_free(all(kCbpy)));
    EXPECT_TRUE(prefix_free(all(kMvdMagnitude)));
    EXPECT_TRUE(prefix_free(all(kDcSizeLuma)));
    EXPECT_TRUE(prefix_free(all(kDcSizeChroma)));
    EXPECT_TRUE(prefix_free(all(kMcbpcIntra)));
    EXPECT_TRUE(prefix_free(all(kMcbpcInter)));
    // 64 distinct entries in a 64-entry scan mean no raster index appears twice.
    std::set<int> scan(std::begin(kZigzag), std::end(kZigzag));
    EXPECT_EQ(scan.size(), 64u);
}

TEST(Mpeg4Tables, DcScalerAndTimeIncrementBits)
{
    const struct
    {
        int quant, luma, chroma;
    } scalers[] = {{1, 8, 8},   {4, 8, 8},    {5, 10, 9},   {8, 16, 10},
                   {9, 17, 11}, {24, 32, 18}, {25, 34, 19}, {31, 46, 25}};
    for (const auto& s : scalers) {
        EXPECT_EQ(dc_scaler(s.quant, true), s.luma) << s.quant;
        EXPECT_EQ(dc_scaler(s.quant, false), s.chroma) << s.quant;
    }
    // For example, resolution 32 needs 5 bits for 31, while 33 needs 6 for 32. Resolution 1 still
    // gets 1 bit.
    const int increments[][2] = {{1, 1},  {2, 1},  {3, 2},      {25, 5},    {30, 5},
                                 {32, 5}, {33, 6}, {30000, 15}, {65535, 16}};
    for (const auto& i : increments)
        EXPECT_EQ(time_increment_bits(i[0]), i[1]) << i[0];
}

TEST(Mpeg4BitWriter, WritesMostSignificantFirstAndStuffsToTheByte)
{
    BitWriter w;
    // Three bits then nine ones make 12 bits. Stuffing adds a 0 and three 1s to reach the byte
    // boundary.
    w.put(0b101, 3);
    w.put(0x1ff, 9);
    w.stuff(); // 0 then 1s: 1011 1111 1111 0111
    // start_code emits 0x00 0x00 0x01 and then the code, as the expected bytes show.
    w.start_code(0xb6);
    w.stuff(); // aligned: a whole 0x7F
    w.put(0xdeadbeef, 32);
    EXPECT_EQ(w.take(),
              (std::vector<uint8_t>{0xbf, 0xf7, 0x00, 0x00, 0x01, 0xb6, 0x7f, 0xde, 0xad, 0xbe, 0xef}));
    EXPECT_TRUE(w.aligned());
}

} // namespace
} // namespace vboard::mpeg4enc
