// Decodes ffmpeg-made streams and compares every picture with ffmpeg's own decode of them.
// The transforms differ, so the bound is a PSNR, not bit equality.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/testing/psnr.h"
#include "framix/m4core/m4core.h"
#include "framix/m4core/stream_fixture.h"

namespace {

using m4dec::split_frames;
using m4dec::testdata_path;
using qmb::test::psnr;

std::vector<uint8_t> read_gzip(const std::string& path)
{
    std::vector<uint8_t> out;
    gzFile f = gzopen(path.c_str(), "rb");
    if (!f)
        return out;
    uint8_t buf[65536];
    int n;
    while ((n = gzread(f, buf, sizeof(buf))) > 0)
        out.insert(out.end(), buf, buf + n);
    gzclose(f);
    return out;
}

struct StreamCase
{
    const char* name;
    int width;
    int height;
    bool has_b;
    // Mean luma PSNR the stream must reach.
    double luma_floor = 45.0;
};

const StreamCase kStreams[] = {
    {"intra_qcif", 176, 144, false},
    {"ipp_cif", 352, 288, false},
    {"bframes_qcif", 176, 144, true},
    {"mv4_pan_qcif", 176, 144, false},
    // The second quantisation method: intra coefficients divided with truncation toward zero
    // and mismatch control, as the standard and the reference decoder have it, reach 65 dB;
    // an arithmetic shift without mismatch control stays below 60 dB.
    {"mpeg_quant_qcif", 176, 144, false, 62.0},
    {"interlaced_sd", 720, 576, false},
    {"q31_qcif", 176, 144, false},
    {"q2_noise_qcif", 176, 144, false},
    {"odd_size", 200, 120, true},
    {"odd_17x17", 17, 17, false},
    {"pan_fast_qcif", 176, 144, false},
    {"ipb_720x480", 720, 480, true},
    // Interlaced with B pictures at 1001 ticks a picture: field vectors reaching past the
    // picture edges, and direct mode over field-predicted macroblocks, which must count the
    // distances in fields whatever the tick rate.
    {"interlaced_bframes_qcif", 176, 144, true},
    {"field_direct_qcif", 176, 144, true},
    // Video packets: prediction stops at each packet's first macroblock, which may lie inside a
    // row; the multi-threaded encoder's packets at 720 x 576 number macroblocks in 11 bits.
    {"packets_cif", 352, 288, false},
    {"packets_bframes_qcif", 176, 144, true},
    {"packets_sd", 720, 576, false},
    // A multi-threaded encoder's slices with B pictures: a packet's marker follows B macroblocks
    // that read no bits (over skipped ones) before the macroblock it names, and packets start at
    // such macroblocks.
    {"packets_threads_bframes_qcif", 176, 144, true},
};

class StreamTest : public ::testing::TestWithParam<StreamCase>
{
};

// Our planar output is Y, V, U; ffmpeg's yuv420p is Y, U, V.
void check_stream(const StreamCase& sc, bool low_delay)
{
    const auto es = m4dec::read_file(testdata_path(std::string(sc.name) + ".m4v"));
    const auto ref = read_gzip(testdata_path(std::string(sc.name) + ".yuv.gz"));
    ASSERT_FALSE(es.empty());
    // Odd sizes keep a last chroma column and row for the single luma column and row.
    const int w = sc.width, h = sc.height, cw = (w + 1) / 2, ch = (h + 1) / 2;
    const size_t frame_bytes = size_t(w) * h + 2 * size_t(cw) * ch;
    ASSERT_EQ(ref.size() % frame_bytes, 0u);
    const size_t ref_count = ref.size() / frame_bytes;
    const auto frames = split_frames(es);
    ASSERT_EQ(frames.size(), ref_count);

    M4coreDecoder dec;
    ASSERT_EQ(dec.init(w, h, low_delay), M4CORE_OK);
    const int pitch = w + 8; // wider than the picture: the copy must keep to its rows
    std::vector<uint8_t> out(size_t(pitch) * h * 3 / 2 + 64);
    double sum[3] = {0, 0, 0}, worst[3] = {99, 99, 99};
    int compared = 0;
    for (size_t k = 0; k < frames.size(); ++k) {
        int error = -1;
        ASSERT_EQ(dec.decode(frames[k].data(), frames[k].size(), out.data(), pitch, true, &error), M4CORE_OK)
            << sc.name << " frame " << k;
        EXPECT_EQ(error, 0) << sc.name << " frame " << k;
        // Normal mode shows pictures one reference late; low delay shows each at once.
        const long shown = low_delay ? long(k) : long(k) - 1;
        if (shown < 0)
            continue;
        const uint8_t* r = ref.data() + size_t(shown) * frame_bytes;
        std::vector<uint8_t> y(size_t(w) * h), u(size_t(cw) * ch), v(size_t(cw) * ch);
        for (int row = 0; row < h; ++row)
            std::memcpy(&y[size_t(row) * w], &out[size_t(row) * pitch], w);
        const uint8_t* cr = out.data() + size_t(h) * pitch;
        const uint8_t* cb = cr + size_t(ch) * (pitch / 2);
        for (int row = 0; row < ch; ++row) {
            std::memcpy(&v[size_t(row) * cw], cr + size_t(row) * (pitch / 2), cw);
            std::memcpy(&u[size_t(row) * cw], cb + size_t(row) * (pitch / 2), cw);
        }
        const double p[3] = {psnr(y.data(), r, y.size()), psnr(u.data(), r + y.size(), u.size()),
                             psnr(v.data(), r + y.size() + u.size(), v.size())};
        for (int i = 0; i < 3; ++i) {
            sum[i] += p[i];
            worst[i] = std::min(worst[i], p[i]);
            EXPECT_GE(p[i], 38.0) << sc.name << " picture " << shown << " plane " << i;
        }
        ++compared;
    }
    ASSERT_GT(compared, 0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_GE(sum[i] / compared, 45.0) << sc.name << " plane " << i;
    }
    EXPECT_GE(sum[0] / compared, sc.luma_floor) << sc.name;
    std::printf("%-16s %s Y %.2f/%.2f U %.2f/%.2f V %.2f/%.2f (mean/worst)\n", sc.name,
                low_delay ? "low-delay" : "normal   ", sum[0] / compared, worst[0], sum[1] / compared,
                worst[1], sum[2] / compared, worst[2]);
}

TEST_P(StreamTest, PicturesMatchReferenceDecoderWithinPsnrBounds)
{
    check_stream(GetParam(), false);
}

INSTANTIATE_TEST_SUITE_P(Corpus, StreamTest, ::testing::ValuesIn(kStreams),
                         [](const auto& info) { return std::string(info.param.name); });

// Low delay takes the streams without B pictures, which need the reordering of normal mode.
class LowDelayStreamTest : public StreamTest
{
};

TEST_P(LowDelayStreamTest, ShowsEveryPictureAtOnce)
{
    check_stream(GetParam(), true);
}

std::vector<StreamCase> streams_without_b()
{
    std::vector<StreamCase> out;
    for (const StreamCase& s : kStreams)
        if (!s.has_b)
            out.push_back(s);
    return out;
}

INSTANTIATE_TEST_SUITE_P(Corpus, LowDelayStreamTest, ::testing::ValuesIn(streams_without_b()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
