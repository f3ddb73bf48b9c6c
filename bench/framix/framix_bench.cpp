// Decode frames per second through FRAMIX against libavcodec called directly on the same streams
// (the overhead of the contexts and the kit), and FRAMIX_GetImage megapixels per second per
// output format against libswscale called directly.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "base/mediakit/picture_rows.h"
#include "base/mediakit/testing/codec_streams.h"
#include "bench/m4core/side_by_side.h"
#include "framix/context_registry.h"
#include "qmb/FRAMIX.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace {

using mediakit::testing::EncodedStream;

// One decode row: the FRAMIX codec constant, the encoder that makes the stream, the libavcodec
// decoder the direct run uses (also the row's label), and the picture size.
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

// Streams are cached by encoder name, so each case is encoded only on its first run. References
// stay valid because std::map never moves its nodes on insertion. The last argument of
// encode_pattern is 0 for MJPEG and H.263 and 2 for the other codecs.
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

// Each timed iteration opens, initialises, decodes and closes its own context, so setting up and
// tearing down the context is part of the measured time. pictures adds up over every iteration,
// and kIsRate divides it by the elapsed time, which gives the fps counter.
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
        // After the last packet, empty calls drain pictures the decoder still holds. The loop
        // stops on a negative return or when a call yields no picture.
        while (FRAMIX_Decompress(h, &got, nullptr, 0) >= 0 && got)
            ++pictures;
        FRAMIX_Close(h);
    }
    state.SetLabel(c.decoder);
    state.counters["fps"] = benchmark::Counter(static_cast<double>(pictures), benchmark::Counter::kIsRate);
}

// The same streams go through libavcodec's send/receive loop. The padded copies are made once,
// outside the timed loop, so only context setup and decoding are measured.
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
        // H.264 decodes on one thread. The others get 0, which lets libavcodec choose the
        // slice-thread count.
        ctx->thread_count = c.framix_codec == FRAMIX_CODEC_H264 ? 1 : 0;
        avcodec_open2(ctx, codec, nullptr);
        for (size_t i = 0; i < s.packets.size(); ++i) {
            pkt->data = padded[i].data();
            // The size is the unpadded length. The zeroed tail only covers the decoder's reads
            // past the packet end.
            pkt->size = static_cast<int>(s.packets[i].size());
            avcodec_send_packet(ctx, pkt);
            while (avcodec_receive_frame(ctx, frame) == 0)
                ++pictures;
        }
        // A null packet puts the decoder into draining, so the following receives return the
        // pictures it held back.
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

// bytes_per_pixel is the sample size of the first (or only) plane, which is why planar I420, NV12
// and YV12 give 1.
struct FormatCase
{
    int framix_format;
    AVPixelFormat pix_fmt;
    int bytes_per_pixel;
    const char* name;
};

// YV12 uses the same swscale format as I420, so the peer converts both the same way.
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
    // The context is made and decoded once per process and is never closed, so every format row
    // reads the same held picture. If the first packet gives no picture, one drain call is made.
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
    // Twice pitch × height leaves room for planar chroma after the luma. For I420 that is 614400
    // bytes against the 460800 it needs.
    std::vector<uint8_t> out(static_cast<size_t>(pitch) * kH * 2);
    for (auto _ : state)
        benchmark::DoNotOptimize(FRAMIX_GetImage(h, out.data(), pitch, f.framix_format, kW, kH));
    state.SetLabel(f.name);
    // Each iteration converts 640 × 480 = 307200 pixels, so iterations × 0.3072 gives megapixels,
    // and kIsRate turns that into a rate.
    state.counters["MP/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kW * kH / 1e6,
                                                benchmark::Counter::kIsRate);
}

