#include "base/mediakit/video_processing.h"

#include "base/mediakit/picture_rows.h"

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

struct OutputRow
{
    ColorFormat format;
    AVPixelFormat pix_fmt;
    int bytes_per_pixel;
    int plane_count;
    bool rgb;
};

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

const OutputRow* output_row(ColorFormat format)
{
    for (const auto& row : kOutputs)
        if (row.format == format)
            return &row;
    return nullptr;
}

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
    return (width + 63) & ~31;
}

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
        if (sws && shape == wanted)
            return kOk;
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
            sws.reset();
            return kErrUnsupported;
        }
        const int* bt601 = sws_getCoefficients(SWS_CS_ITU601);
        sws_setColorspaceDetails(ctx, bt601, wanted.src_full, bt601, wanted.dst_full, 0, 1 << 16, 1 << 16);
        shape = wanted;
        return kOk;
    }
};

ScratchConverter& thread_converter()
{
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
    const FilterRow filter = row_kernels().deinterlace;
    for (int y = 0; y < height; ++y) {
        const uint8_t* above = src + static_cast<ptrdiff_t>(y > 0 ? y - 1 : 0) * src_pitch;
        const uint8_t* line = src + static_cast<ptrdiff_t>(y) * src_pitch;
        const uint8_t* below = src + static_cast<ptrdiff_t>(y + 1 < height ? y + 1 : height - 1) * src_pitch;
        filter(above, line, below, dst + static_cast<ptrdiff_t>(y) * dst_pitch, width);
    }
}

namespace {

// The source planes as the chain sees them after the field step: a top field is every other row
// of each plane; a deinterlaced frame filters each row from its neighbours when it is read.
struct FieldSource
{
    int plane_count = 0;
    int height = 0; // luma rows
    const uint8_t* data[3] = {};
    int pitch[3] = {};
    int width[3] = {};
    int rows[3] = {};
    bool filtered = false;

    FieldSource(const VideoData& src, int planes, FieldMode mode) : plane_count(planes), height(src.height)
    {
        const bool top_field = mode == FieldMode::TopFieldOnly && src.height >= 2;
        filtered = mode == FieldMode::Deinterlace;
        if (top_field)
            height = src.height / 2;
        for (int i = 0; i < planes; ++i) {
            const Plane& p = src.planes[i];
            data[i] = p.data;
            pitch[i] = top_field ? 2 * p.pitch : p.pitch;
            width[i] = p.width;
            rows[i] = top_field ? (p.height + 1) / 2 : p.height;
        }
    }

    const uint8_t* row_address(int plane, int r) const
    {
        return data[plane] + static_cast<ptrdiff_t>(r) * pitch[plane];
    }

    // Row r of a plane with its neighbours when filtered; the edge rows repeat.
    PlaneRows rows_at(int plane, int r) const
    {
        if (!filtered)
            return {nullptr, row_address(plane, r), nullptr};
        return {row_address(plane, r > 0 ? r - 1 : 0), row_address(plane, r),
                row_address(plane, r + 1 < rows[plane] ? r + 1 : rows[plane] - 1)};
    }

    // Row r of a plane, `bytes` wide: the plane's own row, or the filtered row written to out.
    const uint8_t* row(int plane, int r, int bytes, uint8_t* out) const
    {
        if (!filtered)
            return row_address(plane, r);
        const PlaneRows three = rows_at(plane, r);
        row_kernels().deinterlace(three.above, three.line, three.below, out, bytes);
        return out;
    }
};

// Rows of scratch that each thread keeps: they grow to the widest picture seen and are reused,
// never cleared, by every later call.
struct LineScratch
{
    std::vector<uint8_t> cb, cr, frame;

