// Streams from the virtual board's encoder, decoded by m4core, each with a verifier of its own:
// intact streams verify, and each kind of alteration is reported where the Parts of the chain
// meet it. The board's constants: groups of 5 columns; a QCIF picture is 11 x 9 macroblocks, so
// the groups of a row start at columns 0 and 5 (the last column joins the second group).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "framix/m4core/m4core.h"
#include "framix/m4core/stream_fixture.h"
#include "framix/watermark/watermark_group.h"
#include "framix/watermark/watermark_verifier.h"
#include "tests/testing/m4core_decode.h"
#include "vboard/encoder/camera_picture_source.h"
#include "vboard/encoder/mpeg4_encoder.h"

namespace framix::watermark {
namespace {

using qmb::test::WatermarkStatus;
using vboard::CameraPictureSource;
using vboard::EncoderSettings;
using vboard::Mpeg4Encoder;

constexpr int kWidth = 176, kHeight = 144, kPictures = 8, kLevel = 2;
constexpr int32_t kKey[16] = {0x51, 0xa2, 0x13, 0x04, 0xf5, 0x66, 0x37, 0x88,
                              0x99, 0x2a, 0xbb, 0x0c, 0xdd, 0x7e, 0x3f, 0x10};

using Frames = std::vector<std::vector<uint8_t>>;
using Alter = std::function<void(uint32_t picture, int mb, int16_t (&levels)[6][64])>;

Frames encode(const Alter& alter = nullptr, int intra_period = 6, int quant = 4)
{
    EncoderSettings s;
    s.width = kWidth;
    s.height = kHeight;
    s.quant = quant;
    s.intra_period = intra_period;
    s.watermark = true;
    s.watermark_level = kLevel;
    std::memcpy(s.watermark_key, kKey, sizeof(kKey));
    s.alter_levels = alter;
    Mpeg4Encoder enc(s);
    CameraPictureSource cam(3, kWidth, kHeight);
    Frames frames;
    for (int i = 0; i < kPictures; ++i)
        frames.push_back(enc.encode(cam.picture(uint32_t(i))));
    return frames;
}

// A verifier of its own for one decode.
std::vector<WatermarkStatus> verify(const Frames& frames, bool early, const int32_t (&key)[16] = kKey,
                                    const WatermarkConstants& constants = kBoardWatermark)
{
    WatermarkVerifier verifier(constants);
    M4coreWatermarkSetup setup{};
    setup.verifier = &verifier;
    setup.enable = 1 | (early ? 2 : 0);
    setup.level = kLevel;
    std::memcpy(setup.key, key, sizeof(setup.key));
    std::vector<WatermarkStatus> status;
    qmb::test::m4core_decode(frames, kWidth, kHeight, &setup, &status);
    return status;
}

// The first carrier of a macroblock: {block, raster position}, or {-1, -1}.
std::pair<int, int> first_carrier(const int16_t (&levels)[6][64])
{
    for (int b = 0; b < 6; ++b) {
        uint8_t carriers[64];
        const int n = watermark_select_carriers(kBoardWatermark, kLevel + 1, b, levels[b], carriers);
        for (int pos : kBoardWatermark.extraction_order)
            if (std::find(carriers, carriers + n, pos) != carriers + n)
                return {b, pos};
    }
    return {-1, -1};
}

TEST(WatermarkedStream, VerifiesIntactAndReportsEachAlteration)
{
    constexpr WatermarkStatus ok0{4, 0, 0};
    auto ok = [](int frame, int position = 0) { return WatermarkStatus{4, frame, position}; };
    auto bad = [](int frame, int position) { return WatermarkStatus{5, frame, position}; };
    struct Case
    {
        const char* name;
        bool early;
        Alter alter;
        std::function<void(Frames&)> edit; // on the coded frames
        const int32_t* key;
        std::vector<WatermarkStatus> expected; // after each decoded frame
        int intra_period = 6;
    };
    // Shared state of the alterations that copy or look for something.
    int16_t saved[6][64] = {};
    bool flipped = false;
    const std::vector<Case> cases = {
        {"intact", false, nullptr, nullptr, kKey, {ok0, ok(1), ok(2), ok(3), ok(4), ok(5), ok(6), ok(7)}},
        {"intact, early report",
         true,
         nullptr,
         nullptr,
         kKey,
         {ok0, ok(1), ok(2), ok(3), ok(4), ok(5), ok(6), ok(7)}},
        // In P pictures only the moving areas carry bits; in picture 2 the groups [22, 26]
        // (no carriers) and [27, 32] (six) lie on the moving box. A level of macroblock 24
        // outside the carriers changes the message that the bits of [27, 32] authenticate:
        // found when [33, 37] starts.
        {"one level changed",
         false,
         [](uint32_t picture, int mb, int16_t(&l)[6][64]) {
             if (picture == 2 && mb == 24)
                 l[0][63] = static_cast<int16_t>(l[0][63] + 1);
         },
         nullptr,
         kKey,
         {ok0, ok(1), bad(2, 33), ok(3, 33), ok(4, 33), ok(5, 33), ok(6, 33), ok(7, 33)}},
        {"one carrier bit flipped",
         false,
         [&flipped](uint32_t picture, int mb, int16_t(&l)[6][64]) {
             if (picture != 2 || mb < 27 || mb > 32 || flipped)
                 return;
             if (auto [b, pos] = first_carrier(l); b >= 0) {
                 l[b][pos] = static_cast<int16_t>(l[b][pos] < 0 ? -(-l[b][pos] ^ 1) : l[b][pos] ^ 1);
                 flipped = true;
             }
         },
         nullptr,
         kKey,
         {ok0, ok(1), bad(2, 33), ok(3, 33), ok(4, 33), ok(5, 33), ok(6, 33), ok(7, 33)}},
        // Macroblock 14 of I picture 6 replaced by that of I picture 0: its carriers hold picture
        // 0's chain, found when group [16, 21] starts.
        {"one macroblock replaced",
         false,
         [&saved](uint32_t picture, int mb, int16_t(&l)[6][64]) {
             if (picture == 0 && mb == 14)
                 std::memcpy(saved, l, sizeof(saved));
             if (picture == 6 && mb == 14)
                 std::memcpy(l, saved, sizeof(saved));
         },
         nullptr,
         kKey,
         {ok0, ok(1), ok(2), ok(3), ok(4), ok(5), bad(6, 16), ok(7, 16)}},
        // A picture dropped or moved is seen where the next picture's first group carries the
        // chain of a picture that was not decoded before it: with early report, at mba 5 (frame
        // word: the pictures decoded before). The still areas of P pictures are not coded, so
        // two P pictures can end in the same message and one of them go unseen; these streams
        // are all I pictures. Without early report, checks across pictures are not reported.
        {"one picture dropped",
         true,
         nullptr,
         [](Frames& f) { f.erase(f.begin() + 3); },
         kKey,
         {ok0, ok(1), ok(2), bad(3, 5), ok(4, 5), ok(5, 5), ok(6, 5)},
         1},
        {"one picture dropped, early report off",
         false,
         nullptr,
         [](Frames& f) { f.erase(f.begin() + 3); },
         kKey,
         {ok0, ok(1), ok(2), ok(3), ok(4), ok(5), ok(6)},
         1},
        {"two pictures swapped",
         true,
         nullptr,
         [](Frames& f) { std::swap(f[3], f[4]); },
         kKey,
         {ok0, ok(1), ok(2), bad(3, 5), bad(4, 5), bad(5, 5), ok(6, 5), ok(7, 5)},
         1},
    };
    for (const auto& c : cases) {
        flipped = false;
        Frames frames = encode(c.alter, c.intra_period);
        if (c.edit)
            c.edit(frames);
        int32_t key[16];
        std::memcpy(key, c.key, sizeof(key));
        EXPECT_EQ(verify(frames, c.early, key), c.expected) << c.name;
    }
}

// With another key every picture reports, at the first group start past the period whose
// group before it carried bits: row starts and column 5 (I pictures from the first row on, P
// pictures where the moving box is).
TEST(WatermarkedStream, AnotherKeyFailsEveryPicture)
{
    int32_t other_key[16];
    std::memcpy(other_key, kKey, sizeof(kKey));
    other_key[15] ^= 1;
    const auto status = verify(encode(), false, other_key);
    ASSERT_EQ(status.size(), size_t(kPictures));
    for (int i = 0; i < kPictures; ++i) {
        EXPECT_EQ(status[i].status, M4CORE_WATERMARK_MISMATCH) << i;
        EXPECT_EQ(status[i].frameWord, i);
        EXPECT_GT(status[i].positionWord, kBoardWatermark.period) << i;
        EXPECT_TRUE(status[i].positionWord % 11 == 0 || status[i].positionWord % 11 == 5) << status[i];
    }
    EXPECT_EQ(status[0].positionWord, 11);
    EXPECT_EQ(status[6].positionWord, 11);
}

// The byte counts that m4core hands over reach the large-block rule: with a luminance threshold
// of 0 every coded intra macroblock is large and no report is made, even with another key,
// while the board's thresholds let the same stream fail at once.
TEST(WatermarkedStream, LargeBlocksSilenceReports)
{
    int32_t other_key[16];
    std::memcpy(other_key, kKey, sizeof(kKey));
    other_key[0] ^= 0x80;
    const Frames frames = encode(nullptr, 1);
    WatermarkConstants small_blocks = kBoardWatermark;
    small_blocks.luma_threshold = 0;
    for (const auto& s : verify(frames, false, other_key, small_blocks))
        EXPECT_EQ(s.status, M4CORE_WATERMARK_OK) << s;
    EXPECT_EQ(verify(frames, false, other_key)[0].status, M4CORE_WATERMARK_MISMATCH);
}

// A picture cut short: the latch holds the picture and the macroblock count up to the failing
// one, and the next picture clears it.
TEST(WatermarkedStream, DecodeErrorSetsLatchWithPictureAndCount)
{
    Frames frames = encode();
    frames[2].resize(frames[2].size() / 2);
    const auto status = verify(frames, false);
    ASSERT_EQ(status.size(), size_t(kPictures));
    EXPECT_EQ(status[1], (WatermarkStatus{4, 1, 0}));
    EXPECT_EQ(status[2].status, M4CORE_WATERMARK_MISMATCH);
    EXPECT_EQ(status[2].frameWord, 2);
    EXPECT_GT(status[2].positionWord, 0);
    EXPECT_LT(status[2].positionWord, 99);
    EXPECT_EQ(status[3].status, M4CORE_WATERMARK_OK);
}

// The verifier that hashes its groups side by side against one that hashes and checks each
// group at its boundary, fed the same calls: every answer after every picture is the same.
class Differential final : public M4coreWatermarkHooks
{
public:
    WatermarkVerifier one{kBoardWatermark, 1};
    WatermarkVerifier batched{kBoardWatermark};
    std::vector<std::string> differences;
    int answers = 0, mismatches = 0;

