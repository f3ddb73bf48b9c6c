/*
 * Builds a short compressed stream for tests with one of the codec library's encoders. Each frame
 * is painted with a pattern that shifts with its index and sent with that index as its time stamp.
 * Every packet the encoder gives is copied out in the order it is given, and a final null frame
 * drains the pictures the encoder still holds.
 */
#include "base/mediakit/testing/codec_streams.h"

#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace mediakit::testing {

EncodedStream encode_pattern(const std::string& encoder, int width, int height, int frames, int b_frames,
                             bool full_range_422)
{
    const AVCodec* codec = avcodec_find_encoder_by_name(encoder.c_str());
    if (!codec)
        throw std::runtime_error("no encoder " + encoder);
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->width = width;
    c->height = height;
    c->time_base = AVRational{1, 25};
    c->framerate = AVRational{25, 1};
    c->gop_size = 12;
    c->max_b_frames = b_frames;
    // Bit-exact encoding on one thread gives the same bytes on every run.
    c->flags |= AV_CODEC_FLAG_BITEXACT;
    c->thread_count = 1;
    const bool jpeg = encoder == "mjpeg";
    // mjpeg gets a full-range pixel format and is marked full range, 4:2:2 only when asked for;
    // every other encoder gets studio-range 4:2:0.
    c->pix_fmt = jpeg ? (full_range_422 ? AV_PIX_FMT_YUVJ422P : AV_PIX_FMT_YUVJ420P) : AV_PIX_FMT_YUV420P;
    if (jpeg)
        c->color_range = AVCOL_RANGE_JPEG;
    if (avcodec_open2(c, codec, nullptr) < 0) {
        avcodec_free_context(&c);
        throw std::runtime_error("cannot open encoder " + encoder);
    }
    EncodedStream stream;
    stream.width = width;
    stream.height = height;
    AVFrame* f = av_frame_alloc();
    f->format = c->pix_fmt;
    f->width = width;
    f->height = height;
    av_frame_get_buffer(f, 0);
    AVPacket* p = av_packet_alloc();
    auto drain = [&] {
        // Takes every packet ready; the bytes are copied before av_packet_unref, so the packet can
        // be reused.
        while (avcodec_receive_packet(c, p) == 0) {
            stream.packets.emplace_back(p->data, p->data + p->size);
            av_packet_unref(p);
        }
    };
    for (int i = 0; i < frames; ++i) {
        av_frame_make_writable(f);
        const int csx = 1;
        // csy 0 keeps the full chroma height of 4:2:2: 64x48 gives 32x48 chroma, against 32x24 for
        // 4:2:0.
        const int csy = (jpeg && full_range_422) ? 0 : 1;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                f->data[0][y * f->linesize[0] + x] = static_cast<uint8_t>(x * 3 + y * 2 + i * 7);
        for (int y = 0; y < height >> csy; ++y)
            for (int x = 0; x < width >> csx; ++x) {
                // Chroma stays within 112..143, around the neutral 128.
                f->data[1][y * f->linesize[1] + x] = static_cast<uint8_t>(128 + ((x + i) % 32) - 16);
                f->data[2][y * f->linesize[2] + x] = static_cast<uint8_t>(128 + ((y + 2 * i) % 32) - 16);
            }
        f->pts = i;
        avcodec_send_frame(c, f);
        drain();
    }
    avcodec_send_frame(c, nullptr);
    drain();
    av_packet_free(&p);
    av_frame_free(&f);
    avcodec_free_context(&c);
    return stream;
}

} // namespace mediakit::testing
