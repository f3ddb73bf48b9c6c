// The frame level: headers it accepts, skips and refuses, not-coded pictures, damaged frames,
// the output copy and the option entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "framix/m4core/decoder_state.h"
#include "framix/m4core/m4core.h"
#include "framix/m4core/stream_fixture.h"
#include "framix/testing/bit_writer.h"

namespace {

using m4dec::BitWriter;
using Frames = std::vector<std::vector<uint8_t>>;

// The fixtures are 176 x 144 4:2:0 pictures, so a tightly packed picture is 176 * 144 * 3 / 2 =
// 38016 bytes: 25344 of luma plus two 6336-byte chroma planes.
constexpr int kW = 176, kH = 144;
constexpr size_t kPicture = size_t(kW) * kH * 3 / 2;

// Reads a named file from the test data and cuts it into frames, so element k is the k-th call's
// input.
Frames load(const char* name)
{
    return m4dec::split_frames(m4dec::read_file(m4dec::testdata_path(name)));
}

// The part of a frame from its VOP start code on (the headers in front of it dropped).
std::vector<uint8_t> vop_only(const std::vector<uint8_t>& frame)
{
    // Looks for the byte sequence 0 0 1 0xb6 and keeps everything from there on, so any headers in
    // front of the VOP are dropped.
    for (size_t i = 0; i + 4 <= frame.size(); ++i)
        if (frame[i] == 0 && frame[i + 1] == 0 && frame[i + 2] == 1 && frame[i + 3] == 0xb6)
            return std::vector<uint8_t>(frame.begin() + ptrdiff_t(i), frame.end());
    // With no VOP start code the result is empty, and a test feeding it decodes nothing.
    return {};
}

// Return codes and output buffers of a run of decode calls, indexed by call.
struct Decoded
{
    std::vector<int> results;
    Frames pictures; // output buffer after each call
};

// Each call gets a fresh zero-filled buffer at pitch kW with rendering on, so a call that writes
// nothing shows up as an all-zero picture.
Decoded decode_all(M4coreDecoder& dec, const Frames& frames)
{
    Decoded d;
    for (const auto& f : frames) {
        std::vector<uint8_t> out(kPicture, 0);
        d.results.push_back(dec.decode(f.data(), f.size(), out.data(), kW, true));
        d.pictures.push_back(out);
    }
    return d;
}

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros can only be used in functions
// returning void.
Decoded decode_fresh(const Frames& frames, bool low_delay = false)
{
    M4coreDecoder dec;
    EXPECT_EQ(dec.init(kW, kH, low_delay), M4CORE_OK);
    return decode_all(dec, frames);
}

// A video object layer for a 176 x 144, 25 Hz stream as the fixtures' VOPs expect, with the
// optional parts a variant turns on.
struct VolVariant
{
    const char* name;
    // Above 1 it also turns on the fields written only for later versions (quarter sample,
    // newpred, reduced resolution) and widens the sprite field to two bits.
    int verid;         // 0: no object layer identifier
    bool extended_par; // aspect ratio 15 with its 16 bits
    bool control;      // control parameters with VBV
    int shape;
    int sprite;
    bool data_partitioned;
    bool scalability;
    bool complexity; // estimation enabled
    // Written into the 13-bit width field; any value other than kW no longer matches the
    // instance's init size.
    int width;
    // Turns on the quantisation type and loads an intra matrix whose first 8-bit entry is 0.
    bool mpeg_matrix_zero_first;
    bool user_data_after;
    bool expect_ok;
};

// Builds the headers bit by bit in the field order below, then appends the given VOP unchanged.
std::vector<uint8_t> make_vol_frame(const VolVariant& v, const std::vector<uint8_t>& vop)
{
    BitWriter w;
    w.start_code(0x00); // video object
    w.start_code(0x20); // video object layer
    w.put(0, 1);        // random accessible
    w.put(1, 8);        // simple object
    // Identifier flag, then the 4-bit verid and a 3-bit priority of 1.
    if (v.verid) {
        w.put(1, 1);
        w.put(uint32_t(v.verid), 4);
        w.put(1, 3);
    } else {
        w.put(0, 1);
    }
    // Aspect ratio code 15 is followed by an 8-bit width and an 8-bit height; otherwise code 1 is
    // written with nothing after it.
    if (v.extended_par) {
        w.put(15, 4);
        w.put(12, 8);
        w.put(11, 8);
    } else {
        w.put(1, 4);
    }
    if (v.control) {
        w.put(1, 1);
        w.put(1, 2); // 4:2:0
        w.put(0, 1); // low delay
        w.put(1, 1); // VBV parameters
        // The VBV bit rate, buffer size and occupancy fields, with their marker bits, given as a
        // string of bits.
        w.put("000000000000001 1 000000000000000 1 000000000000001 1 000 00000000001 1 000000000000000 1");
    } else {
        w.put(0, 1);
    }
    // Shape code 0 is rectangular; the variants use 1 and 3 to reach the refused shapes.
    w.put(uint32_t(v.shape), 2);
    w.put(1, 1);
    // A time increment resolution of 25 needs 5 bits per increment, the width that not_coded_vop
    // and the tests' hand-written VOPs use.
    w.put(25, 16);
    w.put(1, 1);
    w.put(0, 1); // fixed rate
    w.put(1, 1);
    w.put(uint32_t(v.width), 13);
    w.put(1, 1);
    w.put(kH, 13);
    w.put(1, 1);
    w.put(0, 1); // interlaced
    w.put(1, 1); // OBMC disable
    // One bit when verid is 0 or 1, two bits above that, so sprite value 1 is written at the width
    // the version calls for.
    w.put(uint32_t(v.sprite), (v.verid == 0 || v.verid == 1) ? 1 : 2);
    w.put(0, 1); // not 8 bit
    if (v.mpeg_matrix_zero_first) {
        w.put(1, 1); // quant type
        w.put(1, 1); // load intra matrix
        // A first matrix entry of 0 ends the list before any value is loaded; the second put is
        // the load flag of the non-intra matrix.
        w.put(0, 8); // a list that ends before it starts
        w.put(0, 1);
    } else {
        w.put(0, 1);
    }
    if (v.verid > 1)
        w.put(0, 1); // quarter sample
    // The written bit is the disable flag, so complexity true writes 0 and turns estimation on.
    w.put(v.complexity ? 0 : 1, 1);
    w.put(1, 1); // resync marker disable
    w.put(v.data_partitioned ? 1 : 0, 1);
    if (v.verid > 1) {
        w.put(0, 1); // newpred
        w.put(0, 1); // reduced resolution
    }
    w.put(v.scalability ? 1 : 0, 1);
    // Pads the layer to a byte boundary so the appended user data or VOP starts byte-aligned.
    w.stuff();
    if (v.user_data_after) {
        w.start_code(0xb2);
        w.bytes({'L', 'a', 'v', 'c', '5', '9'});
    }
    // The VOP keeps its original time and picture bits, so an accepted layer must decode it
    // exactly as the real headers do.
    w.bytes(vop);
    return w.data();
}

// Rows with ok true must decode like the real headers; every other row changes one field to a
// value the decoder is expected to refuse.
const VolVariant kVolVariants[] = {
    // name                 verid par   ctrl  shp spr dp     scal   cmplx  width mtx0   udata  ok
    {"plain", 0, false, false, 0, 0, false, false, false, kW, false, false, true},
    {"identifier_verid1", 1, false, false, 0, 0, false, false, false, kW, false, false, true},
    {"verid2_fields", 2, false, false, 0, 0, false, false, false, kW, false, false, true},
    {"extended_par", 0, true, false, 0, 0, false, false, false, kW, false, false, true},
    {"vbv_parameters", 0, false, true, 0, 0, false, false, false, kW, false, false, true},
    {"user_data_skipped", 0, false, false, 0, 0, false, false, false, kW, false, true, true},
    {"binary_shape", 0, false, false, 1, 0, false, false, false, kW, false, false, false},
    {"grayscale_shape", 0, false, false, 3, 0, false, false, false, kW, false, false, false},
    {"sprite", 0, false, false, 0, 1, false, false, false, kW, false, false, false},
    {"data_partitioned", 0, false, false, 0, 0, true, false, false, kW, false, false, false},
    {"scalability", 0, false, false, 0, 0, false, true, false, kW, false, false, false},
    {"complexity_estimate", 0, false, false, 0, 0, false, false, true, kW, false, false, false},
    {"other_size", 0, false, false, 0, 0, false, false, false, 352, false, false, false},
    {"matrix_starts_zero", 0, false, false, 0, 0, false, false, false, kW, true, false, false},
};

class VolHeaders : public ::testing::TestWithParam<VolVariant>
{
};

// Checks an accepted layer against the fixture's real headers, and checks that a refused one
// writes nothing and leaves the instance ready for the real headers.
TEST_P(VolHeaders, AcceptedLayersDecodeAsTheOriginalRefusedOnesLeaveTheInstanceUsable)
{
    const VolVariant& v = GetParam();
    const Frames original = load("intra_qcif.m4v");
    // The reference pictures come from a low-delay instance, matching the low_delay passed to init
    // below, so each call's output is that call's picture.
    const Decoded want = decode_fresh(Frames{original[0], original[1]}, true);

    M4coreDecoder dec;
    ASSERT_EQ(dec.init(kW, kH, true), M4CORE_OK);
    // 0xaa fills the buffer so that any write by a refused frame shows up in the comparison.
    std::vector<uint8_t> out(kPicture, 0xaa);
    // The real headers of frame 0 are swapped for the crafted layer, and its VOP is kept.
    const auto crafted = make_vol_frame(v, vop_only(original[0]));
    const int r = dec.decode(crafted.data(), crafted.size(), out.data(), kW, true);
    if (v.expect_ok) {
        EXPECT_EQ(r, M4CORE_OK);
        EXPECT_EQ(out, want.pictures[0]);
    } else {
        EXPECT_EQ(r, M4CORE_NO_VOP);
        EXPECT_EQ(out, std::vector<uint8_t>(kPicture, 0xaa)) << "a refused frame writes nothing";
        // The refused layer changed nothing: the real headers still decode.
        ASSERT_EQ(dec.decode(original[0].data(), original[0].size(), out.data(), kW, true), M4CORE_OK);
        EXPECT_EQ(out, want.pictures[0]);
    }
    // In both branches frame 1 must then decode as in the reference run, so the instance carries
    // on from the state frame 0 left.
    ASSERT_EQ(dec.decode(original[1].data(), original[1].size(), out.data(), kW, true), M4CORE_OK);
    EXPECT_EQ(out, want.pictures[1]);
}

// The variant names become the test name suffixes, which is why they are written with underscores.
INSTANTIATE_TEST_SUITE_P(Variants, VolHeaders, ::testing::ValuesIn(kVolVariants),
                         [](const auto& info) { return std::string(info.param.name); });

// A VOP with vop_coded 0 for the fixtures' 25 Hz layer.
std::vector<uint8_t> not_coded_vop(int type, int increment)
{
    // Coding type in 2 bits, modulo time base ended by a 0, marker, 5-bit increment, marker, then
    // vop_coded 0 with nothing after it.
    BitWriter w;
    w.start_code(0xb6);
    w.put(uint32_t(type), 2);
    w.put(0, 1); // modulo time base
    w.put(1, 1);
    w.put(uint32_t(increment), 5);
    w.put(1, 1);
    w.put(0, 1); // not coded
    w.stuff();
    return w.data();
}

TEST(NotCodedVop, RepeatsTheNewestReferenceAndLeavesTheReferencesAlone)
{
    const Frames frames = load("mv4_pan_qcif.m4v");
    for (bool low_delay : {false, true}) {
        // The reference is always decoded in low delay, so want.pictures[k] is the k-th decoded
        // picture with no lag.
        const Decoded want = decode_fresh(frames, true);
        Frames with_gap(frames.begin(), frames.begin() + 3);
        // A not-coded P VOP with increment 3 goes in after the first three frames, so the stream
        // has one more frame than the fixture.
        with_gap.push_back(not_coded_vop(1, 3));
        with_gap.insert(with_gap.end(), frames.begin() + 3, frames.end());
        const Decoded got = decode_fresh(with_gap, low_delay);
        for (int r : got.results)
            EXPECT_EQ(r, M4CORE_OK);
        // Pictures in display order: the not-coded one repeats picture 2.
        std::vector<size_t> expected_order = {0, 1, 2, 2, 3, 4, 5, 6, 7};
        // In normal mode each call shows the picture decoded one call earlier, so comparisons
        // start at call 1 and look one entry back.
        const size_t lag = low_delay ? 0 : 1;
        for (size_t k = lag; k < got.pictures.size(); ++k)
            EXPECT_EQ(got.pictures[k], want.pictures[expected_order[k - lag]])
                << "call " << k << (low_delay ? " low delay" : " normal");
    }
}

TEST(FrameDriver, FlushShowsTheNewestReferenceOnceInNormalModeOnly)
{
    const Frames frames = load("mv4_pan_qcif.m4v");
    const Decoded want = decode_fresh(frames, true);
    for (bool low_delay : {false, true}) {
        M4coreDecoder dec;
        ASSERT_EQ(dec.init(kW, kH, low_delay), M4CORE_OK);
        decode_all(dec, frames);
        std::vector<uint8_t> out(kPicture, 0);
        if (low_delay) {
            // Low delay shows each picture at once, so nothing is held back and the flush reports
            // no VOP.
            EXPECT_EQ(dec.decode(nullptr, 0, out.data(), kW, true), M4CORE_NO_VOP);
            continue;
        }
        // An empty call in normal mode hands out the held newest reference, and a second empty
        // call has nothing left to show.
        EXPECT_EQ(dec.decode(nullptr, 0, out.data(), kW, true), M4CORE_OK);
        EXPECT_EQ(out, want.pictures.back());
        EXPECT_EQ(dec.decode(nullptr, 0, out.data(), kW, true), M4CORE_NO_VOP);
    }
    M4coreDecoder fresh;
    ASSERT_EQ(fresh.init(kW, kH, false), M4CORE_OK);
    std::vector<uint8_t> out(kPicture, 0);
    // An instance that has decoded nothing has no picture to flush.
    EXPECT_EQ(fresh.decode(nullptr, 0, out.data(), kW, true), M4CORE_NO_VOP);
}

// The P frame `p` of a 25 Hz stream as an S VOP: coding type 3 and no rounding bit (S VOPs
// without sprites carry none); empty when the frame's rounding is not 0.
std::vector<uint8_t> as_s_vop(const std::vector<uint8_t>& p)
{
    // Reads the frame's VOP as bits, most significant bit first, and copies all of it but the
    // rounding bit.
    const std::vector<uint8_t> vop = vop_only(p);
    auto bit = [&](size_t i) { return (vop[i / 8] >> (7 - i % 8)) & 1; };
    // Bit 34 follows the 32-bit start code and the 2-bit coding type.
    size_t i = 32 + 2;
    while (bit(i))
        ++i;                // modulo time base
    // After these steps i is the index of the rounding bit, assuming vop_coded is 1.
    i += 1 + 1 + 5 + 1 + 1; // its end, marker, increment, marker, coded
    // A frame with rounding 1 cannot become an S VOP here, since the S VOP carries no rounding
    // bit.
    if (bit(i))
        return {};
    BitWriter w;
    w.start_code(0xb6);
    w.put(3, 2);
    // Copies time and coded bits unchanged, then everything after the rounding bit, so every later
    // field moves up by one bit.
    for (size_t k = 34; k < i; ++k)
        w.put_bit(bit(k));
    for (size_t k = i + 1; k < 8 * vop.size(); ++k)
        w.put_bit(bit(k));
    // The copy is one bit shorter than the frame, so padding with 1 bits restores byte alignment.
    while (!w.aligned())
        w.put_bit(true);
    return w.data();
}

// An S VOP decodes with the syntax and prediction of a P VOP, but reads no rounding bit.
TEST(VopHeader, SVopReadsNoRoundingBit)
{
    const Frames frames = load("mv4_pan_qcif.m4v");
    const Decoded want = decode_fresh(frames, true);
    size_t tried = 0;
    for (size_t k = 1; k < frames.size(); ++k) {
        const std::vector<uint8_t> s_vop = as_s_vop(frames[k]);
        if (s_vop.empty())
            continue;
        ++tried;
        M4coreDecoder dec;
        ASSERT_EQ(dec.init(kW, kH, true), M4CORE_OK);
        std::vector<uint8_t> out(kPicture);
        for (size_t j = 0; j < k; ++j)
            ASSERT_EQ(dec.decode(frames[j].data(), frames[j].size(), out.data(), kW, true), M4CORE_OK);
        // error starts at 1, so the later check shows the decoder itself reset it.
        int error = 1;
        ASSERT_EQ(dec.decode(s_vop.data(), s_vop.size(), out.data(), kW, true, &error), M4CORE_OK) << k;
        EXPECT_EQ(error, 0) << k;
        EXPECT_EQ(out, want.pictures[k]) << k;
    }
    // Makes sure the loop checked at least one frame rather than skipping them all.
    EXPECT_GT(tried, 0u) << "no P frame with rounding 0 in the fixture";
}

struct BadVop
{
    const char* name;
    int type;
    int quant;
    int fcode;
};

TEST(VopHeader, RefusesQuantiserAndFcodeZero)
{
    const Frames frames = load("intra_qcif.m4v");
    for (const BadVop& bad : {BadVop{"quant 0", 0, 0, 1}, BadVop{"fcode 0", 1, 4, 0}}) {
        M4coreDecoder dec;
        ASSERT_EQ(dec.init(kW, kH, false), M4CORE_OK);
        // With rendering off, a null output pointer and pitch 0 are passed; only the decoder state
        // from frame 0 is needed.
        ASSERT_EQ(dec.decode(frames[0].data(), frames[0].size(), nullptr, 0, false), M4CORE_OK);
        BitWriter w;
        w.start_code(0xb6);
        w.put(uint32_t(bad.type), 2);
        // Modulo time base end, marker, 5-bit increment 1, marker, vop_coded 1; only P VOPs, type
        // 1, get the rounding bit and the 3-bit fcode.
        w.put("0 1 00001 1 1"); // time, coded
        if (bad.type == 1)
            w.put(0, 1); // rounding
        w.put(0, 3);     // intra DC threshold
        w.put(uint32_t(bad.quant), 5);
        if (bad.type == 1)
            w.put(uint32_t(bad.fcode), 3);
        // 64 filler bits give the reader data past the header, so the refusal comes from the zero
        // field and not from running out of input.
        w.put(std::string(64, '1'));
        EXPECT_EQ(dec.decode(w.data().data(), w.data().size(), nullptr, 0, false), M4CORE_NO_VOP) << bad.name;
        // After the refusal the instance still decodes the next real frame.
        EXPECT_EQ(dec.decode(frames[1].data(), frames[1].size(), nullptr, 0, false), M4CORE_OK) << bad.name;
    }
}

TEST(FrameDriver, DataWithoutAVopDecodesNothing)
{
    M4coreDecoder dec;
    ASSERT_EQ(dec.init(kW, kH, false), M4CORE_OK);
    // Empty input, a start code prefix with no code byte, bytes with no prefix, and user data
    // followed by a bare prefix: none holds a VOP start code.
    const std::vector<uint8_t> cases[] = {
        {}, {0, 0, 1}, {0xff, 0xff, 0xff, 0xff}, {0, 0, 1, 0xb2, 'x', 0, 0, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(dec.decode(c.data(), c.size(), nullptr, 0, false), M4CORE_NO_VOP);
}

// Every prefix of a P frame: no fault (the sanitizers watch), and the next whole frame decodes.
TEST(FrameDriver, TruncatedFramesEndCleanlyAndTheNextFrameDecodes)
{
    const Frames frames = load("mv4_pan_qcif.m4v");
    const Decoded want = decode_fresh(frames, true);
    const std::vector<uint8_t>& p = frames[1];
    // Every cut up to 64 bytes, then every seventh, so the headers are tried at each byte and the
    // rest more sparsely.
    for (size_t cut = 0; cut < p.size(); cut += (cut < 64 ? 1 : 7)) {
        M4coreDecoder dec;
        ASSERT_EQ(dec.init(kW, kH, true), M4CORE_OK);
        std::vector<uint8_t> out(kPicture);
        ASSERT_EQ(dec.decode(frames[0].data(), frames[0].size(), out.data(), kW, true), M4CORE_OK);
        const std::vector<uint8_t> part(p.begin(), p.begin() + ptrdiff_t(cut));
        // cut 0 passes an empty frame; other cuts end inside the headers or inside the macroblock
        // data.
        const int r = dec.decode(part.data(), part.size(), out.data(), kW, true);
        // A header cut short gives no VOP; a cut in the picture data still decodes what is there.
        EXPECT_TRUE(r == M4CORE_OK || r == M4CORE_NO_VOP);
        // The truncated picture became the reference; an intra frame restores the picture.
        ASSERT_EQ(dec.decode(frames[0].data(), frames[0].size(), out.data(), kW, true), M4CORE_OK);
        EXPECT_EQ(out, want.pictures[0]) << "cut at " << cut;
    }
}

TEST(FrameDriver, DecodeErrorSetsTheFrameErrorFlagAndTheNextVopDecodes)
{
    const Frames frames = load("intra_qcif.m4v");
    const Decoded want = decode_fresh(frames, true);
    M4coreDecoder dec;
    ASSERT_EQ(dec.init(kW, kH, true), M4CORE_OK);
    std::vector<uint8_t> out(kPicture);
    ASSERT_EQ(dec.decode(frames[0].data(), frames[0].size(), out.data(), kW, true), M4CORE_OK);
    std::vector<uint8_t> broken = vop_only(frames[1]);
    // Zeroes bytes 12 to 19 of the VOP, a run of 64 zero bits inside the picture data.
    std::fill(broken.begin() + 12, broken.begin() + 20, 0); // nine zero bits are no macroblock code
    // error is 0 before the call, so the check that follows shows the decoder set it to 1.
    int error = 0;
    EXPECT_EQ(dec.decode(broken.data(), broken.size(), out.data(), kW, true, &error), M4CORE_OK);
    EXPECT_EQ(error, 1);
    // The same variable must come back as 0, so the flag is reported per frame and not left set.
    ASSERT_EQ(dec.decode(frames[2].data(), frames[2].size(), out.data(), kW, true, &error), M4CORE_OK);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(out, want.pictures[2]);
}

// A not-coded macroblock of a P picture shows the samples of the picture before it, also when
// it was not coded there either (the decoder then finds them in its buffer already) and around
// a picture cut short, whose macroblocks after the cut keep an older picture's samples.
TEST(FrameDriver, NotCodedMacroblocksShowThePictureBefore)
{
    struct Stream
    {
        const char* name;
        int width, height;
        size_t cut; // frame cut in half, or 0
    };
    // Each entry names a fixture, its size and which frame is cut in half; 0 means no frame is
    // cut.
    const Stream streams[] = {
        {"ipp_cif.m4v", 352, 288, 0},  {"ipp_cif.m4v", 352, 288, 2},     {"q31_qcif.m4v", 176, 144, 0},
        {"q31_qcif.m4v", 176, 144, 3}, {"packets_cif.m4v", 352, 288, 0}, {"odd_17x17.m4v", 17, 17, 0},
    };
    int skipped_again = 0;
    for (const Stream& st : streams) {
        Frames frames = load(st.name);
        ASSERT_GT(frames.size(), st.cut + 1) << st.name;
        if (st.cut)
            frames[st.cut].resize(frames[st.cut].size() / 2);
        M4coreDecoder dec;
        ASSERT_EQ(dec.init(st.width, st.height, true), M4CORE_OK);
        // The decoder's state is read after each call to learn each macroblock's type in the
        // picture just decoded.
        const M4coreState& s = *dec.m4coreParams().state;
        const int cw = (st.width + 1) / 2, ch = (st.height + 1) / 2;
        // A pitch one sample wider than the picture checks that rows are written at the pitch
        // given, e.g. 18 for the 17 x 17 stream.
        const int pitch = st.width + 1;
        // Luma rows at the pitch, then two chroma planes at half the pitch, plus 64 spare bytes;
        // for 17 x 17 that is 18 * 17 + 2 * 9 * 9 + 64 = 532 bytes.
        const size_t bytes = size_t(pitch) * st.height + 2 * size_t(pitch / 2) * ch + 64;
        std::vector<uint8_t> before(bytes), now(bytes);
        // Marks the macroblocks that were not coded in the previous P picture.
        std::vector<uint8_t> was_skipped(size_t(s.mb_count), 0);
        for (size_t k = 0; k < frames.size(); ++k) {
            ASSERT_EQ(dec.decode(frames[k].data(), frames[k].size(), now.data(), pitch, true), M4CORE_OK);
            // Picture 0 is skipped, since before then holds only zeros; only P pictures have
            // not-coded macroblocks to check.
            for (int n = 0; k > 0 && s.vop.type == m4dec::kVopP && n < s.mba; ++n) {
                if (s.mb_type[n] != m4dec::kMbNotCoded) {
                    was_skipped[size_t(n)] = 0;
                    continue;
                }
                // Counts macroblocks not coded in two P pictures in a row, the case where the
                // samples must already be in the decoder's buffer.
                skipped_again += was_skipped[size_t(n)];
                was_skipped[size_t(n)] = 1;
                const int mx = n % s.mb_width, my = n / s.mb_width;
                for (int y = 16 * my; y < std::min(16 * my + 16, st.height); ++y)
                    for (int x = 16 * mx; x < std::min(16 * mx + 16, st.width); ++x)
                        ASSERT_EQ(now[size_t(y * pitch + x)], before[size_t(y * pitch + x)])
                            << st.name << " picture " << k << " macroblock " << n;
                // The first chroma plane starts after pitch * height bytes and the second after
                // one more plane of (pitch / 2) * ch bytes; for 176 x 144 that is 177 * 144 =
                // 25488 and then 25488 + 88 * 72 = 31824.
                const size_t cr = size_t(pitch) * st.height, cb = cr + size_t(pitch / 2) * ch;
                for (int y = 8 * my; y < std::min(8 * my + 8, ch); ++y)
                    for (int x = 8 * mx; x < std::min(8 * mx + 8, cw); ++x) {
                        const size_t at = size_t(y * (pitch / 2) + x);
                        ASSERT_EQ(now[cr + at], before[cr + at]) << st.name << " picture " << k;
                        ASSERT_EQ(now[cb + at], before[cb + at]) << st.name << " picture " << k;
                    }
            }
            // A picture of any other type breaks the run of not-coded macroblocks, so the marks
            // are cleared.
            if (s.vop.type != m4dec::kVopP)
                std::fill(was_skipped.begin(), was_skipped.end(), 0);
            // The whole buffer is kept as the picture the next one is compared with.
            before = now;
        }
    }
    // Makes sure the buffer case was reached often enough to count.
    EXPECT_GT(skipped_again, 100) << "macroblocks not coded in two pictures running";
}

// Two instances used in turn decode exactly as each does alone.
TEST(Instances, InterleavedInstancesDoNotDisturbEachOther)
{
    const Frames a = load("mv4_pan_qcif.m4v"), b = load("bframes_qcif.m4v");
    // Each reference comes from a normal-mode instance on its own, the same mode used below.
    const Decoded want_a = decode_fresh(a), want_b = decode_fresh(b);
    M4coreDecoder da, db;
    ASSERT_EQ(da.init(kW, kH, false), M4CORE_OK);
    ASSERT_EQ(db.init(kW, kH, false), M4CORE_OK);
    std::vector<uint8_t> out(kPicture);
    for (size_t k = 0; k < std::max(a.size(), b.size()); ++k) {
        if (k < a.size()) {
            ASSERT_EQ(da.decode(a[k].data(), a[k].size(), out.data(), kW, true), M4CORE_OK);
            EXPECT_EQ(out, want_a.pictures[k]);
        }
        if (k < b.size()) {
            ASSERT_EQ(db.decode(b[k].data(), b[k].size(), out.data(), kW, true), M4CORE_OK);
            EXPECT_EQ(out, want_b.pictures[k]);
        }
    }
}

TEST(OutputStage, PlanesAtTheLibraryOffsetsAndPaddingUntouched)
{
    const Frames frames = load("ipp_cif.m4v");
    M4coreDecoder dec;
    ASSERT_EQ(dec.init(352, 288, true), M4CORE_OK);
    // The wide buffer has a 400-byte pitch filled with 0x5a, so each row's 48 bytes past the
    // picture can be checked.
    std::vector<uint8_t> tight(352 * 288 * 3 / 2), wide(400 * 288 * 3 / 2, 0x5a);
    ASSERT_EQ(dec.decode(frames[0].data(), frames[0].size(), tight.data(), 352, true), M4CORE_OK);
    M4coreDecoder dec2;
    ASSERT_EQ(dec2.init(352, 288, true), M4CORE_OK);
    ASSERT_EQ(dec2.decode(frames[0].data(), frames[0].size(), wide.data(), 400, true), M4CORE_OK);
    // Y rows, then Cr from H x D, then Cb from H x D + (H / 2) x (D / 2).
    for (int y = 0; y < 288; ++y) {
        EXPECT_EQ(0, std::memcmp(&tight[size_t(y) * 352], &wide[size_t(y) * 400], 352));
        // The first and last bytes past each luma row keep the fill, so only the 352 picture
        // samples are written.
        EXPECT_EQ(wide[size_t(y) * 400 + 352], 0x5a);
        EXPECT_EQ(wide[size_t(y) * 400 + 399], 0x5a);
    }
    for (int plane = 0; plane < 2; ++plane) {
        // The tight chroma planes start at 352 * 288 = 101376 and the wide ones at 400 * 288 =
        // 115200; the second plane follows after 144 rows at half the pitch, 176 or 200 bytes.
        const size_t t0 = 101376 + size_t(plane) * (144 * 176), w0 = 115200 + size_t(plane) * (144 * 200);
        for (int y = 0; y < 144; ++y) {
            EXPECT_EQ(0, std::memcmp(&tight[t0 + size_t(y) * 176], &wide[w0 + size_t(y) * 200], 176));
            EXPECT_EQ(wide[w0 + size_t(y) * 200 + 176], 0x5a);
        }
    }
    // The second chroma plane, starting at 101376 + 144 * 176 = 126720, runs to the end of the
    // tight buffer, so the three planes fill it exactly.
    EXPECT_EQ(tight.size() - 126720, size_t(144 * 176));
}

TEST(OutputStage, RenderZeroWritesNothingButDecodes)
{
    const Frames frames = load("intra_qcif.m4v");
    const Decoded want = decode_fresh(frames, true);
    M4coreDecoder dec;
    ASSERT_EQ(dec.init(kW, kH, true), M4CORE_OK);
    // 0x33 in every byte shows that a call with rendering off leaves the buffer as it was.
    std::vector<uint8_t> out(kPicture, 0x33);
    ASSERT_EQ(dec.decode(frames[0].data(), frames[0].size(), out.data(), kW, false), M4CORE_OK);
    EXPECT_EQ(out, std::vector<uint8_t>(kPicture, 0x33));
    ASSERT_EQ(dec.decode(frames[1].data(), frames[1].size(), out.data(), kW, true), M4CORE_OK);
    // Frame 1 still matches the reference, so frame 0 was decoded even though nothing was written.
    EXPECT_EQ(out, want.pictures[1]);
}

// The shown picture handed out in place is the picture a render would copy: for I, P and B
// pictures and the flush of normal mode, in both modes and at an odd size; and nothing is shown
// before the first picture.
TEST(OutputStage, ShownPictureInPlaceIsTheRenderedOne)
{
    struct Case
    {
        const char* stream;
        int width, height;
        bool low_delay;
    } cases[] = {{"bframes_qcif.m4v", kW, kH, false},
                 {"bframes_qcif.m4v", kW, kH, true},
                 {"odd_size.m4v", 200, 120, false},
                 {"interlaced_bframes_qcif.m4v", kW, kH, false}};
    for (const Case& c : cases) {
        Frames frames = load(c.stream);
        // An empty frame at the end works as the flush call.
        frames.push_back({}); // the flush
        M4coreDecoder rendered, in_place;
        ASSERT_EQ(rendered.init(c.width, c.height, c.low_delay), M4CORE_OK);
        ASSERT_EQ(in_place.init(c.width, c.height, c.low_delay), M4CORE_OK);
        M4corePicture shown{};
        // Before any decode there is no shown picture to hand out.
        EXPECT_FALSE(in_place.shown_picture(shown)) << c.stream;
        const int cw = (c.width + 1) / 2, ch = (c.height + 1) / 2;
        // The rendered copy is tightly packed at pitch width, with two chroma planes of ceil(w/2)
        // x ceil(h/2); for 200 x 120 that is 24000 + 2 * 6000 bytes.
        std::vector<uint8_t> out(size_t(c.width) * c.height + 2 * size_t(cw) * ch);
        int compared = 0;
        for (size_t i = 0; i < frames.size(); ++i) {
            const int r = rendered.decode(frames[i].data(), frames[i].size(), out.data(), c.width, true);
            // The in-place instance gets no buffer and rendering off, yet must return the same
            // code for each call.
            ASSERT_EQ(in_place.decode(frames[i].data(), frames[i].size(), nullptr, 0, false), r) << c.stream;
            if (r != M4CORE_OK)
                continue;
            // After each call that returns OK, the picture handed out must match the rendered copy
            // row by row at its own luma and chroma pitches.
            ASSERT_TRUE(in_place.shown_picture(shown)) << c.stream;
            const uint8_t* cr = out.data() + size_t(c.width) * c.height;
            const uint8_t* cb = cr + size_t(cw) * ch;
            for (int y = 0; y < c.height; ++y)
                ASSERT_EQ(0, std::memcmp(shown.y + ptrdiff_t(y) * shown.luma_pitch, &out[size_t(y) * c.width],
                                         size_t(c.width)))
                    << c.stream << " picture " << i << " row " << y;
            for (int y = 0; y < ch; ++y) {
                ASSERT_EQ(0, std::memcmp(shown.cr + ptrdiff_t(y) * shown.chroma_pitch, cr + size_t(y) * cw,
                                         size_t(cw)))
                    << c.stream << " picture " << i << " Cr row " << y;
                ASSERT_EQ(0, std::memcmp(shown.cb + ptrdiff_t(y) * shown.chroma_pitch, cb + size_t(y) * cw,
                                         size_t(cw)))
                    << c.stream << " picture " << i << " Cb row " << y;
            }
            ++compared;
        }
        // At least five comparisons per stream, so the check covers more than a couple of
        // pictures.
        EXPECT_GE(compared, 5) << c.stream;
    }
}

// A stream that starts at a VOP without any layer header: every instance reads it with the
// same default (a 15 Hz time base, 4 increment bits), not only the first of the process.
TEST(Instances, HeaderlessStreamDecodesAlikeInEveryInstance)
{
    const Frames frames = load("intra_15hz_qcif.m4v");
    const Decoded want = decode_fresh(frames, true);
    for (int instance = 0; instance < 2; ++instance) {
        M4coreDecoder dec;
        ASSERT_EQ(dec.init(kW, kH, true), M4CORE_OK);
        std::vector<uint8_t> out(kPicture);
        // Only the VOP of frame 1 is passed, so the instance sees no layer header and must use its
        // default time base to read it.
        const auto vop = vop_only(frames[1]);
        ASSERT_EQ(dec.decode(vop.data(), vop.size(), out.data(), kW, true), M4CORE_OK) << instance;
        EXPECT_EQ(out, want.pictures[1]) << instance;
    }
}

TEST(Entry, HandleZeroAnswersTwoForEveryOption)
{
    // Handle 0 must give the same refusal for each of the six options, with null records.
    for (int option : {M4CORE_OPTION_MEMORY, M4CORE_OPTION_INIT, M4CORE_OPTION_WATERMARK_SETUP,
                       M4CORE_OPTION_DECODE, M4CORE_OPTION_WATERMARK_STATUS, M4CORE_OPTION_RELEASE})
        EXPECT_EQ(m4core(0, option, nullptr, nullptr), M4CORE_BAD_HANDLE);
}

TEST(Entry, MemoryAndInitRefuseSizesTheStoresCannotHold)
{
    // picture: each buffer, (w + 64)(h + 64) + 2 (w/2 + 64)(h/2 + 64).
    struct Size
    {
        int w, h;
        bool ok;
        int32_t picture;
    } sizes[] = {{176, 144, true, 91264}, {352, 288, true, 246272}, {720, 576, true, 800256},
                 {200, 120, true, 89248}, {1, 1, true, 12417},      {721, 576, false, 0},
                 {720, 577, false, 0},    {1920, 1080, false, 0},   {0, 144, false, 0},
                 {-16, 144, false, 0},    {176, -1, false, 0}};
    // Each size is checked both through the memory query and through init; the two must agree.
    for (const Size& s : sizes) {
        M4coreParams p{};
        p.width = s.w;
        p.height = s.h;
        M4coreMemorySizes m{};
        EXPECT_EQ(m4core(1, M4CORE_OPTION_MEMORY, &p, &m), s.ok ? M4CORE_OK : M4CORE_REFUSED)
            << s.w << "x" << s.h;
        M4coreDecoder dec;
        EXPECT_EQ(dec.init(s.w, s.h, false), s.ok ? M4CORE_OK : M4CORE_REFUSED) << s.w << "x" << s.h;
        if (s.ok) {
            // Room for the picture rounded up to whole macroblocks, with the borders.
            const int64_t w16 = (s.w + 15) / 16 * 16, h16 = (s.h + 15) / 16 * 16;
            // For 1 x 1, w16 and h16 are 16, so 80 * 80 * 3 / 2 = 9600 bytes are needed and 12417
            // are given.
            EXPECT_GE(m.picture[0], (w16 + 64) * (h16 + 64) * 3 / 2);
            // Follows the formula above; for 176 x 144: 240 * 208 + 2 * 152 * 136 = 49920 + 41344
            // = 91264. For 1 x 1 the chroma term uses w/2 = 0, giving 4225 + 2 * 4096 = 12417.
            EXPECT_EQ(m.picture[0], s.picture) << s.w << "x" << s.h;
            EXPECT_EQ(m.picture[1], s.picture) << s.w << "x" << s.h;
            // All three picture stores have the same size.
            EXPECT_EQ(m.picture[0], m.picture[2]);
            EXPECT_GT(m.state, 0);
        }
    }
}

TEST(Entry, NullRecordsAreRefused)
{
    // A zeroed record has width and height 0, which init refuses as it refuses 0 x 144 above.
    M4coreParams empty{};
    EXPECT_EQ(m4core(1, M4CORE_OPTION_MEMORY, nullptr, nullptr), M4CORE_REFUSED);
    EXPECT_EQ(m4core(1, M4CORE_OPTION_INIT, &empty, nullptr), M4CORE_REFUSED);
    // Decode with no parameter record reports no VOP rather than a refusal.
    EXPECT_EQ(m4core(1, M4CORE_OPTION_DECODE, nullptr, &empty), M4CORE_NO_VOP);
    EXPECT_EQ(m4core(1, M4CORE_OPTION_WATERMARK_STATUS, nullptr, nullptr), M4CORE_REFUSED);
    M4coreWatermarkStatus words{};
    EXPECT_EQ(m4core(1, M4CORE_OPTION_WATERMARK_STATUS, &empty, &words), M4CORE_REFUSED);
    // Release with null records still succeeds.
    EXPECT_EQ(m4core(1, M4CORE_OPTION_RELEASE, nullptr, nullptr), M4CORE_OK);
    M4coreDecoder dec;
    // An instance that has not been initialised decodes nothing.
    EXPECT_EQ(dec.decode(nullptr, 0, nullptr, 0, false), M4CORE_NO_VOP) << "before init";
}

} // namespace
