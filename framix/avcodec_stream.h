// One context's H.264 decoder through the run-time bound libavcodec.
#pragma once

#include <cstdint>
#include <memory>

#include "framix/avcodec_binding.h"
#include "platform/mediakit/video_data.h"

namespace framix {

struct AvcodecStream
{
    const AvcodecBinding* lib = nullptr;
    AVCodecContext* context = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    bool draining = false;

    ~AvcodecStream();

    // The H.264 decoder opened, or null when any step fails.
    static std::unique_ptr<AvcodecStream> open(const AvcodecBinding& lib);

    // data != null: decode length bytes (the caller pads nothing; they are copied).
    // data == null: flush, one held picture a call.
    // Answers 1 with a picture in out, 0 with none, or libavcodec's negative error.
    int decode(const uint8_t* data, int length, mediakit::VideoData* out);
};

} // namespace framix
