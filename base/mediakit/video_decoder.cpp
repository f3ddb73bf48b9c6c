/*
 * Wraps a libavcodec decoder behind VideoDecoder. init opens the named decoder bit-exact with
 * slice threads, and in low-delay mode unless reordering is asked for. get_frame copies each input
 * into a padded buffer, sends it and tries to receive one frame. A null input starts the drain;
 * each later call gives one held picture until the decoder reports its end and is flushed for a
 * new stream. Each received frame must match an accepted 8-bit planar layout, and its reference
 * moves into a shared_ptr the output descriptor keeps, so planes outlive a reset, a close or the
 * decoder.
 */
#include "base/mediakit/video_decoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace mediakit {
namespace {

struct CodecRow
{
    VideoCodec codec;
    const char* decoder_name;
};

constexpr CodecRow kCodecs[] = {
    {VideoCodec::MJPEG, "mjpeg"}, {VideoCodec::MPEG2, "mpeg2video"}, {VideoCodec::H263, "h263"},
    {VideoCodec::MPEG4, "mpeg4"}, {VideoCodec::H264, "h264"},
};

// A codec absent from kCodecs gives nullptr, which init answers with kErrUnsupported.
const char* decoder_name(VideoCodec codec)
{
    for (const auto& row : kCodecs)
        if (row.codec == codec)
            return row.decoder_name;
    return nullptr;
}

struct SourceFormatRow
{
    AVPixelFormat pix_fmt;
    ColorFormat format;
    bool full_range;
    // Plane size is the picture size shifted, rounded up: width 65 with shift 1 gives 33.
    int chroma_shift_x;
    int chroma_shift_y;
};

// Decoded layouts the kit hands out; anything else (10-bit, 4:1:1, ...) is refused rather than
// misread as 8-bit 4:2:0.
constexpr SourceFormatRow kSourceFormats[] = {
    {AV_PIX_FMT_YUV420P, ColorFormat::YUV420, false, 1, 1},
    {AV_PIX_FMT_YUVJ420P, ColorFormat::YUV420, true, 1, 1},
    {AV_PIX_FMT_YUV422P, ColorFormat::YUV422, false, 1, 0},
    {AV_PIX_FMT_YUVJ422P, ColorFormat::YUV422, true, 1, 0},
    {AV_PIX_FMT_YUV444P, ColorFormat::YUV444, false, 0, 0},
    {AV_PIX_FMT_YUVJ444P, ColorFormat::YUV444, true, 0, 0},
    {AV_PIX_FMT_GRAY8, ColorFormat::GRAY, false, 0, 0},
};

// S and SP pictures count as P; B and BI pictures count as B.
FrameType frame_type_of(AVPictureType type)
{
    switch (type) {
    case AV_PICTURE_TYPE_P:
    case AV_PICTURE_TYPE_S:
    case AV_PICTURE_TYPE_SP:
        return FrameType::P;
    case AV_PICTURE_TYPE_B:
    case AV_PICTURE_TYPE_BI:
        return FrameType::B;
    default:
        // A picture was decoded; motion JPEG reports no type, so it counts as intra.
        return FrameType::I;
    }
}

struct FrameDeleter
{
    // Used as the shared_ptr deleter, so the last descriptor copy that holds a picture releases
    // it.
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};

} // namespace

struct VideoDecoder::Impl
{
    AVCodecContext* context = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    std::vector<uint8_t> padded; // the codec reads past the end of a packet: copy with padding
    // True once the end-of-stream null packet has been sent. Cleared when the drain ends, on
    // reset, or when new data arrives.
    bool draining = false;

