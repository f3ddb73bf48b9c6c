// The picture conversion chain: optional deinterlacing or field selection, colour conversion and
// bilinear resizing from a decoded picture into a caller's picture.
#pragma once

#include "base/mediakit/status.h"
#include "base/mediakit/video_data.h"

namespace mediakit {

enum class FieldMode
{
    Frame,        // the source as it is
    Deinterlace,  // three-tap vertical filter: 1/4 above + 1/2 the line + 1/4 below
    TopFieldOnly, // even lines only, at half the height
};

struct ConversionParams
{
    FieldMode field_mode = FieldMode::Frame;
};

// The three-tap filter over one plane. Edge rows repeat the nearest row of the picture
// (row -1 is row 0, row h is row h-1); each sum rounds half up: (a + 2b + c + 2) >> 2.
void deinterlace_plane(const uint8_t* src, int src_pitch, uint8_t* dst, int dst_pitch, int width, int height);

// Converts src (a decoded planar picture) into dst, whose format, size and planes the caller set:
// one plane for the packed formats, three for YUV420 and YV12 (Y, Cb, Cr / Y, Cr, Cb in that order
// of planes[]), two for NV12.
// RGB outputs use the BT.601 matrix with the range of the source (studio, or full for full-range
// sources). YUV outputs keep the samples' range.
Status convert_picture(const VideoData& src, const VideoData& dst, const ConversionParams& params);

// Bytes per pixel of the first plane of a packed or planar output format (0 for sources only).
int bytes_per_pixel(ColorFormat format);

} // namespace mediakit
