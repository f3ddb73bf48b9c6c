#include "framix/avcodec_stream.h"

#include <cstring>
#include <vector>

namespace framix {
namespace {

struct FormatRow
{
    AVPixelFormat pix_fmt;
    mediakit::ColorFormat format;
    bool full_range;
    int shift_x, shift_y;
};

// What the picture output can take; other layouts (10-bit, ...) are refused, not misread.
constexpr FormatRow kFormats[] = {
    {AV_PIX_FMT_YUV420P, mediakit::ColorFormat::YUV420, false, 1, 1},
    {AV_PIX_FMT_YUVJ420P, mediakit::ColorFormat::YUV420, true, 1, 1},
    {AV_PIX_FMT_YUV422P, mediakit::ColorFormat::YUV422, false, 1, 0},
    {AV_PIX_FMT_YUVJ422P, mediakit::ColorFormat::YUV422, true, 1, 0},
    {AV_PIX_FMT_YUV444P, mediakit::ColorFormat::YUV444, false, 0, 0},
    {AV_PIX_FMT_YUVJ444P, mediakit::ColorFormat::YUV444, true, 0, 0},
    {AV_PIX_FMT_GRAY8, mediakit::ColorFormat::GRAY, false, 0, 0},
};

} // namespace

AvcodecStream::~AvcodecStream()
{
    if (!lib)
        return;
    if (frame)
        lib->av_frame_free(&frame);
    if (packet)
        lib->av_packet_free(&packet);
    if (context)
        lib->avcodec_free_context(&context);
}

std::unique_ptr<AvcodecStream> AvcodecStream::open(const AvcodecBinding& lib)
{
    if (!lib.bound())
        return nullptr;
    const AVCodec* codec = lib.avcodec_find_decoder_by_name("h264");
    if (!codec)
        return nullptr;
    auto s = std::make_unique<AvcodecStream>();
    s->lib = &lib;
    s->context = lib.avcodec_alloc_context3(codec);
    s->packet = lib.av_packet_alloc();
    s->frame = lib.av_frame_alloc();
    if (!s->context || !s->packet || !s->frame)
        return nullptr;
    s->context->thread_count = 1;
    s->context->flags |= AV_CODEC_FLAG_BITEXACT;
    if (lib.avcodec_open2(s->context, codec, nullptr) < 0)
        return nullptr;
    return s;
}

int AvcodecStream::decode(const uint8_t* data, int length, mediakit::VideoData* out)
{
    out->reset();
    bool have_frame = false;
    int r;
    if (!data) {
        if (!draining) {
            r = lib->avcodec_send_packet(context, nullptr);
            if (r < 0 && r != AVERROR_EOF)
                return r;
            draining = true;
        }
    } else {
        if (draining) {
            lib->avcodec_flush_buffers(context);
            draining = false;
        }
        // libavcodec reads a little past the end of a packet; the caller's buffer has no padding.
        std::vector<uint8_t> padded(static_cast<size_t>(length) + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        std::memcpy(padded.data(), data, static_cast<size_t>(length));
        packet->data = padded.data();
        packet->size = length;
        r = lib->avcodec_send_packet(context, packet);
        if (r == AVERROR(EAGAIN)) {
            // A picture waits to be handed out before the decoder takes more: take it, then send.
            have_frame = lib->avcodec_receive_frame(context, frame) == 0;
            r = lib->avcodec_send_packet(context, packet);
        }
        packet->data = nullptr;
        packet->size = 0;
        if (r < 0 && !have_frame)
            return r;
    }
    if (!have_frame) {
        r = lib->avcodec_receive_frame(context, frame);
        if (r == AVERROR(EAGAIN))
            return 0;
        if (r == AVERROR_EOF) {
            lib->avcodec_flush_buffers(context);
            draining = false;
            return 0;
        }
        if (r < 0)
            return r;
    }

    const FormatRow* row = nullptr;
    for (const auto& f : kFormats)
        if (f.pix_fmt == frame->format)
            row = &f;
    if (!row || frame->width <= 0 || frame->height <= 0) {
        lib->av_frame_unref(frame);
        return AVERROR_PATCHWELCOME;
    }
    AVFrame* held_raw = lib->av_frame_alloc();
    if (!held_raw) {
        lib->av_frame_unref(frame);
        return AVERROR(ENOMEM);
    }
    lib->av_frame_move_ref(held_raw, frame);
    const AvcodecBinding* binding = lib;
    std::shared_ptr<AVFrame> held(held_raw, [binding](AVFrame* f) { binding->av_frame_free(&f); });
    out->format = row->format;
    out->range = (row->full_range || held->color_range == AVCOL_RANGE_JPEG) ? mediakit::ColorRange::Full
                                                                            : mediakit::ColorRange::Studio;
    out->structure = mediakit::PictureStructure::Progressive;
    out->frame_type = held->pict_type == AV_PICTURE_TYPE_B   ? mediakit::FrameType::B
                      : held->pict_type == AV_PICTURE_TYPE_P ? mediakit::FrameType::P
                                                             : mediakit::FrameType::I;
    out->width = held->width;
    out->height = held->height;
    out->plane_count = row->format == mediakit::ColorFormat::GRAY ? 1 : 3;
    for (int i = 0; i < out->plane_count; ++i) {
        const int sx = i ? row->shift_x : 0, sy = i ? row->shift_y : 0;
        out->planes[i] = {held->data[i], held->linesize[i], (held->width + (1 << sx) - 1) >> sx,
                          (held->height + (1 << sy) - 1) >> sy};
    }
    out->time_stamp = held->pts;
    out->owner = std::move(held);
    return 1;
}

} // namespace framix
