// The kit's video decoders: one object per stream, fed one compressed picture per call.
#pragma once

#include <cstdint>
#include <memory>

#include "base/mediakit/media_data.h"
#include "base/mediakit/status.h"
#include "base/mediakit/video_data.h"

namespace mediakit {

enum class VideoCodec
{
    MJPEG,
    MPEG2,
    H263,
    MPEG4,
    H264
};

// Decoder flag: hand pictures out in display order (reordering B pictures). Without it the decoder
// runs in low-delay mode.
inline constexpr uint32_t kFlagReorder = 4;

class VideoProcessing;

struct VideoDecoderParams
{
    VideoCodec codec = VideoCodec::MPEG2;
    int width = 0; // a hint; the stream's own size wins
    int height = 0;
    uint32_t flags = 0;
    int threads = 0;   // 0: one per processor, at most eight
    double rate = 1.0; // accepted for the shape of the interface; decoding does not depend on it
    VideoProcessing* post_processing = nullptr; // how pictures reach the output descriptor
};

// Post-processing step between the decoder and the output descriptor.
class VideoProcessing
{
public:
    virtual ~VideoProcessing() = default;
};

// Hands the decoded planes to the output descriptor by pointer (with a reference that keeps them
// alive), without copying pixels. One instance may serve every decoder.
class DataPointersCopy : public VideoProcessing
{
};

class VideoDecoder
{
public:
    VideoDecoder();
    ~VideoDecoder();
    VideoDecoder(const VideoDecoder&) = delete;
    VideoDecoder& operator=(const VideoDecoder&) = delete;

    Status init(const VideoDecoderParams& params);

    // in != null: decode the bytes of in (consumed bytes are moved past) and give a picture when
    // one is ready: kOk with a picture in out, kErrNotEnoughData when the decoder needs more.
    // in == null: flush; each call gives one picture still held (kOk), then kErrNotEnoughData
    // once nothing is left, after which the decoder accepts a new stream.
    // out is cleared first, so a call that gives no picture never leaves an older one in it.
    Status get_frame(MediaData* in, VideoData* out);

    // Drops every held picture and the stream state; the decoder stays initialised.
    Status reset();
    Status close();

    bool initialised() const;
    const VideoDecoderParams& params() const { return params_; }

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    VideoDecoderParams params_;
};

// Start-up of the kit, once per process: quiets the codec library's own console output unless
// QMB_DEBUG is set. Answers the processor type code of the code variant in use (96 = x86-64).
int kit_static_init();
// The kit's version text: its own and those of the codec libraries under it.
const char* kit_version();

} // namespace mediakit
