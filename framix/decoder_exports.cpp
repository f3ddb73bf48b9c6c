// The context exports: open, settings, set-up, decode, queries, release.
#include <cstring>
#include <new>

#include "framix/avcodec_stream.h"
#include "framix/context_registry.h"
#include "framix/debug_log.h"
#include "framix/jpeg_class.h"
#include "framix/kit_decoder.h"
#include "framix/m4core_path.h"
#include "qmb/FRAMIX.h"

namespace framix {
namespace {

// The verifying decoder's stores hold at most 45 x 36 macroblocks.
constexpr int kM4coreMaxWidth = 720;
// 720 and 576 are 45 and 36 macroblocks of 16 pixels.
constexpr int kM4coreMaxHeight = 576;

// Releases whatever decoder the context holds; the settings stay.
void release_decoder(DecoderContext& c)
{
    // The codec and size are cleared too, so FRAMIX_GetCodec and FRAMIX_Width answer 0 afterwards;
    // the low-delay and watermark settings stay.
    c.codec = 0;
    c.width = 0;
    c.height = 0;
    c.pendingFrames = 0;
    c.jpegChromaClass = -1;
    c.decoder.reset();
}

std::unique_ptr<ContextDecoder> open_decoder(const DecoderContext& c)
{
    // Any enable value takes the built-in decoder, also one that asks for early reports only
    // (bit 0 clear): that decoder verifies nothing, and its context answers no watermark.
    if (c.codec == FRAMIX_CODEC_MPEG4 && static_cast<uint8_t>(c.watermark.enable) != 0 &&
        m4core_path_available()) {
        if (c.width > kM4coreMaxWidth || c.height > kM4coreMaxHeight)
            return nullptr;
        return open_m4core_decoder(c.width, c.height, c.lowDelay != 0, c.watermark);
    }
    // H.264 goes to libavcodec only while it is bound; otherwise, and for every other codec, the
    // kit decoder is opened.
    if (c.codec == FRAMIX_CODEC_H264 && avcodec().bound())
        return open_avcodec_decoder(avcodec());
    return open_kit_decoder(c.codec, c.width, c.height, c.lowDelay != 0);
}

} // namespace
} // namespace framix

using namespace framix;

