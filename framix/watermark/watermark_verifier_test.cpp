#include "framix/watermark/watermark_verifier.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "framix/m4core/m4core.h"
#include "framix/watermark/watermark_group.h"
#include "vboard/watermark/watermark_embedder.h"

namespace framix::watermark {
namespace {

using vboard::watermark::WatermarkEmbedder;

// Small groups and short lists so that a few macroblocks hold several groups; thresholds high
// so that only the cases that want it meet a large block.
const WatermarkConstants kTest = {
    .period = 2,
    .luma_candidates = {1, 8, 9},
    .chroma_candidates = {1, 8},
    .luma_counts = {1, 2, 3, 3, 3, 3, 3, 3},
    .chroma_counts = {1, 2, 2, 2, 2, 2, 2, 2},
    .luma_cap = 2,
    .chroma_cap = 1,
    .extraction_order = {63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48,
                         47, 46, 45, 44, 43, 42, 41, 40, 39, 38, 37, 36, 35, 34, 33, 32,
                         31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16,
                         15, 14, 13, 12, 11, 10, 9,  8,  7,  6,  5,  4,  3,  2,  1,  0},
    .luma_threshold = 40,
    .chroma_threshold = 40,
    .key_placement = {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0},
};

constexpr int32_t kKey[16] = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3};
constexpr int kLevel = 2; // index 3 of the count tables: all three luma candidates

struct Macroblock
{
    int16_t levels[6][64] = {};
    int16_t byte_counts[6] = {};
    uint32_t coded = 0x3f; // the blocks whose levels the verifier may read
};
using Picture = std::vector<Macroblock>;

// Pictures of random sparse levels; macroblock 3 is not coded (zeros, no carriers).
std::vector<Picture> random_pictures(int count, int mbs, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<Picture> pictures(count, Picture(mbs));
    for (auto& picture : pictures)
        for (int m = 0; m < mbs; ++m) {
            auto& mb = picture[m];
            if (m == 3)
                continue;
            for (auto& block : mb.levels)
                for (int j = 0; j < 64; ++j)
                    if (j < 12 || rng() % 9 == 0)
                        block[j] = static_cast<int16_t>(int(rng() % 13) - 6);
            for (auto& n : mb.byte_counts)
                n = static_cast<int16_t>(rng() % 20);
        }
    return pictures;
}

void embed(std::vector<Picture>& pictures, int width_mbs, const int32_t (&key)[16], int level = kLevel,
           const WatermarkConstants& k = kTest)
{
    WatermarkEmbedder embedder(k, level, key);
    for (auto& picture : pictures)
        for (size_t i = 0; i < picture.size(); ++i)
            embedder.embed_macroblock(int((i + 1) % width_mbs), picture[i].levels);
}

M4coreWatermarkSettings settings(bool early, const int32_t (&key)[16] = kKey, int level = kLevel)
{
    M4coreWatermarkSettings s{};
    s.verify = 1;
    s.early_report = early;
    s.level_plus_one = level + 1;
    std::memcpy(s.key, key, sizeof(s.key));
    return s;
}

struct Result
{
    int status;
    int32_t frameWord;
    int32_t positionWord;
    bool operator==(const Result&) const = default;
};

// Feeds the pictures as the decoder would (picture counter from first_vop; a new instance, a
// new stream, from 0) and answers the status after each picture.
std::vector<Result> verify(WatermarkVerifier& v, const std::vector<Picture>& pictures, int width_mbs,
                           const M4coreWatermarkSettings& s, int first_vop = 0)
{
    std::vector<Result> results;
    int vop = first_vop;
    for (const auto& picture : pictures) {
        if (vop == 0)
            v.begin_stream();
        v.begin_picture();
        for (size_t i = 0; i < picture.size(); ++i)
            v.watermark_check_macroblock(s, vop, int(i), int((i + 1) % width_mbs), picture[i].levels,
                                         picture[i].byte_counts, picture[i].coded);
        Result r{};
        r.status = v.status(&r.frameWord, &r.positionWord);
        results.push_back(r);
        ++vop;
    }
    return results;
}

constexpr Result kOk{M4CORE_WATERMARK_OK, 0, 0};

// Index of the first carrier (in extraction order) of a block, or -1.
int first_carrier(const int16_t levels[64], int block, int level = kLevel)
{
    uint8_t carriers[64];
    const int n = watermark_select_carriers(kTest, level + 1, block, levels, carriers);
    for (int pos : kTest.extraction_order)
        if (std::find(carriers, carriers + n, pos) != carriers + n)
            return pos;
    return -1;
}

// First luma block of a macroblock with a carrier: {block, position}.
std::pair<int, int> carrier_in(const Macroblock& mb)
{
    for (int b = 0; b < 4; ++b)
        if (int pos = first_carrier(mb.levels[b], b); pos >= 0)
            return {b, pos};
    return {-1, -1};
}

// The board's table is usable, and a group carries at least the 128 bits of a digest even when
// it is only the period long; broken tables are told apart.
TEST(WatermarkRules, ConstantTablesAreChecked)
{
    EXPECT_TRUE(watermark_constants_valid(kBoardWatermark));
    EXPECT_TRUE(watermark_constants_valid(kTest));
    EXPECT_GE(kBoardWatermark.period * watermark_bits_per_macroblock(kBoardWatermark), 128);
    EXPECT_EQ(watermark_bit_capacity(kBoardWatermark), 6 * 30);
    EXPECT_EQ(watermark_message_capacity(kBoardWatermark), 6 * 384);

    const struct
    {
        const char* name;
        void (*spoil)(WatermarkConstants&);
    } cases[] = {
        {"period 0", [](WatermarkConstants& k) { k.period = 0; }},
        {"count beyond 64", [](WatermarkConstants& k) { k.luma_counts[3] = 65; }},
        {"candidate position 64", [](WatermarkConstants& k) { k.chroma_candidates[0] = 64; }},
        {"extraction order repeats a position",
         [](WatermarkConstants& k) { k.extraction_order[5] = k.extraction_order[6]; }},
        {"key placement repeats a position",
         [](WatermarkConstants& k) { k.key_placement[1] = k.key_placement[0]; }},
        {"key placement outside the block", [](WatermarkConstants& k) { k.key_placement[15] = 64; }},
    };
    for (const auto& c : cases) {
        WatermarkConstants k = kBoardWatermark;
        c.spoil(k);
        EXPECT_FALSE(watermark_constants_valid(k)) << c.name;
    }
}

TEST(WatermarkRules, CarrierSelectionAndMessageBytes)
{
    // Candidates 1, 8, 9 in that order, cap 2: -3 at 1 carries 1 and enters as -2, 4 at 8
    // carries 0 and enters as 4; 9 is not examined once the cap is met; +-1 never carries.
    int16_t levels[64] = {};
    levels[0] = 50;
    levels[1] = -3;
    levels[8] = 4;
    levels[9] = 5;
    levels[20] = -1;
    uint8_t carriers[64];
    ASSERT_EQ(watermark_select_carriers(kTest, 3, 0, levels, carriers), 2);
    EXPECT_EQ(carriers[0], 1);
    EXPECT_EQ(carriers[1], 8);
    uint8_t bytes[64];
    watermark_message_bytes(levels, carriers, 2, bytes);
    EXPECT_EQ(bytes[0], 50);
    EXPECT_EQ(bytes[1], 0xfe);
    EXPECT_EQ(bytes[8], 4);
    EXPECT_EQ(bytes[9], 5);
    EXPECT_EQ(bytes[20], 0xff);

    // Over the whole level range, carriers or not, against the rule as stated: a carrier enters
    // as sign(v) x (|v| with bit 0 cleared), any level as its low byte.
    std::mt19937 rng(5);
    uint8_t flags[64];
    for (int round = 0; round < 200; ++round) {
        int n = 0;
        for (int j = 0; j < 64; ++j) {
            levels[j] = static_cast<int16_t>(int(rng() % 4096) - 2048);
            flags[j] = static_cast<uint8_t>(rng() & 1);
            if (flags[j])
                carriers[n++] = static_cast<uint8_t>(j);
        }
        levels[round % 64] = round % 2 ? -2048 : 2047;
        watermark_message_bytes(levels, carriers, n, bytes);
        for (int j = 0; j < 64; ++j) {
            const int v = levels[j], magnitude = flags[j] ? std::abs(v) & ~1 : std::abs(v);
            ASSERT_EQ(bytes[j], static_cast<uint8_t>(v < 0 ? -magnitude : magnitude))
                << v << " flag " << int(flags[j]);
        }
    }
    std::memset(levels, 0, sizeof(levels));
    levels[0] = 50;
    levels[8] = 4;
    levels[9] = 5;
    levels[20] = -1;

    levels[1] = 1; // no longer a carrier: 9 takes its place
    ASSERT_EQ(watermark_select_carriers(kTest, 3, 0, levels, carriers), 2);
    EXPECT_EQ(carriers[0], 8);
    EXPECT_EQ(carriers[1], 9);
    // Chroma: candidates 1, 8, cap 1; a count index of 1 examines only the first.
    levels[1] = 0;
    EXPECT_EQ(watermark_select_carriers(kTest, 0, 4, levels, carriers), 0);
    ASSERT_EQ(watermark_select_carriers(kTest, 2, 5, levels, carriers), 1);
    EXPECT_EQ(carriers[0], 8);
    // A position listed twice is one carrier: the next candidate takes the second place.
    WatermarkConstants twice = kTest;
    twice.luma_candidates[1] = 1;
    levels[1] = -3;
    ASSERT_EQ(watermark_select_carriers(twice, 3, 0, levels, carriers), 2);
    EXPECT_EQ(carriers[0], 1);
    EXPECT_EQ(carriers[1], 9);
}

// The vector helpers the verifier reads a block with, against the rule stated plainly: a level
// may carry when it is neither 0 nor +-1, also at the ends of the 16-bit range, and a block
// with no nonzero level is a zero block.
TEST(WatermarkRules, LevelScansAgreeWithThePlainRule)
{
    const int16_t edges[] = {0, 1, -1, 2, -2, 3, -3, 2047, -2048, 32767, -32768, 255, 256, -256};
    std::mt19937 rng(9);
    for (int round = 0; round < 300; ++round) {
        int16_t levels[64] = {};
        const int filled = round % 3 == 0 ? 0 : int(rng() % 64);
        for (int i = 0; i < filled; ++i)
            levels[rng() % 64] = edges[rng() % std::size(edges)];
        for (int chunks = 0; chunks <= 4; ++chunks) {
            uint64_t plain = 0;
            for (int j = 0; j < 16 * chunks; ++j)
                if (levels[j] >= 2 || levels[j] <= -2)
                    plain |= uint64_t{1} << j;
            ASSERT_EQ(watermark_large_levels(levels, chunks), plain) << round << ", chunks " << chunks;
        }
        bool any = false;
        for (int16_t v : levels)
            any |= v != 0;
        int16_t copy[64];
        ASSERT_EQ(watermark_copy_levels(levels, copy), any) << round;
        ASSERT_EQ(std::memcmp(copy, levels, sizeof(levels)), 0) << round;
    }
}

// The embedder, checked against an HMAC that OpenSSL computes over a message this test builds
// itself: the bits carried by group 1 are the leading bits of HMAC(key block, message of group 0).
TEST(WatermarkRules, EmbeddedBitsAreTheHmacOfThePreviousGroup)
{
    const int width = 4; // groups: columns 0-1 and 2-3
    std::vector<Picture> pictures(1, Picture(width));
    for (auto& mb : pictures[0])
        for (int b = 0; b < 6; ++b) {
            // Carriers at 1 and 8 (luma) and 1 (chroma): exactly the caps.
            mb.levels[b][1] = static_cast<int16_t>(-2 - b);
            mb.levels[b][8] = static_cast<int16_t>(3 + b);
            mb.levels[b][9] = 1;
            mb.levels[b][40] = static_cast<int16_t>(-7);
        }
    embed(pictures, width, kKey);

    std::vector<uint8_t> message;
    for (int m = 0; m < 2; ++m)
        for (int b = 0; b < 6; ++b)
            for (int j = 0; j < 64; ++j) {
                int v = pictures[0][m].levels[b][j];
                const bool carrier = j == 1 || (j == 8 && b < 4);
                if (carrier)
                    v = v < 0 ? -(-v & ~1) : v & ~1;
                message.push_back(static_cast<uint8_t>(v));
            }
    uint8_t key_block[64] = {};
    for (int i = 0; i < 16; ++i)
        key_block[15 - i] = static_cast<uint8_t>(kKey[i]);
    uint8_t digest[16];
    unsigned len = 0;
    HMAC(EVP_md5(), key_block, 64, message.data(), message.size(), digest, &len);

    // Extraction order runs from 63 down, so position 8 gives its bit before position 1.
    std::vector<int> carried;
    for (int m = 2; m < 4; ++m)
        for (int b = 0; b < 6; ++b) {
            if (b < 4)
                carried.push_back(std::abs(pictures[0][m].levels[b][8]) & 1);
            carried.push_back(std::abs(pictures[0][m].levels[b][1]) & 1);
        }
    ASSERT_EQ(carried.size(), 20u);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(carried[i], (digest[i / 8] >> (7 - i % 8)) & 1) << "bit " << i;
}

// One tampering, one case: the expected status after each picture.
TEST(WatermarkVerifier, TellsIntactFromAlteredStreams)
{
    const int width = 4, height = 3, mbs = width * height; // group starts at mba 0, 2, 4, 6, 8, 10
    int32_t other_key[16];
    std::memcpy(other_key, kKey, sizeof(other_key));
    other_key[7] ^= 0x40;
    int32_t high_key[16];
    for (int i = 0; i < 16; ++i)
        high_key[i] = kKey[i] + 256 * (i + 1);

    struct Case
    {
        const char* name;
        bool early;
        std::function<void(std::vector<Picture>&)> tamper; // after embedding
        const int32_t* verify_key;
        std::vector<Result> expected; // after pictures 0, 1, 2
    };
    const std::vector<Case> cases = {
        {"clean", false, nullptr, kKey, {kOk, {4, 1, 0}, {4, 2, 0}}},
        {"clean, early report", true, nullptr, kKey, {kOk, {4, 1, 0}, {4, 2, 0}}},
        {"key values above 255", false, nullptr, high_key, {kOk, {4, 1, 0}, {4, 2, 0}}},
        // A level outside the carriers of group 2 (mba 4-5) changes its message: the bits of
        // group 3 no longer match, seen when group 4 (mba 8) starts.
        {"non-carrier level changed",
         false,
         [](auto& p) { p[1][5].levels[2][30] ^= 4; },
         kKey,
         {kOk, {5, 1, 8}, {4, 2, 8}}},
        {"carrier bit flipped",
         false,
         [](auto& p) {
             auto [b, pos] = carrier_in(p[1][6]);
             p[1][6].levels[b][pos] ^= 1;
         },
         kKey,
         {kOk, {5, 1, 8}, {4, 2, 8}}},
        // The carriers after it shift by one; here the shifted bits happen to match (they do a
        // quarter of the time), and the changed message of group 3 fails at group 5 (mba 10).
        {"carrier of 2 turned into 1",
         false,
         [](auto& p) {
             auto [b, pos] = carrier_in(p[1][6]);
             p[1][6].levels[b][pos] = p[1][6].levels[b][pos] < 0 ? -1 : 1;
         },
         kKey,
         {kOk, {5, 1, 10}, {4, 2, 10}}},
        {"macroblock replaced", false, [](auto& p) { p[1][7] = p[2][7]; }, kKey, {kOk, {5, 1, 8}, {4, 2, 8}}},
        // Without early report the first group start past the period is the first reportable one.
        {"wrong key", false, nullptr, other_key, {{5, 0, 4}, {5, 1, 4}, {5, 2, 4}}},
        // With it, the first comparison (mba 2 of the first picture: the bits of the chain's
        // first group against the digest of a group before the chain) is excused, the next one
        // reports.
        {"wrong key, early report", true, nullptr, other_key, {{5, 0, 4}, {5, 1, 0}, {5, 2, 0}}},
        // The last group of picture 0 is checked at mba 0 of picture 1: only with early report.
        {"last group altered, early report off",
         false,
         [](auto& p) { p[0][11].levels[0][40] ^= 2; },
         kKey,
         {kOk, {4, 1, 0}, {4, 2, 0}}},
        {"last group altered, early report on",
         true,
         [](auto& p) { p[0][9].levels[0][40] ^= 2; },
         kKey,
         {kOk, {5, 1, 0}, {4, 2, 0}}},
        {"picture dropped", true, [](auto& p) { p.erase(p.begin() + 1); }, kKey, {kOk, {5, 1, 2}}},
        {"pictures swapped", true, [](auto& p) { std::swap(p[1], p[2]); }, kKey, {kOk, {5, 1, 2}, {5, 2, 2}}},
        // Two changes in one picture: the position stays at the first report.
        {"second mismatch in the same picture",
         false,
         [](auto& p) {
             p[1][3].levels[1][50] ^= 8;
             p[1][7].levels[1][50] ^= 8;
         },
         kKey,
         {kOk, {5, 1, 6}, {4, 2, 6}}},
        // A large block among the ten macroblocks before a group start silences it.
        {"large block before the check",
         false,
         [](auto& p) {
             p[1][5].levels[2][30] ^= 4;
             p[1][2].byte_counts[4] = 41;
         },
         kKey,
         {kOk, {4, 1, 0}, {4, 2, 0}}},
        {"large block ten macroblocks back",
         false,
         [](auto& p) {
             p[1][5].levels[2][30] ^= 4;
             p[0][9].byte_counts[0] = 41; // mba 9 of picture 0 is 11 checks before mba 8 of picture 1
         },
         kKey,
         {kOk, {5, 1, 8}, {4, 2, 8}}},
    };
    for (const auto& c : cases) {
        auto pictures = random_pictures(3, mbs, 5);
        embed(pictures, width, kKey);
        if (c.tamper)
            c.tamper(pictures);
        int32_t key[16];
        std::memcpy(key, c.verify_key, sizeof(key));
        WatermarkVerifier v(kTest);
        const auto results = verify(v, pictures, width, settings(c.early, key));
        ASSERT_EQ(results.size(), c.expected.size()) << c.name;
        for (size_t i = 0; i < results.size(); ++i) {
            EXPECT_EQ(results[i].status, c.expected[i].status) << c.name << ", picture " << i;
            EXPECT_EQ(results[i].frameWord, c.expected[i].frameWord) << c.name << ", picture " << i;
            EXPECT_EQ(results[i].positionWord, c.expected[i].positionWord) << c.name << ", picture " << i;
        }
    }
}

// Uncoded macroblocks where groups start: the zero blocks that open a group and the groups of
// zero blocks alone are hashed from states computed once per key. Groups (period 2) at mba 0,
// 2, 4, 6, 8, 10: group 1 (mba 2-3) is uncoded, group 2 opens with an uncoded macroblock,
// group 3 with three zero blocks. Each case runs in the verifier's batches and one group at a
// time. The uncoded blocks are left out of the coded mask, as the decoder does, with stale
// levels that the verifier must not read.
TEST(WatermarkVerifier, GroupsOpeningWithUncodedMacroblocks)
{
    const int width = 4, mbs = 12;
    auto uncode = [](Macroblock& mb, int blocks) {
        for (int b = 0; b < blocks; ++b) {
            std::memset(mb.levels[b], 0, sizeof(mb.levels[b]));
            mb.byte_counts[b] = 0;
        }
    };
    // Zero blocks leave the coded mask, their levels stale.
    auto leave_out_zero_blocks = [](Macroblock& mb) {
        for (int b = 0; b < 6; ++b)
            if (std::all_of(mb.levels[b], mb.levels[b] + 64, [](int16_t l) { return l == 0; })) {
                mb.coded &= ~(1u << b);
                std::fill_n(mb.levels[b], 64, int16_t{-7});
            }
    };
    struct Case
    {
        const char* name;
        std::function<void(std::vector<Picture>&)> tamper; // after embedding
        std::vector<Result> expected;                      // after pictures 0, 1, 2
    };
    const std::vector<Case> cases = {
        {"clean", nullptr, {kOk, {4, 1, 0}, {4, 2, 0}}},
        // Group 2's message changes after its uncoded macroblock: group 3's bits fail at mba 8.
        {"level changed after an uncoded macroblock",
         [](auto& p) { p[1][5].levels[2][30] ^= 4; },
         {kOk, {5, 1, 8}, {4, 2, 8}}},
        {"level changed after zero blocks",
         [](auto& p) { p[1][6].levels[4][30] ^= 4; },
         {kOk, {5, 1, 10}, {4, 2, 10}}},
        // A level outside the carriers in the uncoded group: group 2 carries the wrong digest.
        {"uncoded group given a level",
         [](auto& p) {
             std::fill_n(p[1][3].levels[0], 64, int16_t{0});
             p[1][3].levels[0][40] = 2;
             p[1][3].coded |= 1;
         },
         {kOk, {5, 1, 6}, {4, 2, 6}}},
        {"coded macroblock dropped",
         [&](auto& p) {
             uncode(p[1][7], 6);
             leave_out_zero_blocks(p[1][7]);
         },
         {kOk, {5, 1, 10}, {4, 2, 10}}},
    };
    for (const auto& c : cases)
        for (const int batch : {WatermarkVerifier::kBatchGroups, 1}) {
            auto pictures = random_pictures(3, mbs, 7);
            for (auto& picture : pictures) {
                uncode(picture[2], 6);
                uncode(picture[4], 6);
                uncode(picture[6], 3);
            }
            embed(pictures, width, kKey);
            for (auto& picture : pictures)
                for (auto& mb : picture)
                    leave_out_zero_blocks(mb);
            if (c.tamper)
                c.tamper(pictures);
            WatermarkVerifier v(kTest, batch);
            const auto results = verify(v, pictures, width, settings(false));
            EXPECT_EQ(results, c.expected) << c.name << ", batches of " << batch;
        }
}

// Only the first comparison after a chain starts is excused, wherever it falls: its group
// carries the digest of a group before the chain, which the verifier never saw (the board's
// empty start, or the picture before the one where decoding started). With a period of 2 the
// groups of a picture four macroblocks wide start at 0, 2, 4, of one three wide at 0, 3, 6, so
// the first comparison falls at the period or past it; a stream started at its second picture
// (a player after a seek, in a new verifier) is intact, and an altered group is caught at its
// place whatever picture the chain started at.
TEST(WatermarkVerifier, OnlyTheFirstComparisonOfAChainIsExcused)
{
    int32_t other_key[16];
    std::memcpy(other_key, kKey, sizeof(other_key));
    other_key[0] ^= 1;
    const struct
    {
        const char* name;
        int width;
        bool early;
        const int32_t* verify_key;
        size_t first;                 // the picture the verifier starts at
        int tamper;                   // -1: none; 0: a carrier bit of picture 1's first group;
                                      // 1: a level of the first group of the first picture fed
        std::vector<Result> expected; // after each picture fed
    } cases[] = {
        {"wrong key, width 4", 4, true, other_key, 0, -1, {{5, 0, 4}, {5, 1, 0}}},
        {"wrong key, width 3", 3, false, other_key, 0, -1, {{5, 0, 6}, {5, 1, 3}}},
        {"wrong key, width 3, early report", 3, true, other_key, 0, -1, {{5, 0, 6}, {5, 1, 0}}},
        {"carrier of the second picture", 4, true, kKey, 0, 0, {kOk, {5, 1, 2}}},
        {"started at the second picture, width 4", 4, true, kKey, 1, -1, {kOk, {4, 1, 0}}},
        {"started at the second picture, width 3", 3, false, kKey, 1, -1, {kOk, {4, 1, 0}}},
        {"started at the second picture, width 3, early report", 3, true, kKey, 1, -1, {kOk, {4, 1, 0}}},
        {"started at the second picture, first group altered", 3, true, kKey, 1, 1, {{5, 0, 6}, {4, 1, 6}}},
    };
    for (const auto& c : cases) {
        auto pictures = random_pictures(3, 3 * c.width, 11);
        embed(pictures, c.width, kKey);
        if (c.tamper == 0) {
            auto [b, pos] = carrier_in(pictures[1][0]);
            ASSERT_GE(b, 0) << c.name;
            pictures[1][0].levels[b][pos] ^= 1;
        } else if (c.tamper == 1) {
            pictures[c.first][1].levels[2][40] ^= 4;
        }
        pictures.erase(pictures.begin(), pictures.begin() + static_cast<ptrdiff_t>(c.first));
        pictures.resize(c.expected.size());
        int32_t key[16];
        std::memcpy(key, c.verify_key, sizeof(key));
        WatermarkVerifier v(kTest);
        EXPECT_EQ(verify(v, pictures, c.width, settings(c.early, key)), c.expected) << c.name;
    }
}

// Widths where the last column joins the group before it (W - 1 a multiple of the period): the
// long groups fit the buffers, verify when intact and fail when altered. A picture one macroblock
// wide never starts a group and so can never fail.
TEST(WatermarkVerifier, LongGroupsAtTheRowEnd)
{
    // Width, and where the check after the altered group runs (-1: never).
    const struct
    {
        int width;
        int position;
    } cases[] = {{1, -1}, {3, 6}, {5, 7}, {9, 11}};
    for (auto [width, position] : cases) {
        const int mbs = width * 3;
        for (bool tampered : {false, true}) {
            auto pictures = random_pictures(2, mbs, 9);
            embed(pictures, width, kKey);
            if (tampered)
                pictures[1][width - 1].levels[5][60] ^= 16; // the last column of row 0
            WatermarkVerifier v(kTest);
            const auto results = verify(v, pictures, width, settings(false));
            EXPECT_EQ(results[0].status, M4CORE_WATERMARK_OK) << width;
            const bool detectable = tampered && position >= 0;
            EXPECT_EQ(results[1].status, detectable ? M4CORE_WATERMARK_MISMATCH : M4CORE_WATERMARK_OK)
                << width << (tampered ? " tampered" : " intact");
            if (detectable) {
                EXPECT_EQ(results[1].positionWord, position) << width;
            }
        }
    }
}

// Levels outside the count tables take the nearest end: a stream embedded at one level
// verifies at any level that reads the same table entry, and no level reads outside the tables.
TEST(WatermarkVerifier, LevelsOutsideTheTablesTakeTheNearestEnd)
{
    const struct
    {
        int embed_level;
        int verify_level;
    } cases[] = {{6, 7}, {6, 254}, {6, 255}, {6, 100000}, {-1, -5}, {-1, -100000}};
    for (const auto& c : cases) {
        auto pictures = random_pictures(2, 8, 3);
        embed(pictures, 4, kKey, c.embed_level);
        WatermarkVerifier v(kTest);
        const auto results = verify(v, pictures, 4, settings(true, kKey, c.verify_level));
        for (const auto& r : results)
            EXPECT_EQ(r.status, M4CORE_WATERMARK_OK) << c.verify_level;
    }
}

TEST(WatermarkVerifier, DecodeErrorsSetTheLatchUntilTheNextPicture)
{
    WatermarkVerifier v(kTest);
    auto pictures = random_pictures(2, 8, 4);
    embed(pictures, 4, kKey);
    verify(v, {pictures[0]}, 4, settings(false));

    Result r{};
    // An error in the first macroblock of an I picture: the count includes it.
    v.begin_picture();
    v.decode_error(1, 1);
    r.status = v.status(&r.frameWord, &r.positionWord);
    EXPECT_EQ(r, (Result{M4CORE_WATERMARK_MISMATCH, 1, 1}));

    // The next verified picture clears the latch; the words stay as they were.
    auto after = verify(v, {pictures[1]}, 4, settings(false), 2);
    EXPECT_EQ(after[0], (Result{M4CORE_WATERMARK_OK, 2, 1}));

    // A decode error at the period in the first picture is a mismatch, not the excused case.
    WatermarkVerifier fresh(kTest);
    fresh.begin_picture();
    fresh.decode_error(0, kTest.period);
    r.status = fresh.status(&r.frameWord, &r.positionWord);
    EXPECT_EQ(r, (Result{M4CORE_WATERMARK_MISMATCH, 0, kTest.period}));
    EXPECT_EQ(fresh.status(nullptr, nullptr), M4CORE_WATERMARK_MISMATCH);
}

// A stream verified after another answers as in a fresh verifier: its chain starts with it,
// as the board's does. Three columns with a period of 2 put the groups at 0, 3, 6, so the first
// check that may report (3) lies past the excused period: there the other stream's chain would
// have been compared. An altered first group is still caught.
TEST(WatermarkVerifier, EachStreamStartsItsOwnChain)
{
    const int width = 3, mbs = 9;
    auto before = random_pictures(2, mbs, 31);
    embed(before, width, kKey);
    for (const bool altered : {false, true})
        for (const bool early : {false, true}) {
            auto stream = random_pictures(3, mbs, 32);
            embed(stream, width, kKey);
            if (altered)
                stream[0][1].levels[2][40] ^= 4; // group 0's message: the bits of group 1 fail at 6
            WatermarkVerifier fresh(kTest);
            const auto expected = verify(fresh, stream, width, settings(early));
            WatermarkVerifier v(kTest);
            verify(v, before, width, settings(early));
            EXPECT_EQ(verify(v, stream, width, settings(early)), expected)
                << (altered ? "altered" : "intact") << (early ? ", early report" : "");
            EXPECT_EQ(expected[0], altered ? (Result{M4CORE_WATERMARK_MISMATCH, 0, 6}) : kOk);
        }
}

// The verifier follows the calls in the order they come; two streams decoded picture by picture
// in turn still verify within each picture without early report (the checks across pictures are
// not reported), while early report reports every join between them after their first pictures.
TEST(WatermarkVerifier, TwoStreamsInTurnShareOneChain)
{
    int32_t key_b[16];
    for (int i = 0; i < 16; ++i)
        key_b[i] = 100 + i;
    auto a = random_pictures(3, 12, 21);
    auto b = random_pictures(3, 12, 22);
    embed(a, 4, kKey);
    embed(b, 4, key_b);
    for (bool early : {false, true}) {
        WatermarkVerifier v(kTest);
        std::vector<int> statuses;
        for (int i = 0; i < 3; ++i) {
            statuses.push_back(verify(v, {a[i]}, 4, settings(early), i)[0].status);
            statuses.push_back(verify(v, {b[i]}, 4, settings(early, key_b), i)[0].status);
        }
        for (size_t i = 0; i < statuses.size(); ++i)
            EXPECT_EQ(statuses[i], early && i >= 2 ? M4CORE_WATERMARK_MISMATCH : M4CORE_WATERMARK_OK)
                << (early ? "early, " : "") << "picture " << i;
    }
}

} // namespace
} // namespace framix::watermark
