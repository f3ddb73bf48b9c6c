// Coding modes 0-3 of the encoder chips, whose cores are the codec library's encoders here:
// 0 motion JPEG (every picture a JPEG of its own; quality 1-100 maps onto the quantiser scale),
// 1 MPEG-1 and 2 MPEG-2 video (I and P pictures, an I picture every GOP N), 3 H.263 (I and P
// pictures; the H.263+ picture header, so the chip's region sizes that plain H.263 lacks code too).
// Modes 1-3 take the quality 1-31 as their quantiser scale. No B pictures; the MPEG-1 core still
// holds one picture back, so what comes out names the picture it is.
#pragma once

#include <cstdint>
#include <vector>

#include "vboard/encoder/picture.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace vboard::boardfw {

class ChipVideoCoder
{
public:
    // mode 0-3; width and height even (multiples of 16 for modes 1-3); gop_n >= 1;
    // pictures_per_second 25 or 30. Throws when the codec library cannot take the settings.
    ChipVideoCoder(int mode, int width, int height, int quality, int gop_n, int pictures_per_second);
    ~ChipVideoCoder();
    ChipVideoCoder(const ChipVideoCoder&) = delete;
    ChipVideoCoder& operator=(const ChipVideoCoder&) = delete;

    struct Coded
    {
        std::vector<uint8_t> bytes; // empty when the codec library refused or still holds it
        bool key = false;           // a picture a decoder can start at
        int64_t picture = 0;        // which picture, counted from the first given to this coder
    };
    Coded encode(const Picture& picture);

private:
    int width_, height_;
    AVCodecContext* context_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    int64_t pts_ = 0;
};

} // namespace vboard::boardfw
