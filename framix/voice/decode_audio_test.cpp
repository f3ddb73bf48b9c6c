/*
 * Checks DecodeAudioBlock's byte counts and refusals, its output against reference PCM read from
 * fixture files, that no state carries from one block to the next, and how it treats a step index
 * past the table. Output buffers are prefilled with a sentinel, so a test can see exactly which
 * samples a call wrote.
 */
#include "framix/voice/decode_audio.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "framix/voice/voice_fixtures.h"

using framix::testing::kVoiceData;
using framix::testing::ReadFixture;
using framix::testing::ReadPcm;
using framix::voice::DecodeAudioBlock;

namespace {

TEST(DecodeAudioBlock, ByteCountsAndShortBlocks)
{
    std::vector<unsigned char> block(36, 0x37);
    // 0x5A5A marks samples the decoder has not touched.
    std::vector<short> out(80, 0x5A5A);
    EXPECT_EQ(DecodeAudioBlock(out.data(), block.data(), 3), -1);
    EXPECT_EQ(out[0], 0x5A5A);
    // A bare four-byte header holds no codes, so the call returns 0 and writes nothing.
    EXPECT_EQ(DecodeAudioBlock(out.data(), block.data(), 4), 0);
    EXPECT_EQ(out[0], 0x5A5A);
    // 36 bytes leave 32 code bytes at two samples each: 64 samples, 128 bytes.
    EXPECT_EQ(DecodeAudioBlock(out.data(), block.data(), 36), 128);
    EXPECT_NE(out[63], 0x5A5A);
    EXPECT_EQ(out[64], 0x5A5A) << "64 samples and no more";
    EXPECT_EQ(DecodeAudioBlock(out.data(), block.data(), -5), -1);
}

TEST(DecodeAudioBlock, RefusesNullPointersAndCountsThatDoNotFitAnInt)
{
    unsigned char block[8] = {};
    short out[8];
    EXPECT_EQ(DecodeAudioBlock(nullptr, block, 8), -1);
    EXPECT_EQ(DecodeAudioBlock(out, nullptr, 8), -1);
    // 4 * (length - 4) overflows an int: refused before anything is read.
    EXPECT_EQ(DecodeAudioBlock(out, block, INT_MAX), -1);
    // Here length - 4 is INT_MAX / 4 + 1, one past the limit; with 8-byte buffers, passing depends
    // on refusing before reading.
    EXPECT_EQ(DecodeAudioBlock(out, block, INT_MAX / 4 + 5), -1);
}

// The same blocks as ffmpeg's adpcm_ima_qt decoded them.
TEST(DecodeAudioBlock, DecodesAsTheReferenceDecoder)
{
    std::vector<uint8_t> blocks = ReadFixture(kVoiceData + "ima_blocks.bin");
    std::vector<int16_t> reference = ReadPcm(kVoiceData + "ima_decoded.s16");
    // Fixture blocks are 36 bytes each, and each matches 64 reference samples.
    size_t count = blocks.size() / 36;
    ASSERT_EQ(reference.size(), count * 64);
    for (size_t b = 0; b < count; ++b) {
        short out[64];
        ASSERT_EQ(DecodeAudioBlock(out, &blocks[b * 36], 36), 128);
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ(out[i], reference[b * 64 + i]) << "block " << b << " sample " << i;
    }
}

// Blocks are independent: each starts from its own header whatever came before.
TEST(DecodeAudioBlock, EachBlockStartsFromItsOwnHeader)
{
    std::vector<uint8_t> blocks = ReadFixture(kVoiceData + "ima_blocks.bin");
    ASSERT_GE(blocks.size(), 72u);
    short first[64], again[64], other[64];
    DecodeAudioBlock(first, &blocks[36], 36);
    // Decoding another block in between must not change the second decode of block 1.
    DecodeAudioBlock(other, &blocks[0], 36);
    DecodeAudioBlock(again, &blocks[36], 36);
    EXPECT_TRUE(std::equal(first, first + 64, again));
}

TEST(DecodeAudioBlock, StepIndexBeyondTheTableDecodesAsTheLastRow)
{
    // 12 bytes give 16 samples; both blocks share predictor 16 and codes, and differ only in step
    // index, 255 against 88.
    std::vector<unsigned char> wild(12, 0x3C), edge(12, 0x3C);
    wild[0] = edge[0] = 0x10;
    wild[1] = edge[1] = 0x00;
    wild[2] = 0xFF;
    edge[2] = 88;
    short a[16], b[16];
    ASSERT_EQ(DecodeAudioBlock(a, wild.data(), 12), 32);
    ASSERT_EQ(DecodeAudioBlock(b, edge.data(), 12), 32);
    EXPECT_TRUE(std::equal(a, a + 16, b));
}

} // namespace
