/*
 * Adapts mediakit's VideoDecoder to ContextDecoder for the six codec codes in kKitCodecs.
 * open_kit_decoder finds the code's row, fills VideoDecoderParams from it and the low-delay
 * choice, and returns an initialised KitDecoder, or null for an unknown code or a failed init.
 * KitDecoder::decompress turns the kit's status into bytes consumed or that status, and adjusts
 * the caller's pending_frames count.
 */
#include "framix/kit_decoder.h"

#include <algorithm>

#include "base/mediakit/video_decoder.h"
#include "qmb/FRAMIX.h"

namespace framix {
namespace {

struct KitCodecRow
{
    uint8_t codec;
    mediakit::VideoCodec kit_codec;
    // Whether Init's width and height are handed to the kit.
    bool passes_size;
    // Whether the low-delay choice sets the reorder flag.
    bool passes_order_flags;
};

constexpr KitCodecRow kKitCodecs[] = {
    {FRAMIX_CODEC_MJPEG, mediakit::VideoCodec::MJPEG, false, false},
    {FRAMIX_CODEC_MPEG2, mediakit::VideoCodec::MPEG2, false, true},
    {FRAMIX_CODEC_MPEG2_ALT, mediakit::VideoCodec::MPEG2, false, true},
    {FRAMIX_CODEC_H263, mediakit::VideoCodec::H263, true, true},
    {FRAMIX_CODEC_MPEG4, mediakit::VideoCodec::MPEG4, true, true},
    {FRAMIX_CODEC_H264, mediakit::VideoCodec::H264, false, false},
};

// One DataPointersCopy, created on first use, serves as post_processing for every decoder.
mediakit::DataPointersCopy& pointers_copy()
{
    static mediakit::DataPointersCopy instance;
    return instance;
}

class KitDecoder : public ContextDecoder
{
public:
    KitDecoder(uint8_t codec, int width, int height) : codec_(codec), width_(width), height_(height) {}

    bool init(const mediakit::VideoDecoderParams& params)
    {
        return videoDecoder.init(params) == mediakit::kOk;
    }

    int decompress(int* got_picture, const uint8_t* data, int length, int32_t& pending_frames) override
    {
        mediakit::MediaData in(data, static_cast<size_t>(length));
        // A zero length hands the kit a null input, which is the flush request.
        const mediakit::Status s = videoDecoder.get_frame(length > 0 ? &in : nullptr, &outputFrame);
        *got_picture = outputFrame.has_picture() ? 1 : 0;
        if (length == 0) {
            // A successful flush lowers pending_frames by one but not below 1: 3 becomes 2, 1
            // stays 1; a failed flush sets it to 0.
            pending_frames = s == mediakit::kOk ? std::max(pending_frames - 1, 1) : 0;
            return s;
        }
        if (s == mediakit::kOk)
            return length - static_cast<int>(in.data_size());
        if (s == mediakit::kErrNotEnoughData) {
            // A motion-JPEG frame is a whole picture: one that gives none is not held back.
            if (codec_ != FRAMIX_CODEC_MJPEG)
                ++pending_frames;
            return length;
        }
        return s;
    }

    mediakit::VideoData picture() const override { return outputFrame; }
    // The last picture's size, or the Init size when the last call gave none.
    int width() const override { return outputFrame.has_picture() ? outputFrame.width : width_; }
    int height() const override { return outputFrame.has_picture() ? outputFrame.height : height_; }

    // The picture fetched before stays readable: its planes are held by outputFrame.
    void restart() override { videoDecoder.reset(); }

private:
    uint8_t codec_;
    int width_, height_;
    mediakit::VideoDecoder videoDecoder;
    // The last picture, with a reference that keeps its planes alive; frame_type None when the
    // last call gave none.
    mediakit::VideoData outputFrame;
};

} // namespace

std::unique_ptr<ContextDecoder> open_kit_decoder(uint8_t codec, int width, int height, bool low_delay)
{
    const KitCodecRow* row = nullptr;
    for (const auto& r : kKitCodecs)
        if (r.codec == codec)
            row = &r;
    if (!row)
        return nullptr;
    mediakit::VideoDecoderParams params;
    params.codec = row->kit_codec;
    if (row->passes_size) {
        params.width = width;
        params.height = height;
    }
    if (row->passes_order_flags)
        params.flags = low_delay ? 0 : mediakit::kFlagReorder;
    if (codec == FRAMIX_CODEC_H264) {
        params.threads = 1;
        params.rate = 1.0002;
    }
    params.post_processing = &pointers_copy();
    auto decoder = std::make_unique<KitDecoder>(codec, width, height);
    // A kit that refuses the parameters yields null, and the new decoder is freed with its
    // unique_ptr.
    if (!decoder->init(params))
        return nullptr;
    return decoder;
}

} // namespace framix