    void begin_picture() override
    {
        one.begin_picture();
        batched.begin_picture();
    }
    void watermark_check_macroblock(const M4coreWatermarkSettings& settings, int32_t vop_counter,
                                    int32_t mb_number, int32_t next_column, const int16_t (&capture)[6][64],
                                    const int16_t (&byte_counts)[6], uint32_t coded) override
    {
        one.watermark_check_macroblock(settings, vop_counter, mb_number, next_column, capture, byte_counts,
                                       coded);
        batched.watermark_check_macroblock(settings, vop_counter, mb_number, next_column, capture,
                                           byte_counts, coded);
    }
    void decode_error(int32_t vop_counter, int32_t macroblocks_decoded) override
    {
        one.decode_error(vop_counter, macroblocks_decoded);
        batched.decode_error(vop_counter, macroblocks_decoded);
    }
    int status(int32_t* frameWord, int32_t* positionWord) override
    {
        int32_t f[2], p[2];
        const int s[2] = {one.status(&f[0], &p[0]), batched.status(&f[1], &p[1])};
        const bool latch[2] = {one.failureLatch(), batched.failureLatch()};
        if (s[0] != s[1] || f[0] != f[1] || p[0] != p[1] || latch[0] != latch[1])
            differences.push_back(stream + " picture " + std::to_string(picture) + ": " +
                                  std::to_string(s[0]) + "/" + std::to_string(f[0]) + "/" +
                                  std::to_string(p[0]) + " against " + std::to_string(s[1]) + "/" +
                                  std::to_string(f[1]) + "/" + std::to_string(p[1]));
        ++answers;
        mismatches += s[0] == M4CORE_WATERMARK_MISMATCH;
        *frameWord = f[0];
        *positionWord = p[0];
        return s[0];
    }