    ~Impl()
    {
        // Frame and packet are released before the context that produced them.
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&context);
    }

    Status deliver(VideoData* out)
    {
        const SourceFormatRow* row = nullptr;
        for (const auto& r : kSourceFormats)
            if (r.pix_fmt == frame->format)
                row = &r;
        // A refused frame is unreferenced, so frame is empty for the next avcodec_receive_frame.
        if (!row || frame->width <= 0 || frame->height <= 0) {
            av_frame_unref(frame);
            return kErrUnsupported;
        }
        // A new frame per picture takes over the reference and leaves frame empty and reusable.
        std::shared_ptr<AVFrame> held(av_frame_alloc(), FrameDeleter());
        if (!held) {
            av_frame_unref(frame);
            return kErrAlloc;
        }
        av_frame_move_ref(held.get(), frame);
        const AVFrame* f = held.get();
        out->format = row->format;
        // Full when the pixel format is a full-range one or the frame itself says so.
        out->range =
            (row->full_range || f->color_range == AVCOL_RANGE_JPEG) ? ColorRange::Full : ColorRange::Studio;
        out->structure = !f->interlaced_frame ? PictureStructure::Progressive
                         : f->top_field_first ? PictureStructure::TopFieldFirst
                                              : PictureStructure::BottomFieldFirst;
        out->frame_type = frame_type_of(f->pict_type);
        out->width = f->width;
        out->height = f->height;
        // GRAY fills one plane; planes 1 and 2 stay as reset left them.
        out->plane_count = row->format == ColorFormat::GRAY ? 1 : 3;
        for (int i = 0; i < out->plane_count; ++i) {
            const int sx = i == 0 ? 0 : row->chroma_shift_x;
            const int sy = i == 0 ? 0 : row->chroma_shift_y;
            out->planes[i].data = f->data[i];
            out->planes[i].pitch = f->linesize[i];
            out->planes[i].width = (f->width + (1 << sx) - 1) >> sx;
            out->planes[i].height = (f->height + (1 << sy) - 1) >> sy;
        }
        // The best-effort stamp is preferred; pts carries the input time stamp, or AV_NOPTS_VALUE
        // when none was given.
        out->time_stamp = f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
        // The descriptor now holds the only reference to the picture.
        out->owner = std::move(held);
        return kOk;
    }

    // One picture from the decoder, if it has one ready.
    Status receive(VideoData* out)
    {
        const int r = avcodec_receive_frame(context, frame);
        if (r == 0)
            return deliver(out);
        if (r == AVERROR(EAGAIN))
            return kErrNotEnoughData;
        if (r == AVERROR_EOF) {
            // Drained: make the decoder ready for a following stream.
            avcodec_flush_buffers(context);
            draining = false;
            return kErrNotEnoughData;
        }
        // Any other error gives kErrInvalidStream, with out still cleared.
        return kErrInvalidStream;
    }
};

VideoDecoder::VideoDecoder() = default;
VideoDecoder::~VideoDecoder() = default;

bool VideoDecoder::initialised() const
{
    return impl_ != nullptr;
}

Status VideoDecoder::init(const VideoDecoderParams& params)
{
    // Closing first leaves the decoder closed, with params reset, whenever init fails.
    close();
    const char* name = decoder_name(params.codec);
    const AVCodec* codec = name ? avcodec_find_decoder_by_name(name) : nullptr;
    if (!codec)
        return kErrUnsupported;
    // Negative sizes are refused; 0 leaves the size to the stream.
    if (params.width < 0 || params.height < 0)
        return kErrInvalidParams;
    auto impl = std::make_unique<Impl>();
    impl->context = avcodec_alloc_context3(codec);
    impl->packet = av_packet_alloc();
    impl->frame = av_frame_alloc();
    // On failure impl's destructor frees whatever was allocated, and impl_ stays null.
    if (!impl->context || !impl->packet || !impl->frame)
        return kErrAlloc;
    AVCodecContext* c = impl->context;
    c->width = params.width;
    c->height = params.height;
    // Same bits as a reference decode of the stream, whatever the processor.
    c->flags |= AV_CODEC_FLAG_BITEXACT;
    // Low delay applies only without kFlagReorder, and never for MJPEG or H.264.
    if (!(params.flags & kFlagReorder) && params.codec != VideoCodec::MJPEG &&
        params.codec != VideoCodec::H264)
        c->flags |= AV_CODEC_FLAG_LOW_DELAY;
    int threads = params.threads;
    if (threads <= 0)
        threads = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 8);
    c->thread_count = threads;
    // Slice threads share one picture's work and add no delay; pictures come out as with one thread.
    c->thread_type = FF_THREAD_SLICE;
    if (avcodec_open2(c, codec, nullptr) < 0)
        return kErrFailed;
    // impl_ is set only after the open succeeds, so initialised() is true only for an open
    // decoder.
    impl_ = std::move(impl);
    params_ = params;
    return kOk;
}

