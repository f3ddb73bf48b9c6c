// Decode frames per second through FRAMIX against libavcodec called directly on the same streams
// (the overhead of the contexts and the kit), and FRAMIX_GetImage megapixels per second per
// output format against libswscale called directly.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/m4core/side_by_side.h"
#include "framix/FRAMIX.h"
#include "platform/mediakit/test_streams.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace {

using mediakit::testing::EncodedStream;

struct CodecCase
{
    int framix_codec;
    const char* encoder;
    const char* decoder;
    int width, height;
};

// Sizes of the boards' recordings; 640 x 480 keeps the picture-output field rules out of the way.
const CodecCase kCases[] = {
    {FRAMIX_CODEC_MPEG2, "mpeg2video", "mpeg2video", 720, 576},
    {FRAMIX_CODEC_MPEG4, "mpeg4", "mpeg4", 720, 576},
    {FRAMIX_CODEC_H263, "h263", "h263", 704, 576},
    {FRAMIX_CODEC_MJPEG, "mjpeg", "mjpeg", 720, 576},
    {FRAMIX_CODEC_H264, "libx264", "h264", 720, 576},
};

const EncodedStream& stream_for(const CodecCase& c)
{
    static std::map<std::string, EncodedStream> streams;
    auto it = streams.find(c.encoder);
    if (it == streams.end())
        it =
            streams
                .emplace(c.encoder, mediakit::testing::encode_pattern(c.encoder, c.width, c.height, 25,
                                                                      (c.framix_codec == FRAMIX_CODEC_MJPEG ||
                                                                       c.framix_codec == FRAMIX_CODEC_H263)
                                                                          ? 0
                                                                          : 2))
                .first;
    return it->second;
}

void BM_FramixDecode(benchmark::State& state)
{
    const CodecCase& c = kCases[state.range(0)];
    const EncodedStream& s = stream_for(c);
    int64_t pictures = 0;
    for (auto _ : state) {
        FRAMIX_HANDLE h = FRAMIX_Open();
        FRAMIX_Init(h, c.framix_codec, c.width, c.height);
        int got = 0;
        for (const auto& p : s.packets) {
            FRAMIX_Decompress(h, &got, p.data(), static_cast<int>(p.size()));
            pictures += got;
        }
        while (FRAMIX_Decompress(h, &got, nullptr, 0) >= 0 && got)
            ++pictures;
        FRAMIX_Close(h);
    }
    state.SetLabel(c.decoder);
    state.counters["fps"] = benchmark::Counter(static_cast<double>(pictures), benchmark::Counter::kIsRate);
}