extern "C" {

FRAMIX_HANDLE FRAMIX_Open(void)
{
    try {
        // A failed allocation or lock answers a null handle instead of throwing across the C
        // interface.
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
    // Only the low byte is kept and answered: a flag of 0x101 stores and answers 1.
    c->lowDelay = static_cast<uint8_t>(flag);
    return c->lowDelay;
}

int FRAMIX_SetWatermark(FRAMIX_HANDLE handle, int enable, int level, const uint8_t key[16])
{
    DecoderContext* c = find_context(handle);
    if (!c || !key)
        return FRAMIX_ERR_ARGUMENT;
    // enable and level keep only their low byte; the key bytes are widened into int32 slots.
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
        // The old decoder is released first, so every refusal below leaves the context with none.
        release_decoder(*c);
        // Codes 12 and 16 are taken as the MJPEG and MPEG-4 codes.
        if (codec == 12)
            codec = FRAMIX_CODEC_MJPEG;
        else if (codec == 16)
            codec = FRAMIX_CODEC_MPEG4;
        // The code and size are stored even when they are refused below, so FRAMIX_GetCodec
        // answers the low byte (0x84 for 0x184) and FRAMIX_Width answers the given width.
        c->codec = static_cast<uint8_t>(codec);
        c->width = width;
        c->height = height;
        // Only a code that is a byte selects a decoder: 0x184 is not MPEG-4.
        if (codec < 0 || codec > 0xFF)
            return 0;
        if (width <= 0 || height <= 0 || width > FRAMIX_MAX_WIDTH || height > FRAMIX_MAX_HEIGHT)
            return 0;
        c->decoder = open_decoder(*c);
        return c->decoder ? 1 : 0;
    } catch (...) {
        release_decoder(*c);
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
    // A flush needs a picture the decoder may still hold; while none is counted, the flush is
    // refused.
    if (length == 0 && c->pendingFrames == 0) {
        debug_message("first frame and buffer pointer is NULL!");
        return FRAMIX_ERR_EMPTY_FIRST;
    }
    // MPEG-4 data longer than two bytes must begin with a start code prefix; shorter data is
    // passed on unchecked.
    if (c->codec == FRAMIX_CODEC_MPEG4 && length > 2 && !(data[0] == 0 && data[1] == 0 && data[2] == 1)) {
        debug_message("decompress buffer does not start with 0x000001!");
        return FRAMIX_ERR_NO_START_CODE;
    }
    // A JPEG picture whose chroma class differs from the recorded one ends the stream: the decoder
    // is restarted, this picture is refused, and the next picture records its class afresh. For
    // example, class A and then class B refuses B, and a second B is passed on.
    if (c->codec == FRAMIX_CODEC_MJPEG && length > 4 && data[0] == 0xFF && data[1] == 0xD8) {
        const int cls = jpeg_chroma_class(data, static_cast<size_t>(length));
        if (c->jpegChromaClass == -1) {
            c->jpegChromaClass = cls;
        } else if (c->jpegChromaClass != cls) {
            c->jpegChromaClass = -1;
            if (c->decoder)
                c->decoder->restart();
            return FRAMIX_ERR_NO_DECODER;
        }
    }
    if (!c->decoder) {
        debug_message("decompress has no decoder!");
        return FRAMIX_ERR_NO_DECODER;
    }
    try {
        // A flush passes null data, as ContextDecoder expects.
        return c->decoder->decompress(got_picture, length > 0 ? data : nullptr, length, c->pendingFrames);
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
    // With a decoder, the size is the decoder's own (0 for H.264 before the first parameter set);
    // without one, it is the size stored by FRAMIX_Init.
    return c->decoder ? c->decoder->width() : c->width;
}

int FRAMIX_Height(FRAMIX_HANDLE handle)
{
    DecoderContext* c = find_context(handle);
    if (!c)
        return 0;
    return c->decoder ? c->decoder->height() : c->height;
}

uint8_t FRAMIX_IsInitialized(FRAMIX_HANDLE handle)
{
    DecoderContext* c = find_context(handle);
    return c && c->decoder ? 1 : 0;
}

uint8_t FRAMIX_IsValidImage(FRAMIX_HANDLE handle)
{
    DecoderContext* c = find_context(handle);
    return c && c->decoder && c->decoder->picture().has_picture() ? 1 : 0;
}

uint8_t FRAMIX_IsFirstFrame(FRAMIX_HANDLE handle)
{
    DecoderContext* c = find_context(handle);
    // No pending pictures counts as the first frame, also after a flush has emptied the decoder.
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
    // The checks go in order: watermarking off, a codec other than MPEG-4, then a decoder that
    // does not verify.
    if (static_cast<uint8_t>(c->watermark.enable) == 0)
        return FRAMIX_ERR_WATERMARK_OFF;
    if (c->codec != FRAMIX_CODEC_MPEG4)
        return FRAMIX_ERR_WATERMARK_CODEC;
    // Only a stream that this context decodes with verification has an answer, and it is that
    // stream's alone: each context verifies with a verifier of its own.
    if (!c->decoder || !c->decoder->verifies_watermark())
        return FRAMIX_ERR_WATERMARK_OFF;
    int32_t frameWord = 0, positionWord = 0;
    const int r = c->decoder->watermark_status(frameWord, positionWord);
    *vop_out = frameWord;
    *position_out = positionWord;
    return r;
}

void FRAMIX_Cleanup(FRAMIX_HANDLE handle)
{
    // The handle stays live and the settings stay; only the decoder is released.
    DecoderContext* c = find_context(handle);
    if (c)
        release_decoder(*c);
}

void FRAMIX_Close(FRAMIX_HANDLE handle)
{
    if (!handle)
        return;
    // Removing the context first means no later lookup can find it while it is torn down; it is
    // destroyed when c leaves scope.
    std::unique_ptr<DecoderContext> c = unregister_context(handle);
    if (c)
        release_decoder(*c);
}

} // extern "C"
