// The state behind one FRAMIX handle.
#pragma once

#include <cstdint>
#include <memory>

#include "framix/m4core_path.h"
#include "platform/mediakit/video_data.h"
#include "platform/mediakit/video_decoder.h"

namespace framix {

struct AvcodecStream; // the run-time bound H.264 decoder of one context

struct WatermarkSettings
{
    int32_t enable = 0; // a byte value
    int32_t level = 0;  // a byte value
    int32_t key[16] = {};
};

struct DecoderContext
{
    uint8_t codec = 0; // 0 = none
    int32_t width = 0;
    int32_t height = 0;
    int32_t jpegChromaClass = -1; // -1 = not yet seen
    uint8_t lowDelay = 0;
    // Pictures the decoder may still hold: compressed pictures fed that gave none, less those
    // handed out by flushes. A flush is refused while it is 0.
    int32_t pendingFrames = 0;
    bool pictureReady = false; // verifying MPEG-4 path: a decoded picture can be fetched
    WatermarkSettings watermark;

    // Exactly one of the three decoder groups is in use at a time.
    std::unique_ptr<M4corePath> m4core;                   // MPEG-4 with watermark verification
    std::unique_ptr<AvcodecStream> avcodec;               // H.264 through the run-time bound libavcodec
    std::unique_ptr<mediakit::VideoDecoder> videoDecoder; // the kit
    // The last picture of the kit or libavcodec path, with a reference that keeps its planes
    // alive; frame_type None when the context holds no valid picture.
    mediakit::VideoData outputFrame;
};

} // namespace framix