    void reserve_lines(int width)
    {
        const size_t need = static_cast<size_t>(width) + 64;
        if (cb.size() < need) {
            cb.resize(need);
            cr.resize(need);
        }
    }
};

LineScratch& thread_scratch()
{
    thread_local LineScratch scratch;
    return scratch;
}

bool plane_holds(const Plane& p, int bytes, int rows)
{
    return p.data && p.width >= bytes && p.height >= rows && p.pitch >= bytes;
}

ConvertRow packed_kernel(const RowKernels& k, ColorFormat format)
{
    switch (format) {
    case ColorFormat::RGB24:
        return k.rgb24;
    case ColorFormat::BGR24:
        return k.bgr24;
    case ColorFormat::BGRA32:
        return k.bgra32;
    case ColorFormat::RGB565:
        return k.rgb565;
    case ColorFormat::RGB555:
        return k.rgb555;
    case ColorFormat::YUY2:
        return k.yuy2;
    case ColorFormat::UYVY:
        return k.uyvy;
    default:
        return nullptr;
    }
}

// A 4:2:0 source at the output's own size: each output row straight from its source rows. In a
// deinterlaced frame the kernels filter the luma as they read it, and each chroma row is filtered
// once, into a row of scratch, for the two output rows it serves (the nearest chroma row, as the
// codec's own 4:2:0 siting gives it). False when the planes do not fit this path; nothing is
// written then.
bool convert_direct(const FieldSource& in, const VideoData& dst, ColorRange range)
{
    const int w = dst.width, h = dst.height, cw = (w + 1) / 2, ch = (h + 1) / 2;
    if (in.plane_count != 3 || in.height != h || in.width[0] < w || in.rows[0] < h || in.width[1] < cw ||
        in.width[2] < cw || in.rows[1] < ch || in.rows[2] < ch)
        return false;
    const RowKernels& k = row_kernels();
    LineScratch& s = thread_scratch();
    s.reserve_lines(w);
    const bool planar = dst.format == ColorFormat::YUV420 || dst.format == ColorFormat::YV12;
    if (planar || dst.format == ColorFormat::NV12) {
        const bool nv12 = dst.format == ColorFormat::NV12;
        if (!plane_holds(dst.planes[0], w, h) || !plane_holds(dst.planes[1], nv12 ? 2 * cw : cw, ch) ||
            (!nv12 && !plane_holds(dst.planes[2], cw, ch)))
            return false;
        for (int y = 0; y < h; ++y) {
            uint8_t* out = dst.planes[0].data + static_cast<ptrdiff_t>(y) * dst.planes[0].pitch;
            const uint8_t* row = in.row(0, y, w, out);
            if (row != out)
                std::memcpy(out, row, static_cast<size_t>(w));
        }
        auto out_row = [&](int plane, int y) {
            return dst.planes[plane].data + static_cast<ptrdiff_t>(y) * dst.planes[plane].pitch;
        };
        if (nv12) {
            for (int y = 0; y < ch; ++y)
                k.nv12(in.rows_at(1, y), in.rows_at(2, y), out_row(1, y), cw);
            return true;
        }
        // A plane at a time, as the planes lie in the caller's buffer; YV12 puts Cr second.
        const int cb_plane = dst.format == ColorFormat::YV12 ? 2 : 1;
        for (int plane : {1, 2})
            for (int y = 0; y < ch; ++y) {
                const int source = plane == cb_plane ? 1 : 2;
                uint8_t* out = out_row(plane, y);
                const uint8_t* row = in.row(source, y, cw, out);
                if (row != out)
                    std::memcpy(out, row, static_cast<size_t>(cw));
            }
        return true;
    }
    const ConvertRow convert = packed_kernel(k, dst.format);
    const bool pairs = dst.format == ColorFormat::YUY2 || dst.format == ColorFormat::UYVY;
    if (!convert || !plane_holds(dst.planes[0], pairs ? 4 * cw : w * bytes_per_pixel(dst.format), h))
        return false;
    const YuvToRgb& factors = yuv_to_rgb(range);
    const uint8_t* cb = nullptr;
    const uint8_t* cr = nullptr;
    for (int y = 0; y < h; ++y) {
        if (y % 2 == 0) {
            cb = in.row(1, y / 2, cw, s.cb.data());
            cr = in.row(2, y / 2, cw, s.cr.data());
        }
        convert(in.rows_at(0, y), cb, cr,
                dst.planes[0].data + static_cast<ptrdiff_t>(y) * dst.planes[0].pitch, w, factors);
    }
    return true;
}

} // namespace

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
    const int out_plane_count = out_row->plane_count;
    if (dst.plane_count < out_plane_count)
        return kErrInvalidParams;
    for (int i = 0; i < out_plane_count; ++i)
        if (!dst.planes[i].data || dst.planes[i].width <= 0 || dst.planes[i].height <= 0 ||
            dst.planes[i].pitch < dst.planes[i].width)
            return kErrInvalidParams;

    const FieldSource field(src, in_planes, params.field_mode);
    if (src.format == ColorFormat::YUV420 && src.width == dst.width && field.height == dst.height &&
        convert_direct(field, dst, src.range))
        return kOk;

    // Scaling, and the 4:2:2, 4:4:4 and grey sources of motion JPEG, go through the library's
    // scaler; a deinterlaced frame is filtered into the thread's scratch first.
    const uint8_t* planes[4] = {};
    int pitches[4] = {};
    for (int i = 0; i < in_planes; ++i) {
        planes[i] = field.data[i];
        pitches[i] = field.pitch[i];
    }
    if (field.filtered) {
        LineScratch& s = thread_scratch();
        size_t total = 0;
        for (int i = 0; i < in_planes; ++i)
            total += static_cast<size_t>(field.width[i]) * field.rows[i];
        if (s.frame.size() < total)
            s.frame.resize(total);
        size_t offset = 0;
        for (int i = 0; i < in_planes; ++i) {
            deinterlace_plane(field.data[i], field.pitch[i], s.frame.data() + offset, field.width[i],
                              field.width[i], field.rows[i]);
            planes[i] = s.frame.data() + offset;
            pitches[i] = field.width[i];
            offset += static_cast<size_t>(field.width[i]) * field.rows[i];
        }
    }

    const int src_full = src.range == ColorRange::Full ? 1 : 0;
    // YUV outputs carry the samples' own range; RGB outputs are full 0..255.
    const int dst_full = out_row->rgb ? 1 : src_full;
    ScratchConverter& conv = thread_converter();
    const Status built = conv.prepare(
        {src.width, field.height, in_fmt, dst.width, dst.height, out_row->pix_fmt, src_full, dst_full});
    if (built != kOk)
        return built;

    // The scaler writes whole vector chunks past the end of a row; it renders into padded rows of
    // our own, and only each row's pixels reach the caller's buffer.
    uint8_t* out_planes[4] = {};
    int out_pitches[4] = {};
    for (int i = 0; i < out_plane_count; ++i) {
        out_pitches[i] = scratch_pitch(dst.planes[i].width);
        const size_t need = static_cast<size_t>(out_pitches[i]) * (dst.planes[i].height + 1) + 64;
        if (conv.rows[i].size() < need)
            conv.rows[i].resize(need);
        out_planes[i] = conv.rows[i].data();
    }
    if (dst.format == ColorFormat::YV12) {
        // The caller's planes are Y, Cr, Cb; the scaler writes Y, Cb, Cr.
        std::swap(out_planes[1], out_planes[2]);
        std::swap(out_pitches[1], out_pitches[2]);
    }
    const int converted =
        sws_scale(conv.sws.get(), planes, pitches, 0, field.height, out_planes, out_pitches);
    if (converted <= 0)
        return kErrFailed;
    for (int i = 0; i < out_plane_count; ++i) {
        const Plane& p = dst.planes[i];
        const int pitch = scratch_pitch(p.width);
        for (int y = 0; y < p.height; ++y)
            std::memcpy(p.data + static_cast<ptrdiff_t>(y) * p.pitch,
                        conv.rows[i].data() + static_cast<ptrdiff_t>(y) * pitch,
                        static_cast<size_t>(p.width));
    }
    return kOk;
}

} // namespace mediakit
