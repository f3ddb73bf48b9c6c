// Coding mode 0 of the encoder chips: every picture a JPEG of its own (intra only). The chip's
// JPEG core is the codec library's motion JPEG encoder here; the quality 1-100 the host sets maps
// onto its quantiser scale.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "vboard/encoder/picture.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace vboard::boardfw {

class MjpegCoder
{
public:
    // width and height even; quality 1 (coarsest) to 100 (finest).
    MjpegCoder(int width, int height, int quality);
    ~MjpegCoder();
    MjpegCoder(const MjpegCoder&) = delete;
    MjpegCoder& operator=(const MjpegCoder&) = delete;

    // One JPEG picture; empty when the codec library refused it.
    std::vector<uint8_t> encode(const Picture& picture);

    int width() const { return width_; }
    int height() const { return height_; }
    int quality() const { return quality_; }

private:
    int width_, height_, quality_;
    AVCodecContext* context_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    int64_t pts_ = 0;
};

} // namespace vboard::boardfw