    // Decodes with a fresh instance; the two verifiers run on from stream to stream.
    void decode(const std::string& name, const Frames& frames, int width, int height, bool early,
                const int32_t (&key)[16] = kKey)
    {
        stream = name;
        M4coreDecoder dec;
        ASSERT_EQ(dec.init(width, height, false), M4CORE_OK) << name;
        M4coreWatermarkSetup setup{};
        setup.enable = 1 | (early ? 2 : 0);
        setup.level = kLevel;
        std::memcpy(setup.key, key, sizeof(setup.key));
        setup.verifier = this;
        ASSERT_EQ(dec.setup_watermark(setup), M4CORE_OK);
        std::vector<uint8_t> out(size_t(width) * (height + (height + 1) / 2));
        for (picture = 0; picture < int(frames.size()); ++picture) {
            const auto& f = frames[size_t(picture)];
            dec.decode(f.data(), f.size(), out.data(), width, true);
            int32_t frameWord, positionWord;
            dec.watermark_status(&frameWord, &positionWord);
        }
    }

private:
    std::string stream;
    int picture = 0;
};

TEST(WatermarkedStream, BatchedHashingAnswersAsOneGroupAtATime)
{
    Differential d;
    int16_t saved[6][64] = {};
    const std::vector<std::pair<const char*, Alter>> alterations = {
        {"intact", nullptr},
        {"levels changed",
         [](uint32_t picture, int mb, int16_t(&l)[6][64]) {
             if (mb % 7 == int(picture % 7))
                 l[mb % 6][63 - mb % 11] = static_cast<int16_t>(l[mb % 6][63 - mb % 11] + 1);
         }},
        {"carriers flipped",
         [](uint32_t picture, int mb, int16_t(&l)[6][64]) {
             if ((mb + int(picture)) % 13 != 0)
                 return;
             if (auto [b, pos] = first_carrier(l); b >= 0)
                 l[b][pos] = static_cast<int16_t>(l[b][pos] < 0 ? -(-l[b][pos] ^ 1) : l[b][pos] ^ 1);
         }},
        {"macroblocks replaced",
         [&saved](uint32_t picture, int mb, int16_t(&l)[6][64]) {
             if (picture == 0 && mb == 14)
                 std::memcpy(saved, l, sizeof(saved));
             if (picture > 0 && mb == 14 + int(picture) * 9)
                 std::memcpy(l, saved, sizeof(saved));
         }},
    };
    for (const bool early : {false, true}) {
        for (const auto& [name, alter] : alterations)
            for (const int intra_period : {1, 6})
                d.decode(std::string(name) + " intra " + std::to_string(intra_period),
                         encode(alter, intra_period), kWidth, kHeight, early);
        int32_t other_key[16];
        std::memcpy(other_key, kKey, sizeof(kKey));
        other_key[3] ^= 0x40;
        d.decode("another key", encode(), kWidth, kHeight, early, other_key);
        // Decode errors, with and without mismatches waiting for their check.
        Frames edited = encode(nullptr, 1);
        std::swap(edited[3], edited[4]);
        edited.erase(edited.begin() + 6);
        edited[1].resize(edited[1].size() / 2);
        edited[4].resize(edited[4].size() * 2 / 3);
        d.decode("swapped, dropped, cut", edited, kWidth, kHeight, early);
        d.decode("swapped, dropped, cut, another key", edited, kWidth, kHeight, early, other_key);
        // The decoder's corpus carries no watermark: mismatches at every size and group count.
        const std::pair<const char*, std::pair<int, int>> corpus[] = {
            {"intra_qcif", {176, 144}},    {"ipp_cif", {352, 288}},     {"bframes_qcif", {176, 144}},
            {"interlaced_sd", {720, 576}}, {"odd_size", {200, 120}},    {"odd_17x17", {17, 17}},
            {"ipb_720x480", {720, 480}},   {"packets_sd", {720, 576}},  {"q31_qcif", {176, 144}},
            {"mv4_pan_qcif", {176, 144}},  {"packets_cif", {352, 288}}, {"q2_noise_qcif", {176, 144}},
        };
        for (const auto& [name, size] : corpus) {
            const Frames frames =
                m4dec::split_frames(m4dec::read_file(m4dec::testdata_path(std::string(name) + ".m4v")));
            ASSERT_FALSE(frames.empty()) << name;
            d.decode(name, frames, size.first, size.second, early);
        }
    }
    EXPECT_TRUE(d.differences.empty())
        << d.differences.size() << " differences, the first: " << d.differences[0];
    // The streams gave both answers often enough for the comparison to mean something.
    EXPECT_GT(d.mismatches, 50);
    EXPECT_GT(d.answers - d.mismatches, 50);
}

} // namespace
} // namespace framix::watermark
