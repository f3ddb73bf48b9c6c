/*
 * Turns raw 4:2:0 pictures of one fixed size into coded video through the codec library's
 * encoders. The constructor chooses the codec from a coding mode, fixes the quantiser from a
 * quality value, and sets up one reusable frame and packet that the destructor frees. Each encode
 * copies a picture into the frame, stamps it with the next picture number, and gathers every
 * packet the encoder returns into one Coded result. A picture of the wrong size gives an empty
 * result.
 */
#include "vboard/boardfw/chip_video_coder.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace vboard::boardfw {

namespace {
// Modes 0 to 3 select MJPEG, MPEG-1, MPEG-2 and H.263+; any other mode throws invalid_argument.
AVCodecID codec_of(int mode)
{
    switch (mode) {
    case 0:
        return AV_CODEC_ID_MJPEG;
    case 1:
        return AV_CODEC_ID_MPEG1VIDEO;
    case 2:
        return AV_CODEC_ID_MPEG2VIDEO;
    case 3:
        return AV_CODEC_ID_H263P;
    default:
        throw std::invalid_argument("coding mode " + std::to_string(mode) + " is not the codec library's");
    }
}
} // namespace

ChipVideoCoder::ChipVideoCoder(int mode, int width, int height, int quality, int gop_n,
                               int pictures_per_second)
    : width_(width), height_(height)
{
    const AVCodec* codec = avcodec_find_encoder(codec_of(mode));
    if (!codec)
        throw std::runtime_error("the codec library has no encoder for coding mode " + std::to_string(mode));
    context_ = avcodec_alloc_context3(codec);
    context_->width = width;
    context_->height = height;
    context_->time_base = AVRational{1, pictures_per_second};
    context_->framerate = AVRational{pictures_per_second, 1};
    // BITEXACT asks the library for reproducible output, and QSCALE makes it code at the fixed
    // quantiser set through the quality values instead of running rate control.
    context_->flags |= AV_CODEC_FLAG_BITEXACT | AV_CODEC_FLAG_QSCALE;
    context_->thread_count = 1;
    // With no B-frames, pictures are never reordered, so packets come out in the order pictures go
    // in.
    context_->max_b_frames = 0;
    if (mode == 2)
        context_->flags |= AV_CODEC_FLAG_LOW_DELAY; // MPEG-2 can send each picture at once
    int scale;
    if (mode == 0) {
        context_->pix_fmt = AV_PIX_FMT_YUVJ420P;
        context_->color_range = AVCOL_RANGE_JPEG;
        context_->gop_size = 1;
        // Quality 100 is the finest scale (2), quality 1 the coarsest (31).
        scale = 2 + (100 - std::clamp(quality, 1, 100)) * 29 / 99;
    } else {
        context_->pix_fmt = AV_PIX_FMT_YUV420P;
        // A group length below 1 becomes 1, so every picture is coded on its own.
        context_->gop_size = std::max(1, gop_n);
        scale = std::clamp(quality, 1, 31);
    }
    // The library takes the quantiser in lambda units, so it is scaled by FF_QP2LAMBDA.
    context_->global_quality = FF_QP2LAMBDA * scale;
    if (avcodec_open2(context_, codec, nullptr) < 0) {
        // The context is freed here because the destructor does not run when the constructor
        // throws.
        avcodec_free_context(&context_);
        throw std::runtime_error("the codec library refused coding mode " + std::to_string(mode) + " at " +
                                 std::to_string(width) + "x" + std::to_string(height));
    }
    frame_ = av_frame_alloc();
    frame_->format = context_->pix_fmt;
    frame_->width = width;
    frame_->height = height;
    av_frame_get_buffer(frame_, 0);
    packet_ = av_packet_alloc();
}

ChipVideoCoder::~ChipVideoCoder()
{
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&context_);
}

ChipVideoCoder::Coded ChipVideoCoder::encode(const Picture& picture)
{
    Coded out;
    // The encoder may still hold the frame's buffers from the last call, so they are made writable
    // before the copy.
    if (picture.width != width_ || picture.height != height_ || av_frame_make_writable(frame_) < 0)
        return out;
    const uint8_t* planes[3] = {picture.y.data(), picture.u.data(), picture.v.data()};
    // The chroma planes are half size in each direction; a 352×288 picture copies 176×144 for U
    // and V. Rows are copied one by one because the frame's line size can be wider than the
    // picture's.
    const int widths[3] = {width_, width_ / 2, width_ / 2};
    const int heights[3] = {height_, height_ / 2, height_ / 2};
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < heights[p]; ++y)
            std::memcpy(frame_->data[p] + y * frame_->linesize[p], planes[p] + size_t(y) * widths[p],
                        size_t(widths[p]));
    // Picture numbers start at 0 and count in the time base of one picture period.
    frame_->pts = pts_++;
    frame_->quality = context_->global_quality;
    if (avcodec_send_frame(context_, frame_) < 0)
        return out;
    // Drains every packet ready after this picture; the loop ends when the encoder has no more,
    // and picture takes the last packet's timestamp.
    while (avcodec_receive_packet(context_, packet_) == 0) {
        out.bytes.insert(out.bytes.end(), packet_->data, packet_->data + packet_->size);
        out.key = out.key || (packet_->flags & AV_PKT_FLAG_KEY) != 0;
        out.picture = packet_->pts;
        av_packet_unref(packet_);
    }
    return out;
}

} // namespace vboard::boardfw
