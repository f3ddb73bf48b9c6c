/*
 * Converts the current picture of a decoder context into a caller's buffer in the requested output
 * format. FRAMIX_GetImage checks the handle, pointer, output size and format code first, then
 * takes the decoder's shown picture and lays the caller's buffer out as planes with
 * describe_destination. It then picks a field mode for interlaced capture sizes and hands source
 * and destination to the kit's conversion. Checks that fail before conversion return FRAMIX
 * statuses, and any exception becomes the kit's failure code.
 */
#include "framix/picture_output.h"

#include "framix/context_registry.h"
#include "framix/debug_log.h"
#include "qmb/FRAMIX.h"

namespace framix {
namespace {

using mediakit::ColorFormat;

// Searched in order by output_format; a code not listed here makes FRAMIX_GetImage answer
// FRAMIX_ERR_FORMAT.
constexpr OutputFormatRow kFormats[] = {
    {FRAMIX_IMAGE_I420, ColorFormat::YUV420},   {FRAMIX_IMAGE_YUY2, ColorFormat::YUY2},
    {FRAMIX_IMAGE_RGB24, ColorFormat::RGB24},   {FRAMIX_IMAGE_BGR24, ColorFormat::BGR24},
    {FRAMIX_IMAGE_BGRA32, ColorFormat::BGRA32}, {FRAMIX_IMAGE_RGB565, ColorFormat::RGB565},
    {FRAMIX_IMAGE_RGB555, ColorFormat::RGB555}, {FRAMIX_IMAGE_UYVY, ColorFormat::UYVY},
    {FRAMIX_IMAGE_NV12, ColorFormat::NV12},     {FRAMIX_IMAGE_YV12, ColorFormat::YV12},
};

struct InterlacedSize
{
    int width, height;
};

// Frame sizes of PAL and NTSC capture at full, D1-crop, 2/3 and 480-pixel widths.
constexpr InterlacedSize kInterlacedSizes[] = {{720, 480}, {720, 576}, {704, 480}, {704, 576},
                                               {528, 360}, {528, 432}, {480, 320}, {480, 384}};

} // namespace

const OutputFormatRow* output_format(int code)
{
    for (const auto& row : kFormats)
        if (row.code == code)
            return &row;
    return nullptr;
}

// Only codec codes from FRAMIX_CODEC_MJPEG to FRAMIX_CODEC_MPEG4 by value, at one of the listed
// sizes, get field handling. For example, a 720 x 576 source output at 288 rows gives TopFieldOnly
// (288 is not above 288), and at 576 rows gives Deinterlace.
mediakit::FieldMode field_mode_for(uint8_t codec, int source_width, int source_height, int output_height)
{
    if (codec < FRAMIX_CODEC_MJPEG || codec > FRAMIX_CODEC_MPEG4)
        return mediakit::FieldMode::Frame;
    for (const auto& s : kInterlacedSizes)
        if (s.width == source_width && s.height == source_height)
            return output_height > source_height / 2 ? mediakit::FieldMode::Deinterlace
                                                     : mediakit::FieldMode::TopFieldOnly;
    return mediakit::FieldMode::Frame;
}

bool describe_destination(uint8_t* destination, int pitch, ColorFormat format, int width, int height,
                          mediakit::VideoData* out)
{
    out->reset();
    out->format = format;
    out->width = width;
    out->height = height;
    // Chroma sizes round up, so odd sizes keep their last column and row: 17 x 17 gives 9 x 9.
    const int chroma_w = (width + 1) / 2, chroma_h = (height + 1) / 2;
    const size_t luma_bytes = static_cast<size_t>(pitch) * static_cast<size_t>(height);
    switch (format) {
    case ColorFormat::YUV420:
    case ColorFormat::YV12: {
        // Chroma rows use half the luma pitch, and both chroma planes follow the luma
        // contiguously. With width 17, pitch 18 gives a chroma pitch of 9 and passes, while pitch
        // 17 gives 8 and is refused.
        const int cpitch = pitch / 2;
        if (pitch < width || cpitch < chroma_w)
            return false;
        uint8_t* first = destination + luma_bytes;
        uint8_t* second = first + static_cast<size_t>(cpitch) * chroma_h;
        out->plane_count = 3;
        out->planes[0] = {destination, pitch, width, height};
        out->planes[1] = {first, cpitch, chroma_w, chroma_h};
        out->planes[2] = {second, cpitch, chroma_w, chroma_h};
        return true;
    }
    case ColorFormat::NV12:
        // The single interleaved chroma plane shares the luma pitch and needs two bytes per chroma
        // sample.
        if (pitch < 2 * chroma_w)
            return false;
        out->plane_count = 2;
        out->planes[0] = {destination, pitch, width, height};
        out->planes[1] = {destination + luma_bytes, pitch, 2 * chroma_w, chroma_h};
        return true;
    case ColorFormat::YUY2:
    case ColorFormat::UYVY:
        // Each pixel pair takes four bytes, so an odd width rounds up: width 17 needs a pitch of
        // 36.
        if (pitch < 4 * chroma_w)
            return false;
        break;
    default:
        // The product is taken in 64 bits so a large width times bytes per pixel cannot overflow
        // int.
        if (static_cast<int64_t>(pitch) < static_cast<int64_t>(width) * mediakit::bytes_per_pixel(format))
            return false;
        break;
    }
    out->plane_count = 1;
    const bool packed_422 = format == ColorFormat::YUY2 || format == ColorFormat::UYVY;
    out->planes[0] = {destination, pitch,
                      packed_422 ? 4 * chroma_w : width * mediakit::bytes_per_pixel(format), height};
    return true;
}

} // namespace framix

using namespace framix;

extern "C" int FRAMIX_GetImage(FRAMIX_HANDLE handle, uint8_t* destination, int pitch, int format,
                               int output_width, int output_height)
{
    // An unknown handle answers as if no picture were ready.
    DecoderContext* c = find_context(handle);
    if (!c)
        return FRAMIX_ERR_NO_IMAGE;
    if (!destination) {
        debug_message("destination Y pointer is NULL!");
        return FRAMIX_ERR_NULL_PLANE;
    }
    if (output_width <= 0 || output_height <= 0 || output_width > kMaxOutputSide ||
        output_height > kMaxOutputSide) {
        debug_message("output width or height is less than or equal to zero");
        return FRAMIX_ERR_OUTPUT_SIZE;
    }
    const OutputFormatRow* row = output_format(format);
    if (!row)
        return FRAMIX_ERR_FORMAT;
    try {
        if (!c->decoder)
            return FRAMIX_ERR_NO_IMAGE;
        const mediakit::VideoData source = c->decoder->picture();
        if (!source.has_picture())
            return FRAMIX_ERR_NO_IMAGE;
        mediakit::VideoData dst;
        // describe_destination does not itself refuse a zero or negative pitch, so that is
        // rejected here first.
        if (pitch <= 0 ||
            !describe_destination(destination, pitch, row->format, output_width, output_height, &dst)) {
            debug_message("pitch %d cannot hold a row of %d pixels", pitch, output_width);
            return FRAMIX_ERR_OUTPUT_SIZE;
        }
        mediakit::ConversionParams params;
        // The field mode follows from the source size and the requested output height.
        params.field_mode = field_mode_for(c->codec, source.width, source.height, output_height);
        return mediakit::convert_picture(source, dst, params);
    } catch (...) {
        return mediakit::kErrFailed;
    }
}