Status VideoDecoder::get_frame(MediaData* in, VideoData* out)
{
    if (!out)
        return kErrNullPointer;
    // Cleared before every check but the null one, so each error leaves out empty.
    out->reset();
    if (!impl_)
        return kErrNotInitialized;
    Impl& d = *impl_;
    if (!in) {
        if (!d.draining) {
            // Only the first null call sends end-of-stream. If the decoder refuses it, the decoder
            // is flushed and the call reports nothing held.
            if (avcodec_send_packet(d.context, nullptr) < 0) {
                avcodec_flush_buffers(d.context);
                return kErrNotEnoughData;
            }
            d.draining = true;
        }
        return d.receive(out);
    }
    if (d.draining) {
        // New data after an unfinished flush: the held pictures are given up for the new stream.
        avcodec_flush_buffers(d.context);
        d.draining = false;
    }
    const size_t size = in->data_size();
    // Empty input consumes nothing and leaves the decoder state as it was.
    if (size == 0 || !in->data())
        return kErrNotEnoughData;
    // Keeps size plus padding within the int range of the packet size.
    if (size > static_cast<size_t>(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE))
        return kErrInvalidParams;
    // The caller's bytes may have no padding after them, so they are copied and zero-padded.
    d.padded.assign(in->data(), in->data() + size);
    d.padded.resize(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    d.packet->data = d.padded.data();
    d.packet->size = static_cast<int>(size);
    d.packet->pts = in->time_stamp >= 0 ? in->time_stamp : AV_NOPTS_VALUE;
    int r = avcodec_send_packet(d.context, d.packet);
    if (r == AVERROR(EAGAIN)) {
        // The decoder holds a picture it must hand out first: give it and leave the data unconsumed.
        const Status s = d.receive(out);
        // The packet points into padded; it is cleared so it never refers to that buffer after the
        // call.
        d.packet->data = nullptr;
        d.packet->size = 0;
        // The input is left unconsumed, so the caller must send the same bytes again.
        return s == kOk ? kOk : kErrFailed;
    }
    d.packet->data = nullptr;
    d.packet->size = 0;
    if (r < 0) {
        // Rejected data is still consumed, so the caller moves past it.
        in->move_data_pointer(size);
        return kErrInvalidStream;
    }
    in->move_data_pointer(size);
    return d.receive(out);
}

Status VideoDecoder::reset()
{
    if (!impl_)
        return kErrNotInitialized;
    // Held pictures are dropped; descriptors already handed out keep theirs through owner.
    avcodec_flush_buffers(impl_->context);
    impl_->draining = false;
    return kOk;
}

Status VideoDecoder::close()
{
    // Frees the codec objects; pictures in descriptors stay alive through their owner references.
    impl_.reset();
    params_ = VideoDecoderParams();
    return kOk;
}

int kit_static_init()
{
    const char* debug = std::getenv("QMB_DEBUG");
    // Quiet unless QMB_DEBUG is set to a non-empty value.
    if (!debug || !*debug)
        av_log_set_level(AV_LOG_QUIET);
    // The environment only sets the log level; the answer is the same on every call.
    return 96;
}

const char* kit_version()
{
    // Built once, on the first call, so the returned pointer stays valid for the rest of the
    // process.
    static const std::string text = [] {
        // Splits a packed version: bits 16 and up, bits 8 to 15, bits 0 to 7. For example,
        // 0x3A0D64 gives "58.13.100".
        auto dotted = [](unsigned v) {
            return std::to_string(v >> 16) + "." + std::to_string((v >> 8) & 0xFF) + "." +
                   std::to_string(v & 0xFF);
        };
        return "mediakit 1.0 (libavcodec " + dotted(avcodec_version()) + ", libswscale " +
               dotted(swscale_version()) + ")";
    }();
    return text.c_str();
}

} // namespace mediakit
