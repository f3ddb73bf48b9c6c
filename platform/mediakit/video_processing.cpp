/*
 * Converts a planar YUV or gray picture to a YUV or RGB layout through libswscale, after an
 * optional field step. convert_picture maps the source format through source_pix_fmt and the
 * destination through the kOutputs table, and checks the planes. It then either reads every other
 * row or runs a vertical filter into a temporary buffer, and asks the calling thread's
 * ScratchConverter for a context of the right shape. The converter renders into that thread's
 * padded scratch rows, and only each row's pixels are copied into the caller's planes. Context and
 * scratch rows persist between calls on one thread.
 */
#include "platform/mediakit/video_processing.h"

#include <cstring>
#include <memory>
#include <vector>

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace mediakit {
namespace {

// Per output format: the swscale format, the bytes per pixel bytes_per_pixel reports (1 for planar
// layouts), how many planes the caller must supply, and whether it is RGB, which fixes its range.
struct OutputRow
{
    ColorFormat format;
    AVPixelFormat pix_fmt;
    int bytes_per_pixel;
    int plane_count;
    bool rgb;
};

// Formats not listed, such as YUV422, YUV444 and GRAY, cannot be outputs; YV12's chroma swap
// happens in convert_picture.
constexpr OutputRow kOutputs[] = {
    {ColorFormat::YUV420, AV_PIX_FMT_YUV420P, 1, 3, false},
    {ColorFormat::YV12, AV_PIX_FMT_YUV420P, 1, 3, false}, // same planes, Cr before Cb
    {ColorFormat::NV12, AV_PIX_FMT_NV12, 1, 2, false},
    {ColorFormat::YUY2, AV_PIX_FMT_YUYV422, 2, 1, false},
    {ColorFormat::UYVY, AV_PIX_FMT_UYVY422, 2, 1, false},
    {ColorFormat::RGB24, AV_PIX_FMT_RGB24, 3, 1, true},
    {ColorFormat::BGR24, AV_PIX_FMT_BGR24, 3, 1, true},
    {ColorFormat::BGRA32, AV_PIX_FMT_BGRA, 4, 1, true},
    {ColorFormat::RGB565, AV_PIX_FMT_RGB565LE, 2, 1, true},
    {ColorFormat::RGB555, AV_PIX_FMT_RGB555LE, 2, 1, true},
};

// Linear search; nullptr for an unlisted format makes bytes_per_pixel return 0 and convert_picture
// return kErrUnsupported.
const OutputRow* output_row(ColorFormat format)
{
    for (const auto& row : kOutputs)
        if (row.format == format)
            return &row;
    return nullptr;
}

// Only these four formats can be sources; every other one maps to AV_PIX_FMT_NONE and is refused.
AVPixelFormat source_pix_fmt(ColorFormat format)
{
    switch (format) {
    case ColorFormat::YUV420:
        return AV_PIX_FMT_YUV420P;
    case ColorFormat::YUV422:
        return AV_PIX_FMT_YUV422P;
    case ColorFormat::YUV444:
        return AV_PIX_FMT_YUV444P;
    case ColorFormat::GRAY:
        return AV_PIX_FMT_GRAY8;
    default:
        return AV_PIX_FMT_NONE;
    }
}

struct SwsDeleter
{
    void operator()(SwsContext* c) const { sws_freeContext(c); }
};

// Row pitch of the padded rows the converter renders into.
int scratch_pitch(int width)
{
    // Adds 63 and rounds down to a multiple of 32, leaving 32 to 63 spare bytes: width 96 gives
    // 128, width 97 gives 160.
    return (width + 63) & ~31;
}

// The defaulted == compares every field, so any difference rebuilds the context; src_full and
// dst_full are 1 for full range, 0 for limited.
struct ConverterShape
{
    int src_width, src_height;
    AVPixelFormat src_format;
    int dst_width, dst_height;
    AVPixelFormat dst_format;
    int src_full, dst_full;
    bool operator==(const ConverterShape&) const = default;
};

// Setting up a converter builds its filter tables, far dearer than a picture's conversion; the
// pictures of a stream all share one shape, so each thread keeps its last converter and rows.
struct ScratchConverter
{
    ConverterShape shape{};
    std::unique_ptr<SwsContext, SwsDeleter> sws;
    std::vector<uint8_t> rows[3];

    Status prepare(const ConverterShape& wanted)
    {
        // Same shape as this thread's last call reuses the built context.
        if (sws && shape == wanted)
            return kOk;
        // Resetting frees the old context first, so a failed allocation leaves sws null and the
        // next call tries again.
        sws.reset(sws_alloc_context());
        if (!sws)
            return kErrAlloc;
        SwsContext* ctx = sws.get();
        av_opt_set_int(ctx, "srcw", wanted.src_width, 0);
        av_opt_set_int(ctx, "srch", wanted.src_height, 0);
        av_opt_set_int(ctx, "src_format", wanted.src_format, 0);
        av_opt_set_int(ctx, "dstw", wanted.dst_width, 0);
        av_opt_set_int(ctx, "dsth", wanted.dst_height, 0);
        av_opt_set_int(ctx, "dst_format", wanted.dst_format, 0);
        av_opt_set_int(ctx, "sws_flags", SWS_BILINEAR | SWS_ACCURATE_RND, 0);
        // Dithering of the 16-bit formats wraps saturated colours; plain rounding keeps them.
        av_opt_set(ctx, "sws_dither", "none", 0);
        if (sws_init_context(ctx, nullptr, nullptr) < 0) {
            // Dropping the failed context makes the next call rebuild even for this same shape.
            sws.reset();
            return kErrUnsupported;
        }
        const int* bt601 = sws_getCoefficients(SWS_CS_ITU601);
        // BT.601 on both sides with only the range changing; brightness 0, and contrast and
        // saturation of 1 << 16, which is 1.0 in 16.16 fixed point.
        sws_setColorspaceDetails(ctx, bt601, wanted.src_full, bt601, wanted.dst_full, 0, 1 << 16, 1 << 16);
        shape = wanted;
        return kOk;
    }
};

ScratchConverter& thread_converter()
{
    // One per thread, so concurrent calls never share a context or scratch rows and need no lock.
    thread_local ScratchConverter converter;
    return converter;
}

} // namespace

int bytes_per_pixel(ColorFormat format)
{
    const OutputRow* row = output_row(format);
    return row ? row->bytes_per_pixel : 0;
}

void deinterlace_plane(const uint8_t* src, int src_pitch, uint8_t* dst, int dst_pitch, int width, int height)
{
    for (int y = 0; y < height; ++y) {
        // Edge rows stand in for their missing neighbour: row 0 gives (3·l0 + l1 + 2) >> 2, and a
        // one-row plane comes out unchanged, (4·l + 2) >> 2 = l.
        const uint8_t* above = src + static_cast<ptrdiff_t>(y > 0 ? y - 1 : 0) * src_pitch;
        const uint8_t* line = src + static_cast<ptrdiff_t>(y) * src_pitch;
        const uint8_t* below = src + static_cast<ptrdiff_t>(y + 1 < height ? y + 1 : height - 1) * src_pitch;
        uint8_t* out = dst + static_cast<ptrdiff_t>(y) * dst_pitch;
        for (int x = 0; x < width; ++x)
            out[x] = static_cast<uint8_t>((above[x] + 2 * line[x] + below[x] + 2) >> 2);
    }
}

Status convert_picture(const VideoData& src, const VideoData& dst, const ConversionParams& params)
{
    const AVPixelFormat in_fmt = source_pix_fmt(src.format);
    const OutputRow* out_row = output_row(dst.format);
    if (in_fmt == AV_PIX_FMT_NONE || !out_row)
        return kErrUnsupported;
    if (src.width <= 0 || src.height <= 0 || dst.width <= 0 || dst.height <= 0)
        return kErrInvalidParams;
    const int in_planes = src.format == ColorFormat::GRAY ? 1 : 3;
    if (src.plane_count < in_planes)
        return kErrInvalidParams;
    for (int i = 0; i < in_planes; ++i)
        if (!src.planes[i].data || src.planes[i].height <= 0 || src.planes[i].width <= 0)
            return kErrNullPointer;

    // Source after the field step.
    const uint8_t* planes[4] = {};
    int pitches[4] = {};
    int height = src.height;
    std::vector<uint8_t> filtered;
    for (int i = 0; i < in_planes; ++i) {
        planes[i] = src.planes[i].data;
        pitches[i] = src.planes[i].pitch;
    }
    // Doubling the pitch makes the converter read rows 0, 2, 4 of every plane: 480 rows become
    // 240. A one-row source takes no field step.
    if (params.field_mode == FieldMode::TopFieldOnly && src.height >= 2) {
        height = src.height / 2;
        for (int i = 0; i < in_planes; ++i)
            pitches[i] *= 2;
    } else if (params.field_mode == FieldMode::Deinterlace) {
        // Each plane is filtered at its own size into one packed buffer: 640×480 4:2:0 needs
        // 307200 + 2 × 76800 = 460800 bytes, held until sws_scale is done.
        size_t total = 0;
        for (int i = 0; i < in_planes; ++i)
            total += static_cast<size_t>(src.planes[i].width) * src.planes[i].height;
        filtered.resize(total);
        size_t offset = 0;
        for (int i = 0; i < in_planes; ++i) {
            const Plane& p = src.planes[i];
            deinterlace_plane(p.data, p.pitch, filtered.data() + offset, p.width, p.width, p.height);
            planes[i] = filtered.data() + offset;
            pitches[i] = p.width;
            offset += static_cast<size_t>(p.width) * p.height;
        }
    }

    const int src_full = src.range == ColorRange::Full ? 1 : 0;
    // YUV outputs carry the samples' own range; RGB outputs are full 0..255.
    const int dst_full = out_row->rgb ? 1 : src_full;
    ScratchConverter& conv = thread_converter();
    const Status built = conv.prepare(
        {src.width, height, in_fmt, dst.width, dst.height, out_row->pix_fmt, src_full, dst_full});
    if (built != kOk)
        return built;

    const int out_plane_count = out_row->plane_count;
    if (dst.plane_count < out_plane_count)
        return kErrInvalidParams;
    // Each row's width bytes are copied at the caller's pitch, so a pitch below the width is
    // refused.
    for (int i = 0; i < out_plane_count; ++i)
        if (!dst.planes[i].data || dst.planes[i].width <= 0 || dst.planes[i].height <= 0 ||
            dst.planes[i].pitch < dst.planes[i].width)
            return kErrInvalidParams;

    // The converter writes whole vector chunks past the end of a row; it renders into padded
    // rows of our own, and only each row's pixels reach the caller's buffer.
    uint8_t* out_planes[4] = {};
    int out_pitches[4] = {};
    for (int i = 0; i < out_plane_count; ++i) {
        out_pitches[i] = scratch_pitch(dst.planes[i].width);
        // One row beyond the plane's height plus 64 bytes; resize keeps the thread's allocation
        // for later calls.
        conv.rows[i].resize(static_cast<size_t>(out_pitches[i]) * (dst.planes[i].height + 1) + 64);
        out_planes[i] = conv.rows[i].data();
    }
    if (dst.format == ColorFormat::YV12) {
        // The caller's planes are Y, Cr, Cb; the converter writes Y, Cb, Cr.
        std::swap(out_planes[1], out_planes[2]);
        // Swapping pitches too keeps each pointer with its own buffer's pitch; Cb then lands in
        // rows[2] and Cr in rows[1], which the copy moves to planes 2 and 1.
        std::swap(out_pitches[1], out_pitches[2]);
    }
    // The whole source goes in as one slice from row 0 with the field-step height; zero or fewer
    // output rows count as failure.
    const int converted = sws_scale(conv.sws.get(), planes, pitches, 0, height, out_planes, out_pitches);
    if (converted <= 0)
        return kErrFailed;
    for (int i = 0; i < out_plane_count; ++i) {
        const Plane& p = dst.planes[i];
        const int pitch = scratch_pitch(p.width);
        // Recomputes the pitch rows[i] was laid out with; for YV12 it still matches, since each
        // scratch buffer kept its pitch through the swap.
        for (int y = 0; y < p.height; ++y)
            std::memcpy(p.data + static_cast<ptrdiff_t>(y) * p.pitch,
                        conv.rows[i].data() + static_cast<ptrdiff_t>(y) * pitch,
                        static_cast<size_t>(p.width));
    }
    return kOk;
}

} // namespace mediakit
