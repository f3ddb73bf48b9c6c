/*
 * Wraps the bound libavcodec's H.264 decoder as a ContextDecoder. open_avcodec_decoder finds the
 * decoder, allocates its context, packet and frame through the binding, and opens it. Each
 * decompress call runs one decode, which feeds or drains the decoder and turns at most one decoded
 * frame into the VideoData kept in output. Each picture handed out owns its own frame, so avFrame
 * is free for the next receive while the picture's planes stay valid.
 */
#include "framix/avcodec_stream.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace framix {
namespace {

// Maps a libavcodec pixel layout to the kit's colour format; shift_x and shift_y are the log2
// chroma subsampling used to size planes 1 and 2.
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

class AvcodecStream : public ContextDecoder
{
public:
    // Points at the binding given to open; every libavcodec call, the destructor included, goes
    // through it, so that binding must outlive the stream.
    const AvcodecBinding* lib = nullptr;
    AVCodecContext* avContext = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* avFrame = nullptr;
    // True once the null end-of-stream packet was sent and the decoder has not been reset since.
    bool draining = false;
    mediakit::VideoData output; // the last picture; frame_type None when the last call gave none

    ~AvcodecStream() override;

    // data != null: decode length bytes (the caller pads nothing; they are copied).
    // data == null: flush, one held picture a call.
    // Answers 1 with a picture in out, 0 with none, or libavcodec's negative error.
    int decode(const uint8_t* data, int length, mediakit::VideoData* out);

    int decompress(int* got_picture, const uint8_t* data, int length, int32_t& pending_frames) override
    {
        const int r = decode(length > 0 ? data : nullptr, length, &output);
        *got_picture = output.has_picture() ? 1 : 0;
        // Example: pending_frames is 2 and a flush yields a picture, so it becomes 1; another
        // picture keeps it at 1, so flushes stay allowed; a flush with none sets it to 0, and the
        // caller refuses further flushes.
        if (length == 0) {
            // Keep flushing while pictures come; the first empty flush ends the stream.
            pending_frames = *got_picture ? std::max(pending_frames - 1, 1) : 0;
            return r < 0 ? r : 0;
        }
        if (r < 0)
            return r;
        // A fed picture that gave no output is counted as held, so a later flush is allowed.
        if (!*got_picture)
            ++pending_frames;
        return length;
    }

    mediakit::VideoData picture() const override { return output; }
    // The codec's own size: 0 until the stream's first parameter set told it.
    int width() const override { return avContext->width; }
    int height() const override { return avContext->height; }
};

AvcodecStream::~AvcodecStream()
{
    if (!lib)
        return;
    if (avFrame)
        lib->av_frame_free(&avFrame);
    if (packet)
        lib->av_packet_free(&packet);
    if (avContext)
        lib->avcodec_free_context(&avContext);
}

} // namespace

std::unique_ptr<ContextDecoder> open_avcodec_decoder(const AvcodecBinding& lib)
{
    if (!lib.bound())
        return nullptr;
    const AVCodec* codec = lib.avcodec_find_decoder_by_name("h264");
    if (!codec)
        return nullptr;
    auto s = std::make_unique<AvcodecStream>();
    // lib is set before any allocation, so the destructor can free whatever was allocated when a
    // later step returns null and drops the stream.
    s->lib = &lib;
    s->avContext = lib.avcodec_alloc_context3(codec);
    s->packet = lib.av_packet_alloc();
    s->avFrame = lib.av_frame_alloc();
    if (!s->avContext || !s->packet || !s->avFrame)
        return nullptr;
    // A single thread and bit-exact output are set on the context before avcodec_open2 opens it.
    s->avContext->thread_count = 1;
    s->avContext->flags |= AV_CODEC_FLAG_BITEXACT;
    if (lib.avcodec_open2(s->avContext, codec, nullptr) < 0)
        return nullptr;
    return s;
}

namespace {

int AvcodecStream::decode(const uint8_t* data, int length, mediakit::VideoData* out)
{
    out->reset();
    bool have_frame = false;
    int r;
    // The null packet is sent only once per drain; EOF from it means the decoder is already
    // draining, which is accepted.
    if (!data) {
        if (!draining) {
            r = lib->avcodec_send_packet(avContext, nullptr);
            if (r < 0 && r != AVERROR_EOF)
                return r;
            draining = true;
        }
    } else {
        // After a drain, libavcodec takes no new packet until its buffers are flushed.
        if (draining) {
            lib->avcodec_flush_buffers(avContext);
            draining = false;
        }
        // libavcodec reads a little past the end of a packet; the caller's buffer has no padding.
        std::vector<uint8_t> padded(static_cast<size_t>(length) + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        std::memcpy(padded.data(), data, static_cast<size_t>(length));
        packet->data = padded.data();
        packet->size = length;
        r = lib->avcodec_send_packet(avContext, packet);
        if (r == AVERROR(EAGAIN)) {
            // A picture waits to be handed out before the decoder takes more: take it, then send.
            have_frame = lib->avcodec_receive_frame(avContext, avFrame) == 0;
            r = lib->avcodec_send_packet(avContext, packet);
        }
        // The packet is cleared so it never points at the padded vector after that vector goes out
        // of scope.
        packet->data = nullptr;
        packet->size = 0;
        if (r < 0 && !have_frame)
            return r;
    }
    if (!have_frame) {
        r = lib->avcodec_receive_frame(avContext, avFrame);
        if (r == AVERROR(EAGAIN))
            return 0;
        // EOF ends the drain; the flush readies the decoder for a new stream, so the next null
        // call sends the end packet again.
        if (r == AVERROR_EOF) {
            lib->avcodec_flush_buffers(avContext);
            draining = false;
            return 0;
        }
        if (r < 0)
            return r;
    }

    const FormatRow* row = nullptr;
    for (const auto& f : kFormats)
        if (f.pix_fmt == avFrame->format)
            row = &f;
    // An unsupported layout or an empty frame is dropped, with its references released.
    if (!row || avFrame->width <= 0 || avFrame->height <= 0) {
        lib->av_frame_unref(avFrame);
        return AVERROR_PATCHWELCOME;
    }
    AVFrame* held_raw = lib->av_frame_alloc();
    if (!held_raw) {
        lib->av_frame_unref(avFrame);
        return AVERROR(ENOMEM);
    }
    // Moving the references leaves avFrame empty for the next receive; the deleter frees the moved
    // frame through the same binding when the last copy of the picture goes.
    lib->av_frame_move_ref(held_raw, avFrame);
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
        // Plane 0 is full size, and chroma planes round up: a width of 97 with shift_x 1 gives (97
        // + 1) >> 1 = 49.
        const int sx = i ? row->shift_x : 0, sy = i ? row->shift_y : 0;
        out->planes[i] = {held->data[i], held->linesize[i], (held->width + (1 << sx) - 1) >> sx,
                          (held->height + (1 << sy) - 1) >> sy};
    }
    out->time_stamp = held->pts;
    out->owner = std::move(held);
    return 1;
}

} // namespace
} // namespace framix
