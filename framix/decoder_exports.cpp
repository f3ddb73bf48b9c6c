// The context exports: open, settings, set-up, decode, queries, release.
#include <algorithm>
#include <cstring>
#include <new>

#include "framix/FRAMIX.h"
#include "framix/avcodec_stream.h"
#include "framix/context_registry.h"
#include "framix/debug_log.h"
#include "framix/jpeg_class.h"
#include "framix/m4core_path.h"

namespace framix {
namespace {

struct KitCodecRow
{
    uint8_t codec;
    mediakit::VideoCodec kit_codec;
    bool passes_size;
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

// The verifying decoder's stores hold at most 45 x 36 macroblocks.
constexpr int kM4coreMaxWidth = 720;
constexpr int kM4coreMaxHeight = 576;

mediakit::DataPointersCopy& pointers_copy()
{
    static mediakit::DataPointersCopy instance;
    return instance;
}

// Releases whatever decoder the context holds; the settings stay.
void release_decoders(DecoderContext& c)
{
    c.codec = 0;
    c.width = 0;
    c.height = 0;
    c.pictureReady = false;
    if (c.videoDecoder)
        c.videoDecoder->reset();
    c.outputFrame.reset();
    c.pendingFrames = 0;
    c.jpegChromaClass = -1;
    c.m4core.reset();
    c.avcodec.reset();
    c.videoDecoder.reset();
}

bool init_kit(DecoderContext& c)
{
    const KitCodecRow* row = nullptr;
    for (const auto& r : kKitCodecs)
        if (r.codec == c.codec)
            row = &r;
    if (!row)
        return false;
    mediakit::VideoDecoderParams params;
    params.codec = row->kit_codec;
    if (row->passes_size) {
        params.width = c.width;
        params.height = c.height;
    }
    if (row->passes_order_flags)
        params.flags = c.lowDelay ? 0 : mediakit::kFlagReorder;
    if (c.codec == FRAMIX_CODEC_H264) {
        params.threads = 1;
        params.rate = 1.0002;
    }
    params.post_processing = &pointers_copy();
    auto decoder = std::make_unique<mediakit::VideoDecoder>();
    if (decoder->init(params) != mediakit::kOk)
        return false;
    c.videoDecoder = std::move(decoder);
    return true;
}

int decompress_m4core(DecoderContext& c, int* got_picture, const uint8_t* data, int length)
{
    if (length == 0) {
        // End of stream. In low-delay mode every picture was shown by its own call; otherwise
        // the decoder is asked for the reference picture it still holds (an empty frame), and
        // a decoder that has none, or cannot give it, answers that nothing was decoded.
        static const uint8_t empty = 0;
        const int r = c.m4core->low_delay() ? M4corePath::kNoPicture : c.m4core->decode(&empty, 0);
        if (r != 0) {
            c.pendingFrames = 0;
            c.pictureReady = false;
            return 0;
        }
        c.pictureReady = true;
        *got_picture = 1;
        return 0;
    }
    const int r = c.m4core->decode(data, length);
    if (r != 0)
        return FRAMIX_ERR_NO_VOP; // nothing decoded: not a byte count
    // In normal mode the decoder shows each reference picture one call late, so the first call
    // has nothing to show; in low-delay mode every picture is shown by its own call.
    if (!c.m4core->low_delay() && c.pendingFrames == 0) {
        c.pendingFrames = 1;
        return length;
    }
    c.pendingFrames = std::max(c.pendingFrames, 1);
    c.pictureReady = true;
    *got_picture = 1;
    return length;
}

int decompress_avcodec(DecoderContext& c, int* got_picture, const uint8_t* data, int length)
{
    const int r = c.avcodec->decode(length > 0 ? data : nullptr, length, &c.outputFrame);
    *got_picture = c.outputFrame.has_picture() ? 1 : 0;
    if (length == 0) {
        // Keep flushing while pictures come; the first empty flush ends the stream.
        c.pendingFrames = *got_picture ? std::max(c.pendingFrames - 1, 1) : 0;
        return r < 0 ? r : 0;
    }
    if (r < 0)
        return r;
    if (!*got_picture)
        ++c.pendingFrames;
    return length;
}

int decompress_kit(DecoderContext& c, int* got_picture, const uint8_t* data, int length)
{
    mediakit::MediaData in(data, static_cast<size_t>(length));
    const mediakit::Status s = c.videoDecoder->get_frame(length > 0 ? &in : nullptr, &c.outputFrame);
    *got_picture = c.outputFrame.has_picture() ? 1 : 0;
    if (length == 0) {
        c.pendingFrames = s == mediakit::kOk ? std::max(c.pendingFrames - 1, 1) : 0;
        return s;
    }
    if (s == mediakit::kOk)
        return length - static_cast<int>(in.data_size());
    if (s == mediakit::kErrNotEnoughData) {
        if (c.codec != FRAMIX_CODEC_MJPEG)
            ++c.pendingFrames;
        return length;
    }
    return s;
}

} // namespace
} // namespace framix

using namespace framix;

extern "C" {

FRAMIX_HANDLE FRAMIX_Open(void)
{
    try {
        auto context = std::make_unique<DecoderContext>();
        return reinterpret_cast<FRAMIX_HANDLE>(register_context(std::move(context)));
    } catch (...) {
        return nullptr;
    }
}

int FRAMIX_LowDelay(FRAMIX_HANDLE handle, int flag)
{
    DecoderContext* c = find_context(handle);
    if (!c)
        return FRAMIX_ERR_ARGUMENT;
    c->lowDelay = static_cast<uint8_t>(flag);
    return c->lowDelay;
}

int FRAMIX_SetWatermark(FRAMIX_HANDLE handle, int enable, int level, const uint8_t key[16])
{
    DecoderContext* c = find_context(handle);
    if (!c || !key)
        return FRAMIX_ERR_ARGUMENT;
    c->watermark.enable = static_cast<uint8_t>(enable);
    c->watermark.level = static_cast<uint8_t>(level);
    for (int i = 0; i < 16; ++i)
        c->watermark.key[i] = key[i];
    return 0;
}

uint8_t FRAMIX_Init(FRAMIX_HANDLE handle, int codec, int width, int height)
{
    DecoderContext* c = find_context(handle);
    if (!c)
        return 0;
    try {
        release_decoders(*c);
        if (codec == 12)
            codec = FRAMIX_CODEC_MJPEG;
        else if (codec == 16)
            codec = FRAMIX_CODEC_MPEG4;
        c->codec = static_cast<uint8_t>(codec);
        c->width = width;
        c->height = height;
        // Only a code that is a byte selects a decoder: 0x184 is not MPEG-4.
        if (codec < 0 || codec > 0xFF)
            return 0;
        if (width <= 0 || height <= 0 || width > FRAMIX_MAX_WIDTH || height > FRAMIX_MAX_HEIGHT)
            return 0;
        if (c->codec == FRAMIX_CODEC_MPEG4 && (c->watermark.enable & 1) && M4corePath::available()) {
            if (width > kM4coreMaxWidth || height > kM4coreMaxHeight)
                return 0;
            c->m4core = M4corePath::create(width, height, c->lowDelay != 0, c->watermark);
            return c->m4core ? 1 : 0;
        }
        if (c->codec == FRAMIX_CODEC_H264 && avcodec().bound()) {
            c->avcodec = AvcodecStream::open(avcodec());
            return c->avcodec ? 1 : 0;
        }
        return init_kit(*c) ? 1 : 0;
    } catch (...) {
        release_decoders(*c);
        return 0;
    }
}

int FRAMIX_Decompress(FRAMIX_HANDLE handle, int* got_picture, const uint8_t* data, int length)
{
    DecoderContext* c = find_context(handle);
    if (!c)
        return FRAMIX_ERR_ARGUMENT;
    if (!got_picture || length < 0 || (length > 0 && !data)) {
        debug_message("got picture pointer is NULL or buffer size is negative!");
        return FRAMIX_ERR_ARGUMENT;
    }
    *got_picture = 0;
    if (length == 0 && c->pendingFrames == 0) {
        debug_message("first frame and buffer pointer is NULL!");
        return FRAMIX_ERR_EMPTY_FIRST;
    }
    if (c->codec == FRAMIX_CODEC_MPEG4 && length > 2 && !(data[0] == 0 && data[1] == 0 && data[2] == 1)) {
        debug_message("decompress buffer does not start with 0x000001!");
        return FRAMIX_ERR_NO_START_CODE;
    }
    if (c->codec == FRAMIX_CODEC_MJPEG && length > 4 && data[0] == 0xFF && data[1] == 0xD8) {
        const int cls = jpeg_chroma_class(data, static_cast<size_t>(length));
        if (c->jpegChromaClass == -1) {
            c->jpegChromaClass = cls;
        } else if (c->jpegChromaClass != cls) {
            c->jpegChromaClass = -1;
            if (c->videoDecoder)
                c->videoDecoder->reset();
            return FRAMIX_ERR_NO_DECODER;
        }
    }
    try {
        if (c->m4core)
            return decompress_m4core(*c, got_picture, data, length);
        if (c->avcodec)
            return decompress_avcodec(*c, got_picture, data, length);
        if (!c->videoDecoder) {
            debug_message("decompress has no decoder!");
            return FRAMIX_ERR_NO_DECODER;
        }
        return decompress_kit(*c, got_picture, data, length);
    } catch (...) {
        *got_picture = 0;
        return FRAMIX_ERR_NO_DECODER;
    }
}

int FRAMIX_Width(FRAMIX_HANDLE handle)
{
    DecoderContext* c = find_context(handle);
    if (!c)
        return 0;
    if (c->outputFrame.has_picture())
        return c->outputFrame.width;
    return c->width;
}

int FRAMIX_Height(FRAMIX_HANDLE handle)
{
    DecoderContext* c = find_context(handle);
    if (!c)
        return 0;
    if (c->outputFrame.has_picture())
        return c->outputFrame.height;
    return c->height;
}

uint8_t FRAMIX_IsInitialized(FRAMIX_HANDLE handle)
{
    DecoderContext* c = find_context(handle);
    return c && (c->m4core || c->avcodec || c->videoDecoder) ? 1 : 0;
}

uint8_t FRAMIX_IsValidImage(FRAMIX_HANDLE handle)
{
    DecoderContext* c = find_context(handle);
    if (!c)
        return 0;
    if (c->m4core)
        return c->pictureReady ? 1 : 0;
    return c->outputFrame.has_picture() ? 1 : 0;
}

uint8_t FRAMIX_IsFirstFrame(FRAMIX_HANDLE handle)
{
    DecoderContext* c = find_context(handle);
    return c && c->pendingFrames == 0 ? 1 : 0;
}

int FRAMIX_GetCodec(FRAMIX_HANDLE handle)
{
    DecoderContext* c = find_context(handle);
    return c ? c->codec : 0;
}

int FRAMIX_CheckWatermark(FRAMIX_HANDLE handle, int* vop_out, int* position_out)
{
    DecoderContext* c = find_context(handle);
    if (!c || !vop_out || !position_out)
        return FRAMIX_ERR_ARGUMENT;
    if (static_cast<uint8_t>(c->watermark.enable) == 0)
        return FRAMIX_ERR_WATERMARK_OFF;
    if (c->codec != FRAMIX_CODEC_MPEG4)
        return FRAMIX_ERR_WATERMARK_CODEC;
    // Only a stream that this context decodes with verification has an answer; the verifier's
    // result words belong to whatever stream was verified last.
    if (!c->m4core)
        return FRAMIX_ERR_WATERMARK_OFF;
    int32_t frame_word = 0, position_word = 0;
    const int r = M4corePath::watermark_status(&frame_word, &position_word);
    *vop_out = frame_word;
    *position_out = position_word;
    return r == 5 ? FRAMIX_ERR_WATERMARK_MISMATCH : 0;
}

void FRAMIX_Cleanup(FRAMIX_HANDLE handle)
{
    DecoderContext* c = find_context(handle);
    if (c)
        release_decoders(*c);
}

void FRAMIX_Close(FRAMIX_HANDLE handle)
{
    if (!handle)
        return;
    std::unique_ptr<DecoderContext> c = unregister_context(handle);
    if (c)
        release_decoders(*c);
}

} // extern "C"
