// What the virtual board's pictures cost the machine that runs it, ours and a peer side by side
// on the same pictures (interleaved passes, min and median, the peer's time over ours):
//  - a camera's pictures drawn from its column and row tables, against the formula written out
//    sample by sample (the camera as it was drawn before);
//  - the board's MPEG-4 coder (I and P pictures, quantiser 4, GOP 10) against libavcodec's
//    MPEG-4 encoder with the same quantiser and GOP, one thread, on the same CIF pictures;
// and, without a peer, a four-window PAL page composed from the cameras and turned into R, G, B.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "vboard/display/composer.h"
#include "vboard/encoder/camera_picture_source.h"
#include "vboard/encoder/mpeg4_encoder.h"
#include "vboard/encoder/testing/camera_reference.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace {

using vboard::Picture;

double seconds_of(const std::function<int()>& run, int* items)
{
    const auto start = std::chrono::steady_clock::now();
    *items = run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Ours and the peer in turn (the machine is shared: both get the same disturbance); the items
// each side gave back in a pass are printed, as a side that stops early would look fast.
void side_by_side(const std::string& label, int repetitions, const std::function<int()>& ours,
                  const std::function<int()>& peer)
{
    int na = ours(), nb = peer();
    std::vector<double> a, b;
    for (int i = 0; i < repetitions; ++i) {
        a.push_back(seconds_of(ours, &na));
        b.push_back(seconds_of(peer, &nb));
    }
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    const double am = a.front(), ad = a[a.size() / 2], bm = b.front(), bd = b[b.size() / 2];
    std::printf("%-34s %4d/%4d  ours min %8.3f ms med %8.3f ms | peer min %8.3f ms med %8.3f ms | "
                "peer/ours min %.2f med %.2f\n",
                label.c_str(), na, nb, am * 1e3, ad * 1e3, bm * 1e3, bd * 1e3, bm / am, bd / ad);
}

int camera_pictures(int width, int height, int frames)
{
    Picture p(width, height);
    for (int f = 0; f < frames; ++f)
        vboard::CameraPictureSource(f % 4, width, height).render(uint32_t(f), p);
    return frames;
}

int formula_pictures(int width, int height, int frames)
{
    for (int f = 0; f < frames; ++f) {
        const Picture p = vboard::camera_reference::picture(f % 4, width, height, uint32_t(f));
        benchmark::DoNotOptimize(p.y.data());
    }
    return frames;
}

int board_coder(const std::vector<Picture>& pictures)
{
    vboard::EncoderSettings s;
    s.width = pictures.front().width;
    s.height = pictures.front().height;
    s.quant = 4;
    s.intra_period = 10;
    vboard::Mpeg4Encoder coder(s);
    int n = 0;
    for (const Picture& p : pictures)
        n += !coder.encode(p).empty();
    return n;
}

// libavcodec's MPEG-4 part 2 encoder at a fixed quantiser, I and P pictures, one thread.
int libavcodec_coder(const std::vector<Picture>& pictures)
{
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    AVCodecContext* c = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!c)
        return 0;
    c->width = pictures.front().width;
    c->height = pictures.front().height;
    c->time_base = {1, 25};
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->gop_size = 10;
    c->max_b_frames = 0;
    c->thread_count = 1;
    c->flags |= AV_CODEC_FLAG_QSCALE;
    c->global_quality = FF_QP2LAMBDA * 4;
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    int n = 0;
    if (avcodec_open2(c, codec, nullptr) == 0 && frame && packet) {
        frame->format = c->pix_fmt;
        frame->width = c->width;
        frame->height = c->height;
        av_frame_get_buffer(frame, 0);
        auto drain = [&] {
            while (avcodec_receive_packet(c, packet) == 0) {
                ++n;
                av_packet_unref(packet);
            }
        };
        for (size_t i = 0; i < pictures.size(); ++i) {
            const Picture& p = pictures[i];
            av_frame_make_writable(frame);
            for (int y = 0; y < p.height; ++y)
                std::memcpy(frame->data[0] + y * frame->linesize[0], &p.y[size_t(y) * size_t(p.width)],
                            size_t(p.width));
            for (int y = 0; y < p.chroma_height(); ++y) {
                std::memcpy(frame->data[1] + y * frame->linesize[1],
                            &p.u[size_t(y) * size_t(p.chroma_width())], size_t(p.chroma_width()));
                std::memcpy(frame->data[2] + y * frame->linesize[2],
                            &p.v[size_t(y) * size_t(p.chroma_width())], size_t(p.chroma_width()));
            }
            frame->pts = int64_t(i);
            frame->quality = c->global_quality;
            avcodec_send_frame(c, frame);
            drain();
        }
        avcodec_send_frame(c, nullptr);
        drain();
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&c);
    return n;
}

// A four-window PAL page of cameras 0-3 (the monitor's layout of four), as R, G, B.
int composed_pages(int frames)
{
    namespace d = vboard::display;
    d::FpgaTable t;
    t.windows = 4;
    for (int i = 0; i < 4; ++i)
        t.window[size_t(i)] = {i, 0, d::layout_path_width(4, i)};
    const d::PictureSources sources = d::default_sources(nullptr);
    const d::OsdLayer osd(576);
    size_t bytes = 0;
    for (int f = 0; f < frames; ++f)
        bytes += d::monitor_rgb(d::compose_page(t, 1, {}, sources, uint32_t(f)), &osd).size();
    return bytes ? frames : 0;
}

} // namespace

int main()
{
    std::printf("The virtual board's pictures (%s)\n", LIBAVCODEC_IDENT);
    side_by_side(
        "camera 720x576, 25 pictures", 9, [] { return camera_pictures(720, 576, 25); },
        [] { return formula_pictures(720, 576, 25); });
    side_by_side(
        "camera 352x288, 25 pictures", 9, [] { return camera_pictures(352, 288, 25); },
        [] { return formula_pictures(352, 288, 25); });
    std::vector<Picture> cif;
    for (int f = 0; f < 50; ++f)
        cif.push_back(vboard::CameraPictureSource(1, 352, 288).picture(uint32_t(f)));
    side_by_side(
        "MPEG-4 CIF, 50 pictures, q 4", 5, [&] { return board_coder(cif); },
        [&] { return libavcodec_coder(cif); });
    int pages = 0;
    const double s = seconds_of([] { return composed_pages(25); }, &pages);
    std::printf("%-34s %4d        %8.3f ms a page\n", "PAL four-window page as R, G, B", pages,
                pages ? s * 1e3 / pages : 0.0);
    return 0;
}
