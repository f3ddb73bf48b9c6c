/*
 * Wraps the libavcodec motion JPEG encoder to turn fixed-size YUV 4:2:0 pictures into JPEG bytes
 * at a fixed quantiser scale. The constructor opens the codec context and allocates one frame and
 * one packet that are reused for every picture; the destructor frees all three. encode copies the
 * picture's planes into the frame, sends the frame, and collects every packet the encoder returns.
 */
#include "vboard/boardfw/mjpeg_coder.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace vboard::boardfw {

MjpegCoder::MjpegCoder(int width, int height, int quality)
    : width_(width), height_(height), quality_(std::clamp(quality, 1, 100))
{
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    if (!codec)
        throw std::runtime_error("no motion JPEG encoder in the codec library");
    context_ = avcodec_alloc_context3(codec);
    context_->width = width;
    context_->height = height;
    context_->time_base = AVRational{1, 25};
    context_->pix_fmt = AV_PIX_FMT_YUVJ420P;
    context_->color_range = AVCOL_RANGE_JPEG;
    // BITEXACT keeps the output reproducible; QSCALE makes the encoder use global_quality as a
    // fixed quantiser.
    context_->flags |= AV_CODEC_FLAG_BITEXACT | AV_CODEC_FLAG_QSCALE;
    context_->thread_count = 1;
    // Quality 100 is the finest scale (2), quality 1 the coarsest (31).
    const int scale = 2 + (100 - quality_) * 29 / 99;
    context_->global_quality = FF_QP2LAMBDA * scale;
    if (avcodec_open2(context_, codec, nullptr) < 0) {
        avcodec_free_context(&context_);
        throw std::runtime_error("cannot open the motion JPEG encoder");
    }
    frame_ = av_frame_alloc();
    frame_->format = context_->pix_fmt;
    frame_->width = width;
    frame_->height = height;
    frame_->quality = context_->global_quality;
    av_frame_get_buffer(frame_, 0);
    packet_ = av_packet_alloc();
}

MjpegCoder::~MjpegCoder()
{
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&context_);
}

std::vector<uint8_t> MjpegCoder::encode(const Picture& picture)
{
    // A picture of the wrong size gives the same empty result as a failure in the encoder.
    // av_frame_make_writable is called because the frame is reused from one call to the next.
    if (picture.width != width_ || picture.height != height_ || av_frame_make_writable(frame_) < 0)
        return {};
    const uint8_t* planes[3] = {picture.y.data(), picture.u.data(), picture.v.data()};
    // The chroma planes are half the width and height. The picture's planes are tightly packed
    // while the frame's rows are linesize apart, so the copy goes row by row.
    const int widths[3] = {width_, width_ / 2, width_ / 2};
    const int heights[3] = {height_, height_ / 2, height_ / 2};
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < heights[p]; ++y)
            std::memcpy(frame_->data[p] + y * frame_->linesize[p], planes[p] + size_t(y) * widths[p],
                        size_t(widths[p]));
    // The timestamp goes up by one with each encoded picture.
    frame_->pts = pts_++;
    frame_->quality = context_->global_quality;
    std::vector<uint8_t> out;
    if (avcodec_send_frame(context_, frame_) < 0)
        return out;
    // Loops until the encoder has no more packets ready, appending each packet's bytes and
    // releasing the packet for reuse.
    while (avcodec_receive_packet(context_, packet_) == 0) {
        out.insert(out.end(), packet_->data, packet_->data + packet_->size);
        av_packet_unref(packet_);
    }
    return out;
}

} // namespace vboard::boardfw
