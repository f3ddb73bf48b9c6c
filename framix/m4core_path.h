// The watermark-verifying MPEG-4 path of a decoder context, over the library's own decoder.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/mediakit/video_data.h"

namespace framix {

struct WatermarkSettings;

class M4corePath
{
public:
    virtual ~M4corePath() = default;

    // Whether this build carries the verifying decoder.
    static bool available();
    // A set-up instance with its output buffer, or null when the size is refused or set-up fails.
    static std::unique_ptr<M4corePath> create(int width, int height, bool low_delay,
                                              const WatermarkSettings& watermark);
    // The verifier's answer for the stream decoded last with verification on: 4 fine, 5 mismatch.
    static int watermark_status(int32_t* frame_word, int32_t* position_word);

    static constexpr int kNoPicture = 3;

    // Decodes one compressed frame: 0 when a picture was decoded, kNoPicture when none was.
    // length 0 asks for the reference picture the decoder still holds at the end of a stream.
    virtual int decode(const uint8_t* data, int length) = 0;
    // The picture the last decode call copied out (Y, Cb, Cr planes over the output buffer).
    virtual mediakit::VideoData picture() const = 0;
    virtual bool low_delay() const = 0;
};

} // namespace framix