void BM_RawLibavcodecDecode(benchmark::State& state)
{
    const CodecCase& c = kCases[state.range(0)];
    const EncodedStream& s = stream_for(c);
    const AVCodec* codec = avcodec_find_decoder_by_name(c.decoder);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    std::vector<std::vector<uint8_t>> padded;
    for (const auto& p : s.packets) {
        padded.emplace_back(p);
        padded.back().resize(p.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    }
    int64_t pictures = 0;
    for (auto _ : state) {
        AVCodecContext* ctx = avcodec_alloc_context3(codec);
        ctx->flags |= AV_CODEC_FLAG_BITEXACT;
        ctx->thread_type = FF_THREAD_SLICE;
        ctx->thread_count = c.framix_codec == FRAMIX_CODEC_H264 ? 1 : 0;
        avcodec_open2(ctx, codec, nullptr);
        for (size_t i = 0; i < s.packets.size(); ++i) {
            pkt->data = padded[i].data();
            pkt->size = static_cast<int>(s.packets[i].size());
            avcodec_send_packet(ctx, pkt);
            while (avcodec_receive_frame(ctx, frame) == 0)
                ++pictures;
        }
        avcodec_send_packet(ctx, nullptr);
        while (avcodec_receive_frame(ctx, frame) == 0)
            ++pictures;
        avcodec_free_context(&ctx);
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    state.SetLabel(c.decoder);
    state.counters["fps"] = benchmark::Counter(static_cast<double>(pictures), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_FramixDecode)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawLibavcodecDecode)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

struct FormatCase
{
    int framix_format;
    AVPixelFormat pix_fmt;
    int bytes_per_pixel;
    const char* name;
};

const FormatCase kFormats[] = {
    {FRAMIX_IMAGE_I420, AV_PIX_FMT_YUV420P, 1, "I420"},
    {FRAMIX_IMAGE_YUY2, AV_PIX_FMT_YUYV422, 2, "YUY2"},
    {FRAMIX_IMAGE_RGB24, AV_PIX_FMT_RGB24, 3, "RGB24"},
    {FRAMIX_IMAGE_BGR24, AV_PIX_FMT_BGR24, 3, "BGR24"},
    {FRAMIX_IMAGE_BGRA32, AV_PIX_FMT_BGRA, 4, "BGRA32"},
    {FRAMIX_IMAGE_RGB565, AV_PIX_FMT_RGB565LE, 2, "RGB565"},
    {FRAMIX_IMAGE_RGB555, AV_PIX_FMT_RGB555LE, 2, "RGB555"},
    {FRAMIX_IMAGE_UYVY, AV_PIX_FMT_UYVY422, 2, "UYVY"},
    {FRAMIX_IMAGE_NV12, AV_PIX_FMT_NV12, 1, "NV12"},
    {FRAMIX_IMAGE_YV12, AV_PIX_FMT_YUV420P, 1, "YV12"},
};

constexpr int kW = 640, kH = 480;

// One decoded 640 x 480 MPEG-2 picture held by a context.
FRAMIX_HANDLE decoded_context()
{
    static FRAMIX_HANDLE h = [] {
        auto s = mediakit::testing::encode_pattern("mpeg2video", kW, kH, 1, 0);
        FRAMIX_HANDLE c = FRAMIX_Open();
        FRAMIX_Init(c, FRAMIX_CODEC_MPEG2, kW, kH);
        int got = 0;
        FRAMIX_Decompress(c, &got, s.packets[0].data(), static_cast<int>(s.packets[0].size()));
        if (!got)
            FRAMIX_Decompress(c, &got, nullptr, 0);
        return c;
    }();
    return h;
}

void BM_FramixGetImage(benchmark::State& state)
{
    const FormatCase& f = kFormats[state.range(0)];
    FRAMIX_HANDLE h = decoded_context();
    const int pitch = kW * f.bytes_per_pixel;
    std::vector<uint8_t> out(static_cast<size_t>(pitch) * kH * 2);
    for (auto _ : state)
        benchmark::DoNotOptimize(FRAMIX_GetImage(h, out.data(), pitch, f.framix_format, kW, kH));
    state.SetLabel(f.name);
    state.counters["MP/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kW * kH / 1e6,
                                                benchmark::Counter::kIsRate);
}

void BM_SwscaleDirect(benchmark::State& state)
{
    const FormatCase& f = kFormats[state.range(0)];
    std::vector<uint8_t> y(kW * kH, 100), u(kW * kH / 4, 90), v(kW * kH / 4, 160);
    const uint8_t* src[4] = {y.data(), u.data(), v.data(), nullptr};
    const int src_pitch[4] = {kW, kW / 2, kW / 2, 0};
    std::vector<uint8_t> out(static_cast<size_t>(kW) * 4 * kH * 2);
    uint8_t* dst[4] = {out.data(), out.data() + kW * kH, out.data() + kW * kH * 5 / 4, nullptr};
    int dst_pitch[4] = {kW * f.bytes_per_pixel, kW / 2, kW / 2, 0};
    if (f.pix_fmt == AV_PIX_FMT_NV12)
        dst_pitch[1] = kW;
    SwsContext* sws = sws_getContext(kW, kH, AV_PIX_FMT_YUV420P, kW, kH, f.pix_fmt,
                                     SWS_BILINEAR | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
    for (auto _ : state)
        benchmark::DoNotOptimize(sws_scale(sws, src, src_pitch, 0, kH, dst, dst_pitch));
    sws_freeContext(sws);
    state.SetLabel(f.name);
    state.counters["MP/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kW * kH / 1e6,
                                                benchmark::Counter::kIsRate);
}

BENCHMARK(BM_FramixGetImage)->DenseRange(0, 9);
BENCHMARK(BM_SwscaleDirect)->DenseRange(0, 9);

// GetImage against swscale's fastest conversion of the same size (fast bilinear, no accurate
// rounding), in interleaved passes of 50 pictures.
void getimage_side_by_side()
{
    std::printf("\nFRAMIX_GetImage (ours) against sws_scale SWS_FAST_BILINEAR, %d x %d, 50 pictures a pass\n",
                kW, kH);
    FRAMIX_HANDLE h = decoded_context();
    std::vector<uint8_t> y(kW * kH, 100), u(kW * kH / 4, 90), v(kW * kH / 4, 160);
    const uint8_t* src[4] = {y.data(), u.data(), v.data(), nullptr};
    const int src_pitch[4] = {kW, kW / 2, kW / 2, 0};
    for (const FormatCase& f : kFormats) {
        if (f.framix_format != FRAMIX_IMAGE_RGB24 && f.framix_format != FRAMIX_IMAGE_BGRA32 &&
            f.framix_format != FRAMIX_IMAGE_YUY2 && f.framix_format != FRAMIX_IMAGE_UYVY)
            continue;
        const int pitch = kW * f.bytes_per_pixel;
        std::vector<uint8_t> out(static_cast<size_t>(pitch) * kH);
        uint8_t* dst[4] = {out.data(), nullptr, nullptr, nullptr};
        const int dst_pitch[4] = {pitch, 0, 0, 0};
        SwsContext* sws = sws_getContext(kW, kH, AV_PIX_FMT_YUV420P, kW, kH, f.pix_fmt, SWS_FAST_BILINEAR,
                                         nullptr, nullptr, nullptr);
        m4bench::side_by_side(
            f.name, 7,
            [&] {
                int n = 0;
                for (int i = 0; i < 50; ++i)
                    n += FRAMIX_GetImage(h, out.data(), pitch, f.framix_format, kW, kH) >= 0;
                return n;
            },
            [&] {
                int n = 0;
                for (int i = 0; i < 50; ++i)
                    n += sws_scale(sws, src, src_pitch, 0, kH, dst, dst_pitch) == kH;
                return n;
            });
        sws_freeContext(sws);
    }
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    getimage_side_by_side();
    return 0;
}
