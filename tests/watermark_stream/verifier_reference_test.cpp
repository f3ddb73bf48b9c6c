// The library's verifier against the plain one, both fed the same calls: every answer after
// every picture must be the same. The streams are the board's (intact, altered, cut short,
// verified with another key, at sizes whose rows end every way a group can), the decoder's
// corpus (no watermark: a mismatch in almost every picture), one after the other so that each
// stream starts its chain where the one before left the verifier; then made-up call sequences for the corners
// no stream reaches (other constants, rows of one macroblock, errors and status calls anywhere).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "framix/m4core/m4core.h"
#include "framix/m4core/stream_fixture.h"
#include "framix/watermark/reference_verifier.h"
#include "framix/watermark/watermark_verifier.h"
#include "vboard/encoder/camera_picture_source.h"
#include "vboard/encoder/mpeg4_encoder.h"
#include "vboard/watermark/watermark_embedder.h"

namespace framix::watermark {
namespace {

using Frames = std::vector<std::vector<uint8_t>>;
using Alter = std::function<void(uint32_t picture, int mb, int16_t (&levels)[6][64])>;

constexpr int32_t kKey[16] = {0x51, 0xa2, 0x13, 0x04, 0xf5, 0x66, 0x37, 0x88,
                              0x99, 0x2a, 0xbb, 0x0c, 0xdd, 0x7e, 0x3f, 0x10};

// Both verifiers behind one set of hooks; the library's answers go back to the caller.
class Tee final : public M4coreWatermarkHooks
{
public:
    Tee(const WatermarkConstants& k, int batch) : reference(k), library(k, batch) {}

    ReferenceVerifier reference;
    WatermarkVerifier library;
    std::string where;
    std::vector<std::string> differences;
    int answers = 0, mismatches = 0;

    void begin_stream() override
    {
        reference.begin_stream();
        library.begin_stream();
    }
    void begin_picture() override
    {
        reference.begin_picture();
        library.begin_picture();
    }
    void watermark_check_macroblock(const M4coreWatermarkSettings& settings, int32_t vop_counter,
                                    int32_t mb_number, int32_t next_column, const int16_t (&capture)[6][64],
                                    const int16_t (&byte_counts)[6], uint32_t coded) override
    {
        reference.watermark_check_macroblock(settings, vop_counter, mb_number, next_column, capture,
                                             byte_counts, coded);
        library.watermark_check_macroblock(settings, vop_counter, mb_number, next_column, capture,
                                           byte_counts, coded);
    }
    void decode_error(int32_t vop_counter, int32_t macroblocks_decoded) override
    {
        reference.decode_error(vop_counter, macroblocks_decoded);
        library.decode_error(vop_counter, macroblocks_decoded);
    }
    int status(int32_t* frameWord, int32_t* positionWord) override
    {
        int32_t f[2], p[2];
        const int s[2] = {reference.status(&f[0], &p[0]), library.status(&f[1], &p[1])};
        const bool latch[2] = {reference.failureLatch(), library.failureLatch()};
        if (s[0] != s[1] || f[0] != f[1] || p[0] != p[1] || latch[0] != latch[1])
            differences.push_back(where + ": " + std::to_string(s[0]) + "/" + std::to_string(f[0]) + "/" +
                                  std::to_string(p[0]) + "/" + std::to_string(latch[0]) + " against " +
                                  std::to_string(s[1]) + "/" + std::to_string(f[1]) + "/" +
                                  std::to_string(p[1]) + "/" + std::to_string(latch[1]));
        ++answers;
        mismatches += s[0] == M4CORE_WATERMARK_MISMATCH;
        *frameWord = f[1];
        *positionWord = p[1];
        return s[1];
    }