void BM_SwscaleDirect(benchmark::State& state)
{
    const FormatCase& f = kFormats[state.range(0)];
    // The source is flat planes (Y 100, U 90, V 160), not a decoded picture, so its content
    // differs from what GetImage converts.
    std::vector<uint8_t> y(kW * kH, 100), u(kW * kH / 4, 90), v(kW * kH / 4, 160);
    const uint8_t* src[4] = {y.data(), u.data(), v.data(), nullptr};
    const int src_pitch[4] = {kW, kW / 2, kW / 2, 0};
    std::vector<uint8_t> out(static_cast<size_t>(kW) * 4 * kH * 2);
    // Chroma planes follow the luma: U at 640 × 480 = 307200 and V at 307200 × 5/4 = 384000.
    // Packed formats write only the first plane.
    uint8_t* dst[4] = {out.data(), out.data() + kW * kH, out.data() + kW * kH * 5 / 4, nullptr};
    int dst_pitch[4] = {kW * f.bytes_per_pixel, kW / 2, kW / 2, 0};
    // NV12's single chroma plane interleaves U and V, so each of its rows is a full 640 bytes
    // wide.
    if (f.pix_fmt == AV_PIX_FMT_NV12)
        dst_pitch[1] = kW;
    // Source and destination sizes are equal, so swscale only converts the format and never
    // scales.
    SwsContext* sws = sws_getContext(kW, kH, AV_PIX_FMT_YUV420P, kW, kH, f.pix_fmt,
                                     SWS_BILINEAR | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
    for (auto _ : state)
        benchmark::DoNotOptimize(sws_scale(sws, src, src_pitch, 0, kH, dst, dst_pitch));
    sws_freeContext(sws);
    state.SetLabel(f.name);
    state.counters["MP/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kW * kH / 1e6,
                                                benchmark::Counter::kIsRate);
}

// DenseRange(0, 9) indexes all ten entries of kFormats.
BENCHMARK(BM_FramixGetImage)->DenseRange(0, 9);
BENCHMARK(BM_SwscaleDirect)->DenseRange(0, 9);

// One decoded picture of a stream the kit's encoders make, held by a context.
FRAMIX_HANDLE decoded_picture(int codec, const char* encoder, int width, int height, bool verify)
{
    // Decoding stops at the first picture, whether it comes from a packet or from a later drain
    // call. The caller owns the returned handle and has to pass it to FRAMIX_Close.
    auto s = mediakit::testing::encode_pattern(encoder, width, height, 3, 0);
    FRAMIX_HANDLE c = FRAMIX_Open();
    if (verify) {
        // Watermark verification puts an MPEG-4 stream on the built-in decoder's path.
        const uint8_t key[16] = {};
        FRAMIX_SetWatermark(c, 1, 0, key);
    }
    FRAMIX_Init(c, codec, width, height);
    int got = 0;
    for (size_t i = 0; i < s.packets.size() && !got; ++i)
        FRAMIX_Decompress(c, &got, s.packets[i].data(), static_cast<int>(s.packets[i].size()));
    while (!got && FRAMIX_Decompress(c, &got, nullptr, 0) >= 0 && !got) {
    }
    return c;
}

// Each row kernel of each table this processor runs, over one 720-pixel row that stays in the
// first-level cache: the kernels' own speed, apart from the memory a picture moves.
void BM_RowKernel(benchmark::State& state)
{
    // range(0) picks a table. ArgsProduct asks for tables 0–2, and an index this processor has no
    // table for skips the run with an error.
    const auto tables = mediakit::runnable_row_kernels();
    if (static_cast<size_t>(state.range(0)) >= tables.size()) {
        state.SkipWithError("table not runnable here");
        return;
    }
    const mediakit::RowKernels& t = *tables[static_cast<size_t>(state.range(0))];
    constexpr int w = 720;
    // a and b are the rows above and below, used by deinterlace and the filtered kernels. out
    // holds 720 pixels at up to 4 bytes each, plus 64 bytes to spare.
    std::vector<uint8_t> y(w, 120), a(w, 90), b(w, 200), u(w / 2, 90), v(w / 2, 160), out(w * 4 + 64);
    const mediakit::YuvToRgb& k = mediakit::yuv_to_rgb(mediakit::ColorRange::Studio);
    // Kernels 0–3 are plain conversions with null neighbour rows, and 4 is deinterlace. Kernels
    // 5–7 are filtered: kernel % 4 picks the converter, and they get rows a and b. For example, 6
    // runs convert[2] (rgb565) with both neighbours.
    const int kernel = static_cast<int>(state.range(1));
    const mediakit::ConvertRow convert[] = {t.rgb24, t.bgra32, t.rgb565, t.yuy2};
    const char* names[] = {"rgb24",       "bgra32",          "rgb565",          "yuy2",
                           "deinterlace", "bgra32 filtered", "rgb565 filtered", "yuy2 filtered"};
    for (auto _ : state) {
        if (kernel != 4)
            convert[kernel % 4]({kernel > 4 ? a.data() : nullptr, y.data(), kernel > 4 ? b.data() : nullptr},
                                u.data(), v.data(), out.data(), w, k);
        else
            t.deinterlace(a.data(), y.data(), b.data(), out.data(), w);
        // DoNotOptimize plus ClobberMemory make the compiler treat out as read, so the kernel's
        // writes cannot be dropped.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetLabel(std::string(t.name) + " " + names[kernel]);
    // With kIsRate | kInvert the counter is elapsed time divided by 720 × iterations pixels, which
    // is the time per pixel.
    state.counters["ns/px"] = benchmark::Counter(static_cast<double>(state.iterations()) * w,
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// Three tables times eight kernels gives 24 runs.
BENCHMARK(BM_RowKernel)->ArgsProduct({{0, 1, 2}, {0, 1, 2, 3, 4, 5, 6, 7}});

// swscale's faster of its default flags and its fast bilinear ones for a conversion at the
// source's own size: most formats take the same unscaled converter either way, but not all.
SwsContext* fastest_swscale(int w, int h, AVPixelFormat format, const uint8_t* const src[4],
                            const int src_pitch[4], uint8_t* const dst[4], const int dst_pitch[4])
{
    // Each flag set converts the planes 7 times and is scored by its fastest time. The first
    // context is always kept because best starts null. A later one replaces it only if strictly
    // faster, and the loser is freed. The caller owns the returned context.
    SwsContext* best = nullptr;
    double best_seconds = 0;
    for (int flags : {SWS_BICUBIC, SWS_FAST_BILINEAR}) {
        SwsContext* sws =
            sws_getContext(w, h, AV_PIX_FMT_YUV420P, w, h, format, flags, nullptr, nullptr, nullptr);
        std::vector<double> seconds;
        for (int i = 0; i < 7; ++i) {
            const auto start = std::chrono::steady_clock::now();
            sws_scale(sws, src, src_pitch, 0, h, dst, dst_pitch);
            seconds.push_back(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        const double fastest = *std::min_element(seconds.begin(), seconds.end());
        if (!best || fastest < best_seconds) {
            sws_freeContext(best);
            best = sws;
            best_seconds = fastest;
        } else {
            sws_freeContext(sws);
        }
    }
    return best;
}

// GetImage at a recorder's picture size against swscale's fastest conversion of the same
// planes, in interleaved passes of 50 pictures. An MPEG-2 or MPEG-4 picture of 720 x 576 is a
// television frame, which GetImage deinterlaces first (MPEG-4 with verification on takes the
// built-in decoder's picture buffer); an H.264 one is converted as it is.
void getimage_side_by_side()
{
    constexpr int w = 720, h = 576;
    std::printf("\nFRAMIX_GetImage (ours, row kernels: %s) against sws_scale (faster of default and fast "
                "bilinear flags), %d x %d, "
                "50 pictures a pass\n",
                mediakit::row_kernels().name, w, h);
    const struct
    {
        const char* name;
        int codec;
        const char* encoder;
        bool verify;
    } sources[] = {{"deint mpeg2", FRAMIX_CODEC_MPEG2, "mpeg2video", false},
                   {"deint m4core", FRAMIX_CODEC_MPEG4, "mpeg4", true},
                   {"frame h264", FRAMIX_CODEC_H264, "libx264", false}};
    for (const auto& source : sources) {
        FRAMIX_HANDLE handle = decoded_picture(source.codec, source.encoder, w, h, source.verify);
        // The held picture's planes come straight from the context's decoder, so swscale converts
        // exactly the data GetImage reads.
        const mediakit::VideoData picture = framix::find_context(handle)->decoder->picture();
        // A source that decoded nothing is reported and closed, and its format rows are skipped.
        if (!picture.has_picture()) {
            std::printf("%s: no picture decoded\n", source.name);
            FRAMIX_Close(handle);
            continue;
        }
        const uint8_t* src[4] = {picture.planes[0].data, picture.planes[1].data, picture.planes[2].data,
                                 nullptr};
        const int src_pitch[4] = {picture.planes[0].pitch, picture.planes[1].pitch, picture.planes[2].pitch,
                                  0};
        for (const FormatCase& f : kFormats) {
            const int pitch = w * f.bytes_per_pixel;
            // GetImage and swscale write separate buffers, so neither pass hits the cache lines
            // the other just wrote.
            std::vector<uint8_t> out(static_cast<size_t>(pitch) * h * 2), peer_out(out.size());
            // Planes after the luma rows as FRAMIX lays them out; NV12's chroma plane at the full pitch.
            uint8_t* dst[4] = {peer_out.data(), peer_out.data() + w * h, peer_out.data() + w * h * 5 / 4,
                               nullptr};
            int dst_pitch[4] = {pitch, w / 2, w / 2, 0};
            if (f.pix_fmt == AV_PIX_FMT_NV12)
                dst_pitch[1] = w;
            // The flags are chosen before the side-by-side timing, so the 14 trial conversions are
            // not counted.
            SwsContext* sws = fastest_swscale(w, h, f.pix_fmt, src, src_pitch, dst, dst_pitch);
            m4bench::side_by_side(
                std::string(source.name) + " " + f.name, 9,
                [&] {
                    int n = 0;
                    for (int i = 0; i < 50; ++i)
                        n += FRAMIX_GetImage(handle, out.data(), pitch, f.framix_format, w, h) == 0;
                    return n;
                },
                [&] {
                    int n = 0;
                    for (int i = 0; i < 50; ++i)
                        n += sws_scale(sws, src, src_pitch, 0, h, dst, dst_pitch) == h;
                    return n;
                });
            sws_freeContext(sws);
        }
        FRAMIX_Close(handle);
    }
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The side-by-side table prints after the benchmark library has finished, so it follows the
    // report.
    getimage_side_by_side();
    return 0;
}
