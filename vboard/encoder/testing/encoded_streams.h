// Test helpers: the board encoder's streams for a table of settings that covers its modes (I
// pictures only, I and P, watermarked, odd macroblock counts, fine to coarsest quantiser), with
// the source and reconstructed pictures beside the frames.
#pragma once

#include <cstdint>
#include <vector>

#include "vboard/encoder/camera_picture_source.h"
#include "vboard/encoder/mpeg4_encoder.h"

namespace vboard::encoded_streams {

struct Encoded
{
    std::vector<Picture> sources;
    std::vector<Picture> reconstructions;
    std::vector<std::vector<uint8_t>> frames;
};

inline Encoded encode(const EncoderSettings& s, int pictures, int camera = 1)
{
    Encoded e;
    Mpeg4Encoder enc(s);
    CameraPictureSource cam(camera, s.width, s.height);
    for (int i = 0; i < pictures; ++i) {
        e.sources.push_back(cam.picture(uint32_t(i)));
        e.frames.push_back(enc.encode(e.sources.back()));
        e.reconstructions.push_back(enc.reconstruction());
    }
    return e;
}

struct StreamCase
{
    const char* name;
    int width, height, quant, intra_period, pictures;
    bool watermark;
    double min_source_psnr; // decoded against the camera's pictures, for this quantiser

    EncoderSettings settings() const
    {
        EncoderSettings s;
        s.width = width;
        s.height = height;
        s.quant = quant;
        s.intra_period = intra_period;
        s.watermark = watermark;
        s.watermark_level = 2;
        for (int i = 0; i < 16; ++i)
            s.watermark_key[i] = 17 * i + 3;
        return s;
    }
};

inline constexpr StreamCase kStreamCases[] = {
    {"QCIF, I pictures only, fine quantiser", 176, 144, 2, 1, 3, false, 45},
    {"QCIF, I and P, watermarked", 176, 144, 4, 6, 14, true, 42},
    {"CIF, I and P, coarse quantiser, watermarked", 352, 288, 12, 10, 12, true, 34},
    {"odd macroblock counts, coarsest quantiser", 208, 112, 31, 4, 6, false, 27},
};

} // namespace vboard::encoded_streams