    void expect_agreement(int least_mismatches, int least_intact)
    {
        EXPECT_TRUE(differences.empty())
            << differences.size() << " differences, the first: " << differences[0];
        // Both answers came often enough for the comparison to mean something.
        EXPECT_GE(mismatches, least_mismatches);
        EXPECT_GE(answers - mismatches, least_intact);
    }
};

Frames encode_board(int width, int height, int pictures, int intra_period, int level,
                    const Alter& alter = nullptr)
{
    vboard::EncoderSettings s;
    s.width = width;
    s.height = height;
    s.intra_period = intra_period;
    s.watermark = true;
    s.watermark_level = level;
    std::memcpy(s.watermark_key, kKey, sizeof(kKey));
    s.alter_levels = alter;
    vboard::Mpeg4Encoder enc(s);
    vboard::CameraPictureSource cam(2, width, height);
    Frames frames;
    for (int i = 0; i < pictures; ++i)
        frames.push_back(enc.encode(cam.picture(uint32_t(i))));
    return frames;
}

// Decodes with a fresh instance, asking for the status after every frame.
void decode(Tee& tee, const std::string& name, const Frames& frames, int width, int height, bool early,
            int level, const int32_t (&key)[16] = kKey)
{
    M4coreDecoder dec;
    ASSERT_EQ(dec.init(width, height, false), M4CORE_OK) << name;
    M4coreWatermarkSetup setup{};
    setup.enable = 1 | (early ? 2 : 0);
    setup.level = level;
    std::memcpy(setup.key, key, sizeof(setup.key));
    setup.verifier = &tee;
    ASSERT_EQ(dec.setup_watermark(setup), M4CORE_OK);
    for (size_t i = 0; i < frames.size(); ++i) {
        tee.where = name + (early ? " (early)" : "") + ", frame " + std::to_string(i);
        dec.decode(frames[i].data(), frames[i].size(), nullptr, 0, false);
        int32_t frameWord, positionWord;
        dec.watermark_status(&frameWord, &positionWord);
    }
}

TEST(VerifierAgainstReference, BoardStreamsAndTheCorpusInTurn)
{
    int32_t other_key[16];
    std::memcpy(other_key, kKey, sizeof(kKey));
    other_key[9] ^= 0x20;
    struct Stream
    {
        std::string name;
        Frames frames;
        int width, height, level;
        const int32_t* key = kKey;
    };
    const auto corpus = [](const char* name) {
        return m4dec::split_frames(m4dec::read_file(m4dec::testdata_path(std::string(name) + ".m4v")));
    };
    const Frames unmarked_qcif = corpus("bframes_qcif");
    const Frames unmarked_cif = corpus("ipp_cif");
    const Frames unmarked_sd = corpus("interlaced_sd");
    ASSERT_FALSE(unmarked_qcif.empty());
    ASSERT_FALSE(unmarked_cif.empty());
    ASSERT_FALSE(unmarked_sd.empty());

    // Encoded once, decoded in this order for every batch size and report mode.
    std::vector<Stream> streams;
    // QCIF: rows of 11 (groups of 5 and 6); 96 wide: rows of 6, one group a row, so a
    // picture's second group start lies past the period; 16 wide: one column, no group starts.
    const std::pair<int, int> sizes[] = {{176, 144}, {96, 64}, {16, 32}};
    for (const auto& [w, h] : sizes) {
        const std::string size = std::to_string(w) + "x" + std::to_string(h);
        for (const int level : {0, 2, 4}) {
            const std::string at = size + " level " + std::to_string(level);
            streams.push_back({"intact " + at, encode_board(w, h, 7, 3, level), w, h, level});
            streams.push_back({"another key " + at, encode_board(w, h, 5, 3, level), w, h, level, other_key});
        }
        // Marked pictures right after unmarked ones: a new chain, the history run on.
        streams.push_back({"unmarked before " + size, unmarked_qcif, 176, 144, 2});
        streams.push_back({"intact after unmarked " + size, encode_board(w, h, 4, 2, 2), w, h, 2});
        const Alter changed = [](uint32_t picture, int mb, int16_t(&l)[6][64]) {
            if (mb % 5 == int(picture % 5))
                l[mb % 6][63 - mb % 13] = static_cast<int16_t>(l[mb % 6][63 - mb % 13] + 2 - mb % 3);
        };
        streams.push_back({"levels changed " + size, encode_board(w, h, 8, 4, 2, changed), w, h, 2});
        Frames cut = encode_board(w, h, 8, 3, 2);
        std::swap(cut[2], cut[3]);
        cut.erase(cut.begin() + 5);
        cut[1].resize(cut[1].size() / 2);
        cut[4].resize(cut[4].size() * 2 / 3);
        streams.push_back({"swapped, dropped, cut " + size, cut, w, h, 2});
    }
    streams.push_back({"unmarked CIF", unmarked_cif, 352, 288, 2});
    streams.push_back({"intact after CIF", encode_board(96, 64, 4, 2, 2), 96, 64, 2});
    streams.push_back({"unmarked interlaced", unmarked_sd, 720, 576, 2});
    streams.push_back({"intact after interlaced", encode_board(176, 144, 4, 2, 2), 176, 144, 2});

    for (const int batch : {WatermarkVerifier::kBatchGroups, 1, 3}) {
        Tee tee(kBoardWatermark, batch);
        for (const bool early : {false, true})
            for (const Stream& s : streams) {
                int32_t key[16];
                std::memcpy(key, s.key, sizeof(key));
                decode(tee, s.name, s.frames, s.width, s.height, early, s.level, key);
            }
        SCOPED_TRACE(batch);
        tee.expect_agreement(100, 100);
    }
}

// Constants other than the board's, several picture widths, and calls in orders no decoder
// makes (errors anywhere, pictures without begin_picture, new streams and status at any
// point), on levels that are partly marked and partly changed.
TEST(VerifierAgainstReference, MadeUpCallSequences)
{
    WatermarkConstants period_two = kBoardWatermark;
    period_two.period = 2;
    period_two.luma_cap = 2;
    period_two.chroma_cap = 1;
    period_two.luma_threshold = 60;
    WatermarkConstants period_one = period_two;
    period_one.period = 1;
    WatermarkConstants few_bits = kBoardWatermark; // fewer than the 128 bits of a digest
    few_bits.period = 3;
    few_bits.luma_cap = 1;
    few_bits.chroma_cap = 0;
    const WatermarkConstants* constants[] = {&kBoardWatermark, &period_two, &period_one, &few_bits};

    for (const WatermarkConstants* k : constants) {
        for (const int batch : {WatermarkVerifier::kBatchGroups, 1, 3}) {
            Tee tee(*k, batch);
            std::mt19937 rng(unsigned(k->period * 7 + batch));
            M4coreWatermarkSettings s{};
            s.verify = 1;
            std::memcpy(s.key, kKey, sizeof(s.key));
            int32_t vop = 0;
            for (int picture = 0; picture < 120; ++picture) {
                const int width = 1 + int(rng() % 9);
                const int mbs = width * (1 + int(rng() % 4));
                s.early_report = int(rng() % 3 == 0);
                s.level_plus_one = int(rng() % 9) - 1;
                if (rng() % 13 == 0)
                    s.key[rng() % 16] ^= int32_t(1 << (rng() % 10));
                const int marked = int(rng() % 4); // 0: unmarked, else marked
                const int tamper = int(rng() % 5); // 0: one level changed
                vboard::watermark::WatermarkEmbedder embedder(*k, std::max(0, s.level_plus_one - 1), s.key);
                // A new stream anywhere, also with checks still waiting for their digests.
                if (rng() % 9 == 0)
                    tee.begin_stream();
                if (rng() % 8 != 0)
                    tee.begin_picture();
                const int error_at = rng() % 6 == 0 ? int(rng() % unsigned(mbs)) : -1;
                for (int mb = 0; mb < mbs; ++mb) {
                    int16_t levels[6][64] = {};
                    int16_t byte_counts[6] = {};
                    uint32_t coded = 0;
                    const bool skipped = rng() % 3 == 0;
                    for (int b = 0; b < 6 && !skipped; ++b) {
                        if (rng() % 3 == 0)
                            continue;
                        coded |= 1u << b;
                        for (int j = 0; j < 64; ++j)
                            if (j < 10 || rng() % 11 == 0)
                                levels[b][j] = static_cast<int16_t>(int(rng() % 15) - 7);
                        byte_counts[b] = static_cast<int16_t>(rng() % 70);
                    }
                    const int next_column = (mb + 1) % width;
                    if (marked)
                        embedder.embed_macroblock(next_column, levels);
                    if (tamper == 0 && mb == mbs / 2)
                        levels[0][rng() % 64] ^= 2;
                    tee.where = "picture " + std::to_string(picture) + ", macroblock " + std::to_string(mb);
                    tee.watermark_check_macroblock(s, vop, mb, next_column, levels, byte_counts, coded);
                    if (mb == error_at) {
                        tee.decode_error(vop, mb + 1);
                        break;
                    }
                    if (rng() % 40 == 0) {
                        int32_t f, p;
                        tee.status(&f, &p);
                    }
                }
                tee.where = "after picture " + std::to_string(picture);
                int32_t f, p;
                tee.status(&f, &p);
                ++vop;
            }
            SCOPED_TRACE(std::to_string(k->period) + ", batch " + std::to_string(batch));
            tee.expect_agreement(10, 10);
        }
    }
}

} // namespace
} // namespace framix::watermark
