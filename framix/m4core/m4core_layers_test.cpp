// The block and vector layers on crafted bit strings, and the watermark calls the macroblock
// layer makes.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "framix/m4core/decoder_state.h"
#include "framix/m4core/kernels.h"
#include "framix/m4core/motion.h"
#include "framix/m4core/stream_fixture.h"
#include "framix/m4core/vlc_data.h"
#include "framix/testing/bit_writer.h"

namespace {

using m4dec::BitWriter;

// A 176 x 144 instance and a context over it, reading the given bits.
struct Layer
{
    M4coreDecoder dec;
    std::vector<uint8_t> bits;
    std::unique_ptr<m4dec::Context> c;

    explicit Layer(const std::string& code)
    {
        EXPECT_EQ(dec.init(176, 144, false), M4CORE_OK);
        BitWriter w;
        w.put(code);
        w.put(std::string(64, '1')); // anything after the code under test
        bits = w.data();
        M4coreParams& p = dec.m4coreParams();
        c.reset(new m4dec::Context{*p.state,
                                   *p.tables,
                                   *p.bitstream,
                                   p.bitstream->reader,
                                   m4dec::reference_kernels(),
                                   m4core_verifier_of(p.state->watermark),
                                   {},
                                   {},
                                   {}});
        c->br.start(bits.data(), bits.size());
        c->s.vop.type = m4dec::kVopP;
    }
    M4coreState& s() { return c->s; }
    int16_t* block() { return c->b.block; }
};

struct BlockCase
{
    const char* what;
    bool intra;
    int quant_type;
    int quant;
    const char* bits;
    int position; // raster position checked
    int expected;
    int expected_63;
    bool error;
};

const BlockCase kBlockCases[] = {
    // Inter, first method: sign(l) (2Q|l| + (Q odd ? Q : Q - 1)).
    {"inter -1 at Q4", false, 0, 4, "0111 1", 0, -11, 0, false},
    {"inter 1 at Q5", false, 0, 5, "0111 0", 0, 15, 0, false},
    // Inter, second method with the default matrix, and its mismatch control on coefficient 63.
    {"matrix -1 at W17 Q3", false, 1, 3, "001111 1", 1, -9, 0, false},
    {"matrix 2 at Q2 (even sum)", false, 1, 2, "000011001 0", 0, 10, 1, false},
    {"matrix 2 at Q3 (odd sum)", false, 1, 3, "000011001 0", 0, 15, 0, false},
    // Escapes: level + LMAX(1, 0) = 4; run + RMAX(1, 1) + 1 = 41 (raster 22); fixed length.
    {"escape level", false, 0, 1, "0000011 0 0111 0", 0, 9, 0, false},
    {"escape run", false, 0, 1, "0000011 10 0111 0", 22, 3, 0, false},
    {"escape fixed", false, 0, 1, "0000011 11 1 000011 1 111111111110 1", 16, -5, 0, false},
    // A run past the last position is an error and stores nothing.
    {"run past 63", false, 0, 1, "0000011 11 0 111111 1 000000000001 1  10 0", 63, 3, 3, true},
    {"no code", false, 0, 1, "000000000000", 0, 0, 0, true},
    // Intra: the first block of a picture predicts its DC from 1024 (128 at scaler 8).
    {"intra DC from 1024", true, 0, 4, "011 0111 0", 0, 1024, 0, false},
    {"intra DC differential -2", true, 0, 4, "10 01 0111 0", 0, 1008, 0, false},
    // Second method intra AC: (2 l W Q) / 16 truncated, as the standard divides: -102 / 16.
    {"intra matrix -1 at W17 Q3", true, 1, 3, "011 0111 1", 1, -6, 1, false},
    {"intra first method 1 at Q4", true, 0, 4, "011 0111 0", 1, 11, 0, false},
};

class BlockLayer : public ::testing::TestWithParam<BlockCase>
{
};

TEST_P(BlockLayer, CoefficientsAsTheStandardReconstructsThem)
{
    const BlockCase& bc = GetParam();
    Layer l(bc.bits);
    l.s().vol.quant_type = bc.quant_type;
    l.s().quant = bc.quant;
    l.s().vop.type = bc.intra ? m4dec::kVopI : m4dec::kVopP;
    if (bc.intra) {
        l.s().mb_type[0] = m4dec::kMbIntra;
        m4dec::decode_block_intra(*l.c, 0, true, false);
    } else {
        m4dec::decode_block_inter(*l.c, 0);
    }
    EXPECT_EQ(l.s().error, bc.error ? 1 : 0) << bc.what;
    if (!bc.error || bc.position == 63) {
        EXPECT_EQ(l.block()[bc.position], bc.expected) << bc.what;
        if (bc.position != 63) {
            EXPECT_EQ(l.block()[63], bc.expected_63) << bc.what;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, BlockLayer, ::testing::ValuesIn(kBlockCases));

TEST(BlockLayer, UncodedIntraBlockWithAcPredictionTakesTheNeighboursRowAndStoresIt)
{
    // Block 2 predicts from block 0 above it when |A - B| < |B - C|.
    Layer l("011 011"); // two DC size 0 codes
    l.s().vop.type = m4dec::kVopI;
    l.s().quant = 4;
    l.s().mb_type[0] = m4dec::kMbIntra;
    l.s().watermark.verify = 1;
    m4dec::IntraPredictor& above = l.s().luma_pred[0][0];
    above.dc = 800;
    for (int i = 1; i < 8; ++i)
        above.row[i] = int16_t(i);
    m4dec::IntraPredictor& left = l.s().luma_pred[1][0];
    (void)left;
    // Block 2 at (0, 1): A (left) outside -> 1024, B outside -> 1024, C = 800: |0| < |224|.
    m4dec::decode_block_intra(*l.c, 2, false, true);
    EXPECT_EQ(l.s().error, 0);
    for (int i = 1; i < 8; ++i) {
        EXPECT_EQ(l.c->b.capture[2][i], i) << "captured level " << i;
        EXPECT_EQ(l.s().luma_pred[1][0].row[i], i) << "stored row " << i;
    }
    EXPECT_EQ(l.c->b.capture[2][0], 100); // DC level: 800 / 8
}

TEST(BlockLayer, PPictureIntraIgnoresPredictorsOfNonIntraNeighbours)
{
    Layer l("011");
    l.s().vop.type = m4dec::kVopP;
    l.s().quant = 4;
    l.s().mb_x = 1;
    l.s().mb_type[0] = m4dec::kMbNotCoded; // the left neighbour, skipped in this picture
    l.s().mb_type[1] = m4dec::kMbIntra;
    l.s().luma_pred[0][1].dc = 400; // left of block 0: stale from an earlier picture
    m4dec::decode_block_intra(*l.c, 0, false, false);
    EXPECT_EQ(l.block()[0], 1024);
}

// Each code of a two-level table, followed by any bits, looks up to its own row with its whole
// length, and every index no code starts is refused: the second levels are where the long codes
// (escape ranges, large vectors, wide DC sizes) live.
template <typename Layout, size_t N>
void expect_table_holds(const m4dec::VlcEntry* table, const m4dec::CodeRow (&rows)[N], const char* name,
                        const m4dec::CodeRow* extra = nullptr)
{
    std::vector<int> owner(size_t{1} << Layout::kMaxLength, -1);
    auto check = [&](const m4dec::CodeRow& row, int index) {
        const int len = static_cast<int>(std::strlen(row.bits));
        const uint32_t code = static_cast<uint32_t>(std::stoul(row.bits, nullptr, 2));
        for (uint32_t tail = 0; tail < (1u << (Layout::kMaxLength - len)); ++tail) {
            const uint32_t look = code << (Layout::kMaxLength - len) | tail;
            const m4dec::VlcEntry e = m4dec::vlc_lookup<Layout>(table, look);
            ASSERT_EQ(e.value, row.value) << name << " code " << row.bits;
            ASSERT_EQ(e.length, len) << name << " code " << row.bits;
            owner[look] = index;
        }
    };
    for (size_t i = 0; i < N; ++i)
        check(rows[i], static_cast<int>(i));
    if (extra)
        check(*extra, static_cast<int>(N));
    for (uint32_t look = 0; look < owner.size(); ++look) {
        if (owner[look] < 0) {
            ASSERT_EQ(m4dec::vlc_lookup<Layout>(table, look).length, 0) << name << " index " << look;
        }
    }
}

TEST(CodeTables, TwoLevelTablesHoldEveryCodeAndNothingElse)
{
    M4coreDecoder dec;
    ASSERT_EQ(dec.init(16, 16, false), M4CORE_OK);
    const M4coreTables& t = *dec.m4coreParams().tables;
    const m4dec::CodeRow escape{m4dec::kTcoefEscapeBits, m4dec::kTcoefEscape};
    expect_table_holds<m4dec::TcoefLayout>(t.tcoef_inter, m4dec::kTcoefInter, "inter", &escape);
    expect_table_holds<m4dec::TcoefLayout>(t.tcoef_intra, m4dec::kTcoefIntra, "intra", &escape);
    expect_table_holds<m4dec::MvdLayout>(t.mvd, m4dec::kMvd, "mvd");
    expect_table_holds<m4dec::DcLumaLayout>(t.dc_luma, m4dec::kDcSizeLuma, "dc luma");
    expect_table_holds<m4dec::DcChromaLayout>(t.dc_chroma, m4dec::kDcSizeChroma, "dc chroma");
}

TEST(Vectors, DifferencesWrapAndScaleWithTheFcode)
{
    struct Row
    {
        const char* bits;
        int fcode;
        int predictor;
        int expected;
    } rows[] = {
        {"001 0", 1, 31, -31},                                     // 31 + 2 wraps to -31
        {"001 1", 1, -31, 31},                                     // -31 - 2 wraps to 31
        {"1", 1, 5, 5},                                            // no difference
        {"0001 0 1", 2, 0, 6},                                     // (3 - 1) * 2 + 1 + 1
        {"0001 1 0", 2, 0, -5}, {"000000000010 0", 1, 0, 32 - 64}, // 32 is outside -32..31
    };
    for (const Row& r : rows) {
        Layer l(r.bits);
        EXPECT_EQ(m4dec::decode_mv_component(*l.c, r.fcode, r.predictor), r.expected) << r.bits;
        EXPECT_EQ(l.s().error, 0) << r.bits;
    }
    Layer bad("000000000000");
    m4dec::read_mvd(*bad.c);
    EXPECT_EQ(bad.s().error, 1);
}

TEST(Vectors, ChromaVectorsRoundTowardHalfSamples)
{
    const int one[][2] = {{3, 1}, {2, 1}, {-3, -1}, {4, 2}, {1, 1}, {0, 0}, {-1, -1}};
    for (const auto& r : one)
        EXPECT_EQ(m4dec::chroma_component(r[0]), r[1]) << r[0];
    const int four[][2] = {{4, 1}, {-4, -1}, {0, 0}, {16, 2}, {30, 4}, {-30, -4}, {3, 1}};
    for (const auto& r : four)
        EXPECT_EQ(m4dec::chroma_from_sum(r[0]), r[1]) << r[0];
}

// Direct mode fetches a macroblock whose four vectors are equal as one 16 x 16 block, with the
// chrominance vector of the one vector: that must be the four-vector rule's answer too.
TEST(Vectors, FourEqualVectorsHaveTheChromaVectorOfOne)
{
    for (int v = -4096; v <= 4095; ++v)
        ASSERT_EQ(m4dec::chroma_from_sum(4 * v), m4dec::chroma_component(v)) << v;
}

TEST(Vectors, PredictorUsesTheLeftAloneInTheFirstRowAndTheMedianBelow)
{
    Layer l("");
    M4coreState& s = l.s();
    const int w = s.mb_width;
    for (auto& v : s.mv[0])
        v = m4dec::Vector{3, -2};
    s.mb_x = 1;
    s.mb_y = 0;
    m4dec::Vector p = m4dec::predict_vector(*l.c, 0);
    EXPECT_EQ(p.x, 3);
    EXPECT_EQ(p.y, -2);
    s.mb_x = 0;
    p = m4dec::predict_vector(*l.c, 0);
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.y, 0);
    // Second row, column 1: A left (1, 1), B above (5, 5), C above right (9, -7): medians.
    for (auto& v : s.mv[w])
        v = m4dec::Vector{1, 1};
    for (auto& v : s.mv[1])
        v = m4dec::Vector{5, 5};
    for (auto& v : s.mv[2])
        v = m4dec::Vector{9, -7};
    s.mb_x = 1;
    s.mb_y = 1;
    p = m4dec::predict_vector(*l.c, 0);
    EXPECT_EQ(p.x, 5);
    EXPECT_EQ(p.y, 1);
    // A field-predicted neighbour offers its two field vectors' average, rounded up.
    s.mb_x = 1;
    s.mb_y = 0;
    s.field_store[0] = 1;
    s.mv[0][0] = m4dec::Vector{4, 6};
    s.mv[0][2] = m4dec::Vector{5, 8};
    p = m4dec::predict_vector(*l.c, 0);
    EXPECT_EQ(p.x, 5); // (9 >> 1) | 1
    EXPECT_EQ(p.y, 7); // (14 >> 1) | 0
}

// Prediction divides by a multiply where it can: the quotient the divider gives, for every
// divisor a DC scaler or quantiser takes, around zero, at the end of the range the multiply
// covers and beyond it.
TEST(BlockLayer, RoundedDivisionIsTheDividers)
{
    std::mt19937 rng(3);
    for (int b = 1; b <= 64; ++b) {
        auto check = [b](int a) {
            const int64_t x = a >= 0 ? int64_t{a} : -int64_t{a};
            const int64_t q = (x + b / 2) / b;
            ASSERT_EQ(m4dec::divide_round(a, b), a >= 0 ? q : -q) << a << " / " << b;
        };
        for (int a = -4 * b - 100; a <= 4 * b + 100; ++a)
            check(a);
        for (int a = (1 << 23) - 3 * b - 10; a <= (1 << 23) + 10; ++a) {
            check(a);
            check(-a);
        }
        for (int i = 0; i < 2000; ++i)
            check(static_cast<int>(rng() % (1u << 24)) - (1 << 23));
        check(1 << 30);
        check(-(1 << 30));
    }
}

// A not-coded macroblock is copied from the forward reference: the same samples as a frame
// prediction with a zero vector (whatever the rounding), at the picture's corners and inside,
// and nothing else of the picture changes.
TEST(MotionCompensation, NotCodedCopyIsTheZeroVectorPrediction)
{
    Layer l("");
    M4coreState& s = l.s();
    uint8_t* const* buffers = l.dec.m4coreParams().picture;
    const size_t bytes = size_t(s.picture_bytes);
    uint32_t seed = 7;
    for (size_t i = 0; i < bytes; ++i) {
        seed = seed * 1103515245u + 12345u;
        buffers[1][i] = static_cast<uint8_t>(seed >> 16);
    }
    l.c->fwd = m4dec::planes_of(s, buffers[1]);
    l.c->cur = m4dec::planes_of(s, buffers[0]);
    const int places[][2] = {
        {0, 0}, {s.mb_width - 1, 0}, {0, s.mb_height - 1}, {s.mb_width - 1, s.mb_height - 1}, {5, 4}};
    for (const auto& [x, y] : places) {
        s.mb_x = x;
        s.mb_y = y;
        std::memset(buffers[0], 0x55, bytes);
        m4dec::predict_frame(*l.c, m4dec::Source::kForward, m4dec::Vector{0, 0}, false, 1);
        const std::vector<uint8_t> predicted(buffers[0], buffers[0] + bytes);
        std::memset(buffers[0], 0x55, bytes);
        m4dec::copy_macroblock(*l.c, l.c->fwd);
        EXPECT_TRUE(std::equal(predicted.begin(), predicted.end(), buffers[0])) << x << ", " << y;
    }
}

// A field prediction reading past the top or bottom of the reference takes the reference
// picture's own first or last row, of whichever parity: references are extended as whole
// pictures. Every reference row holds its row number (luma) or 100 + it (chroma), so each
// predicted row names the row it came from.
TEST(FieldPrediction, ReadsBeyondThePictureTakeThePicturesEdgeRows)
{
    struct Row
    {
        const char* what;
        int mb_y;
        int vertical; // both field vectors, half samples of the picture (two field rows here)
        int top_select, bottom_select;
        int luma[16]; // predicted rows of the macroblock, top and bottom field interleaved
        int chroma[8];
    } rows[] = {
        {"above: the top field from the bottom one",
         0,
         -8,
         1,
         0,
         {0, 0, 0, 0, 1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10},
         {100, 100, 101, 100, 103, 102, 105, 104}},
        {"below: the top field from the top one",
         8,
         8,
         0,
         1,
         {132, 133, 134, 135, 136, 137, 138, 139, 140, 141, 142, 143, 143, 143, 143, 143},
         {166, 167, 168, 169, 170, 171, 171, 171}},
    };
    for (const Row& r : rows) {
        Layer l("");
        M4coreState& s = l.s();
        auto planes = [&s](uint8_t* buffer) {
            uint8_t* cb = buffer + size_t(s.luma_pitch) * s.luma_rows;
            uint8_t* cr = cb + size_t(s.chroma_pitch) * s.chroma_rows;
            const int chroma = m4dec::kChromaBorder * s.chroma_pitch + m4dec::kChromaBorder;
            return m4dec::Planes{buffer + m4dec::kLumaBorder * s.luma_pitch + m4dec::kLumaBorder, cb + chroma,
                                 cr + chroma};
        };
        const m4dec::Planes ref = planes(l.dec.m4coreParams().picture[1]);
        for (int y = 0; y < s.height; ++y)
            std::memset(ref.y + y * s.luma_pitch, y, size_t(s.width));
        for (int y = 0; y < s.height / 2; ++y) {
            std::memset(ref.cb + y * s.chroma_pitch, 100 + y, size_t(s.width / 2));
            std::memset(ref.cr + y * s.chroma_pitch, 100 + y, size_t(s.width / 2));
        }
        m4dec::extend_edges(s, ref);
        l.c->fwd = ref;
        l.c->cur = planes(l.dec.m4coreParams().picture[0]);
        s.mb_x = 2;
        s.mb_y = r.mb_y;
        const m4dec::Vector v{0, r.vertical};
        m4dec::predict_fields(*l.c, m4dec::Source::kForward, v, v, r.top_select, r.bottom_select, false, 0);
        for (int y = 0; y < 16; ++y)
            EXPECT_EQ(l.c->cur.y[(16 * r.mb_y + y) * s.luma_pitch + 35], r.luma[y])
                << r.what << ", row " << y;
        for (int y = 0; y < 8; ++y) {
            const int at = (8 * r.mb_y + y) * s.chroma_pitch + 19;
            EXPECT_EQ(l.c->cur.cb[at], r.chroma[y]) << r.what << ", Cb row " << y;
            EXPECT_EQ(l.c->cur.cr[at], r.chroma[y]) << r.what << ", Cr row " << y;
        }
    }
}

// Records the macroblock layer's calls.
struct RecordingHooks : M4coreWatermarkHooks
{
    int pictures = 0;
    std::vector<std::pair<int, int>> macroblocks; // number, next column
    std::vector<int> counters;
    std::vector<std::pair<int, int>> errors;
    int16_t first_dc = 0;
    void begin_picture() override { ++pictures; }
    void watermark_check_macroblock(const M4coreWatermarkSettings&, int32_t vop_counter, int32_t mb,
                                    int32_t next_column, const int16_t (&capture)[6][64],
                                    const int16_t (&)[6], uint32_t) override
    {
        if (macroblocks.empty())
            first_dc = capture[0][0];
        macroblocks.emplace_back(mb, next_column);
        counters.push_back(vop_counter);
    }
    void decode_error(int32_t vop_counter, int32_t position) override
    {
        errors.emplace_back(vop_counter, position);
    }
    int status(int32_t* frame, int32_t* position) override
    {
        *frame = 7;
        *position = 9;
        return M4CORE_WATERMARK_MISMATCH;
    }
};

TEST(WatermarkCalls, EveryIAndPMacroblockIsCheckedWhenVerificationIsOn)
{
    const auto frames = m4dec::split_frames(m4dec::read_file(m4dec::testdata_path("bframes_qcif.m4v")));
    for (int enable : {1, 3, 2, 0}) {
        RecordingHooks rec;
        M4coreDecoder dec;
        ASSERT_EQ(dec.init(176, 144, false), M4CORE_OK);
        M4coreWatermarkSetup setup{enable, 2, {}, &rec};
        ASSERT_EQ(dec.setup_watermark(setup), M4CORE_OK);
        EXPECT_EQ(dec.m4coreParams().state->watermark.early_report, enable >> 1);
        EXPECT_EQ(dec.m4coreParams().state->watermark.level_plus_one, 3);
        for (size_t k = 0; k < 4; ++k) // I, P, B, B in stream order
            ASSERT_EQ(dec.decode(frames[k].data(), frames[k].size(), nullptr, 0, false), M4CORE_OK);
        if (!(enable & 1)) {
            EXPECT_TRUE(rec.macroblocks.empty()) << enable;
            EXPECT_EQ(rec.pictures, 0);
            continue;
        }
        ASSERT_EQ(rec.macroblocks.size(), 2u * 99) << "the I and the P picture, not the B ones";
        EXPECT_EQ(rec.pictures, 2);
        for (size_t i = 0; i < rec.macroblocks.size(); ++i) {
            EXPECT_EQ(rec.macroblocks[i].first, int(i % 99));
            EXPECT_EQ(rec.macroblocks[i].second, int((i % 99 + 1) % 11)) << "column after the advance";
            EXPECT_EQ(rec.counters[i], i < 99 ? 0 : 1) << "pictures decoded before this one";
        }
        EXPECT_NE(rec.first_dc, 0);
    }
}

// Video packets leave the verifier's macroblock numbering as it is: every macroblock of each
// I and P picture in order, whatever packet it lies in.
TEST(WatermarkCalls, VideoPacketsKeepTheMacroblockNumbering)
{
    const auto frames = m4dec::split_frames(m4dec::read_file(m4dec::testdata_path("packets_cif.m4v")));
    ASSERT_GE(m4dec::resync_markers(frames[0]).size(), 10u);
    RecordingHooks rec;
    M4coreDecoder dec;
    ASSERT_EQ(dec.init(352, 288, false), M4CORE_OK);
    M4coreWatermarkSetup setup{1, 2, {}, &rec};
    ASSERT_EQ(dec.setup_watermark(setup), M4CORE_OK);
    for (size_t k = 0; k < 2; ++k) { // I, P
        int error = -1;
        ASSERT_EQ(dec.decode(frames[k].data(), frames[k].size(), nullptr, 0, false, &error), M4CORE_OK);
        EXPECT_EQ(error, 0);
    }
    EXPECT_TRUE(rec.errors.empty());
    ASSERT_EQ(rec.macroblocks.size(), 2u * 396);
    for (size_t i = 0; i < rec.macroblocks.size(); ++i)
        ASSERT_EQ(rec.macroblocks[i].first, int(i % 396)) << i;
}

// A lost video packet: the next packet does not start where the picture stands. The picture is
// a decoding error, reported to the verifier at the macroblock where the packets part, and is
// marked damaged when shown; the next whole intra picture is not.
TEST(VideoPackets, ALostPacketFailsThePicture)
{
    const auto frames = m4dec::split_frames(m4dec::read_file(m4dec::testdata_path("packets_cif.m4v")));
    const std::vector<uint8_t> lost = m4dec::without_first_packet(frames[0]);
    ASSERT_FALSE(lost.empty());
    RecordingHooks rec;
    M4coreDecoder dec;
    ASSERT_EQ(dec.init(352, 288, true), M4CORE_OK);
    M4coreWatermarkSetup setup{1, 2, {}, &rec};
    ASSERT_EQ(dec.setup_watermark(setup), M4CORE_OK);
    std::vector<uint8_t> out(352 * 288 * 3 / 2);
    int error = -1;
    ASSERT_EQ(dec.decode(lost.data(), lost.size(), out.data(), 352, true, &error), M4CORE_OK);
    EXPECT_EQ(error, 1);
    EXPECT_TRUE(dec.shown_picture_damaged());
    ASSERT_EQ(rec.errors.size(), 1u);
    EXPECT_EQ(rec.errors[0].first, 0);
    EXPECT_EQ(size_t(rec.errors[0].second), rec.macroblocks.size()) << "macroblocks decoded before the gap";
    EXPECT_GT(rec.macroblocks.size(), 0u);
    ASSERT_EQ(dec.decode(frames[0].data(), frames[0].size(), out.data(), 352, true, &error), M4CORE_OK);
    EXPECT_EQ(error, 0);
    EXPECT_FALSE(dec.shown_picture_damaged());
}

// INIT turns verification off, so the set-up must come after it: a set-up before a second INIT
// of the same instance verifies nothing until it is given again.
TEST(WatermarkCalls, InitAfterSetupTurnsVerificationOff)
{
    const auto frames = m4dec::split_frames(m4dec::read_file(m4dec::testdata_path("intra_qcif.m4v")));
    RecordingHooks rec;
    M4coreDecoder dec;
    ASSERT_EQ(dec.init(176, 144, false), M4CORE_OK);
    M4coreWatermarkSetup setup{3, 1, {}, &rec};
    ASSERT_EQ(dec.setup_watermark(setup), M4CORE_OK);
    M4coreParams& p = dec.m4coreParams();
    const int32_t low_delay = 0;
    ASSERT_EQ(m4core(1, M4CORE_OPTION_INIT, &p, const_cast<int32_t*>(&low_delay)), M4CORE_OK);
    EXPECT_EQ(p.state->watermark.verify, 0);
    ASSERT_EQ(dec.decode(frames[0].data(), frames[0].size(), nullptr, 0, false), M4CORE_OK);
    EXPECT_TRUE(rec.macroblocks.empty());
    EXPECT_EQ(rec.pictures, 0);

    ASSERT_EQ(dec.setup_watermark(setup), M4CORE_OK);
    ASSERT_EQ(dec.decode(frames[1].data(), frames[1].size(), nullptr, 0, false), M4CORE_OK);
    EXPECT_EQ(rec.macroblocks.size(), 99u);
    EXPECT_EQ(rec.pictures, 1);
}

// The set-up stores level + 1 for the verifier, whatever int the caller passes; the verifier
// bounds it to its tables.
TEST(WatermarkCalls, SetupStoresEveryLevelPlusOne)
{
    const struct
    {
        int32_t level;
        int32_t stored;
    } cases[] = {
        {0, 1}, {4, 5}, {7, 8}, {255, 256}, {-1, 0}, {INT32_MIN, INT32_MIN + 1}, {INT32_MAX, INT32_MAX}};
    for (const auto& c : cases) {
        M4coreDecoder dec;
        ASSERT_EQ(dec.init(176, 144, false), M4CORE_OK);
        M4coreWatermarkSetup setup{1, c.level, {}, nullptr};
        EXPECT_EQ(dec.setup_watermark(setup), M4CORE_OK) << c.level;
        EXPECT_EQ(dec.m4coreParams().state->watermark.level_plus_one, c.stored) << c.level;
    }
}

// Decode errors reach the instance's verifier also while verification is off, and the status
// is its verifier's; an instance that names none answers 4 with zero words.
TEST(WatermarkCalls, DecodeErrorsAreReportedWithThePositionAndStatusGoesThroughTheHooks)
{
    const auto frames = m4dec::split_frames(m4dec::read_file(m4dec::testdata_path("intra_qcif.m4v")));
    RecordingHooks rec;
    M4coreDecoder dec;
    ASSERT_EQ(dec.init(176, 144, false), M4CORE_OK);
    M4coreWatermarkSetup setup{0, 0, {}, &rec};
    ASSERT_EQ(dec.setup_watermark(setup), M4CORE_OK);
    ASSERT_EQ(dec.decode(frames[0].data(), frames[0].size(), nullptr, 0, false), M4CORE_OK);
    // A VOP whose first macroblock code is invalid: nine zero bits.
    BitWriter w;
    w.start_code(0xb6);
    w.put("00 0 1 00001 1 1 000 00100"); // I, time, coded, DC threshold, quantiser 4
    w.put("000000000 000000000");
    EXPECT_EQ(dec.decode(w.data().data(), w.data().size(), nullptr, 0, false), M4CORE_OK);
    ASSERT_EQ(rec.errors.size(), 1u);
    EXPECT_EQ(rec.errors[0], std::make_pair(1, 1));
    M4coreWatermarkStatus words{};
    EXPECT_EQ(m4core(1, M4CORE_OPTION_WATERMARK_STATUS, &dec.m4coreParams(), &words),
              M4CORE_WATERMARK_MISMATCH);
    EXPECT_EQ(words.frameWord, 7);
    EXPECT_EQ(words.positionWord, 9);

    M4coreDecoder without;
    ASSERT_EQ(without.init(176, 144, false), M4CORE_OK);
    EXPECT_EQ(without.decode(w.data().data(), w.data().size(), nullptr, 0, false), M4CORE_OK);
    int32_t frame = -1, position = -1;
    EXPECT_EQ(without.watermark_status(&frame, &position), M4CORE_WATERMARK_OK);
    EXPECT_EQ(frame, 0);
    EXPECT_EQ(position, 0);
    EXPECT_EQ(rec.errors.size(), 1u);
}

} // namespace

namespace {

// One intra macroblock in a 16 x 16 picture read with the default layer (4 time bits).
struct IntraMbCase
{
    const char* what;
    int vop_quant;
    const char* macroblock; // bits from mcbpc on
    int quant_after;
    int error;
};

const IntraMbCase kIntraMbCases[] = {
    {"plain intra", 10, "1 0 0011 011 011 011 011 11 11", 10, 0},
    {"stuffing before mcbpc", 10, "000000001 1 0 0011 011 011 011 011 11 11", 10, 0},
    {"dquant -2 stops at 1", 1, "0001 0 0011 01 011 011 011 011 11 11", 1, 0},
    {"dquant +2 stops at 31", 30, "0001 0 0011 11 011 011 011 011 11 11", 31, 0},
    {"dquant -1", 10, "0001 0 0011 00 011 011 011 011 11 11", 9, 0},
    {"invalid mcbpc", 10, "00000000 0000", 10, 1},
    {"invalid cbpy", 10, "1 0 000000 011 011 011 011 11 11", 10, 1},
};

class IntraMacroblock : public ::testing::TestWithParam<IntraMbCase>
{
};

TEST_P(IntraMacroblock, HeaderFieldsAndQuantiserUpdates)
{
    const IntraMbCase& mc = GetParam();
    M4coreDecoder dec;
    ASSERT_EQ(dec.init(16, 16, true), M4CORE_OK);
    BitWriter w;
    w.start_code(0xb6);
    w.put("00 0 1 0001 1 1 000"); // I, time, coded, DC threshold
    w.put(uint32_t(mc.vop_quant), 5);
    w.put(mc.macroblock);
    w.stuff();
    int error = -1;
    std::vector<uint8_t> out(16 * 24);
    ASSERT_EQ(dec.decode(w.data().data(), w.data().size(), out.data(), 16, true, &error), M4CORE_OK)
        << mc.what;
    EXPECT_EQ(error, mc.error) << mc.what;
    EXPECT_EQ(dec.m4coreParams().state->quant, mc.quant_after) << mc.what;
    if (!mc.error) {
        // Every block's DC predicted from 1024 with a zero differential: mid-grey, within the
        // rounding of 1024 to a multiple of the DC scaler.
        for (uint8_t v : out)
            ASSERT_NEAR(v, 128, 1) << mc.what;
        EXPECT_EQ(out[0], out[255]) << mc.what;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, IntraMacroblock, ::testing::ValuesIn(kIntraMbCases));

} // namespace
