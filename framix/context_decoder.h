// The one decoder behind a decoder context: the verifying MPEG-4 decoder, H.264 through the
// run-time bound libavcodec, or the kit. The context keeps the settings and the checks every
// path shares; what differs between the paths lives behind this interface.
#pragma once

#include <cstdint>

#include "base/mediakit/video_data.h"

namespace framix {

class ContextDecoder
{
public:
    virtual ~ContextDecoder() = default;

    // Decodes one compressed picture, or flushes a held one when length is 0 (data is then
    // null). *got_picture arrives 0 and is set when a picture can be fetched. pending_frames is
    // the context's count of pictures the decoder may still hold (a flush is refused while it is
    // 0); each path keeps it in its own way. Answers the bytes used or a status.
    virtual int decompress(int* got_picture, const uint8_t* data, int length, int32_t& pending_frames) = 0;

    // The picture the last call left for FRAMIX_GetImage; frame_type None when there is none.
    virtual mediakit::VideoData picture() const = 0;

    // The size FRAMIX_Width and FRAMIX_Height answer.
    virtual int width() const = 0;
    virtual int height() const = 0;

    // Whether this decoder verifies the stream's watermark (set when it was opened).
    virtual bool verifies_watermark() const { return false; }
    // The verification of this decoder's stream: 0, or FRAMIX_ERR_WATERMARK_MISMATCH with the
    // picture and position words; only asked of a decoder that verifies.
    virtual int watermark_status(int32_t& /*frameWord*/, int32_t& /*positionWord*/) { return 0; }

    // A new stream begins: drop every held picture and the stream state (a motion-JPEG
    // stream changed its sampling).
    virtual void restart() {}
};

} // namespace framix
