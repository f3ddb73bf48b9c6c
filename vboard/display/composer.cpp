/*
 * Builds the picture a monitor output shows for one table page. compose_page blacks a whole frame,
 * then asks each window's source to draw into a view of that window's rectangle, then blacks that
 * input's mask inside the window. The sources are callbacks: default_sources draws the board's own
 * cameras, gated by a signal test, and decoder_picture_from scales a frame it fetches with
 * nearest-sample lookup. monitor_rgb turns a finished frame into RGB bytes, with the on-screen
 * layer painted over it, and colour_bars_rgb makes the bar pattern a monitor shows instead.
 */
#include "vboard/display/composer.h"

#include <algorithm>
#include <cstring>

#include "vboard/encoder/camera_picture_source.h"

namespace vboard::display {
namespace {

// Black in studio-range YUV: luma 16 and neutral chroma 128. compose_page and black_mask both
// paint with these values.
constexpr uint8_t black_y = 16, black_c = 128;

// Paints the luma and chroma planes of rect r, with no bounds check, so r must lie inside p.
// Chroma uses halved rows and columns; for example, {0, 0, 180, 120} fills chroma rows 0..59 and
// columns 0..89. With odd coordinates the chroma edge is truncated, which is why callers keep
// rectangles even.
void fill(Picture& p, Rect r, uint8_t y, uint8_t u, uint8_t v)
{
    for (int row = r.y; row < r.y + r.height; ++row)
        std::memset(&p.y[size_t(row) * size_t(p.width) + size_t(r.x)], y, size_t(r.width));
    for (int row = r.y / 2; row < (r.y + r.height) / 2; ++row) {
        std::memset(&p.u[size_t(row) * size_t(p.chroma_width()) + size_t(r.x / 2)], u, size_t(r.width / 2));
        std::memset(&p.v[size_t(row) * size_t(p.chroma_width()) + size_t(r.x / 2)], v, size_t(r.width / 2));
    }
}

// The mask, given in frame coordinates of the camera's whole picture, scaled into the window;
// kept to even samples so that the chroma is blacked with it.
void black_mask(Picture& frame, Rect window, const MaskRect& m, int lines)
{
    // An inverted or zero-area mask draws nothing, matching the empty rule for MaskRect.
    if (m.right <= m.left || m.bottom <= m.top)
        return;
    // Register values count 4-pixel units. They are multiplied by 4, clamped to the source extent,
    // then mapped into the window. For example, right = 90 gives 360 frame pixels, and in a
    // 360-wide window that is 360 * 360 / 720 = 180.
    auto scale = [](int v, int to, int from) { return std::clamp(4 * v, 0, from) * to / from; };
    // The start is rounded down to even and the end rounded up, so the blacked area covers the
    // whole mask and meets chroma sample boundaries.
    const int x0 = scale(m.left, window.width, frame_width) & ~1;
    const int x1 = (scale(m.right, window.width, frame_width) + 1) & ~1;
    const int y0 = scale(m.top, window.height, lines) & ~1;
    const int y1 = (scale(m.bottom, window.height, lines) + 1) & ~1;
    // A thin mask can collapse to nothing once it is scaled into a small window.
    if (x1 <= x0 || y1 <= y0)
        return;
    // The min keeps a rounded-up edge from running past the window's right or bottom edge.
    fill(frame,
         {window.x + x0, window.y + y0, std::min(x1, window.width) - x0, std::min(y1, window.height) - y0},
         black_y, black_c, black_c);
}

uint8_t clip(int v)
{
    return uint8_t(std::clamp(v, 0, 255));
}

} // namespace

// An empty has_signal lets every camera draw. A false result leaves the window black, because
// compose_page has already blacked the frame. No decoder callback is set.
PictureSources default_sources(std::function<bool(int input)> has_signal)
{
    PictureSources s;
    s.camera = [has_signal](int input, uint32_t frame, const PictureView& out) {
        if (has_signal && !has_signal(input))
            return false;
        CameraPictureSource(input, out.width, out.height).render(frame, out);
        return true;
    };
    return s;
}

// Uses nearest-sample scaling: output coordinate y reads source row y * from.height / height,
// computed in 64-bit. For example, 720 wide to 360 wide makes x = 5 read source column 10. The
// caller must make sure from's planes hold its size.
void scale_picture(const Picture& from, const PictureView& out)
{
    const int width = out.width, height = out.height;
    for (int y = 0; y < height; ++y) {
        const size_t sy = size_t(int64_t(y) * from.height / height);
        uint8_t* row = out.y_row(y);
        for (int x = 0; x < width; ++x)
            row[x] = from.y[sy * size_t(from.width) + size_t(int64_t(x) * from.width / width)];
    }
    // The output chroma is half the output size and is sampled from the source's own chroma
    // dimensions.
    const int cw = width / 2, ch = height / 2;
    for (int y = 0; y < ch; ++y) {
        const size_t sy = size_t(int64_t(y) * from.chroma_height() / ch);
        uint8_t *u = out.u_row(y), *v = out.v_row(y);
        for (int x = 0; x < cw; ++x) {
            const size_t from_at =
                sy * size_t(from.chroma_width()) + size_t(int64_t(x) * from.chroma_width() / cw);
            u[x] = from.u[from_at];
            v[x] = from.v[from_at];
        }
    }
}

// The planes of out are reallocated only when its size differs; otherwise they are reused.
void scale_picture(const Picture& from, int width, int height, Picture& out)
{
    if (out.width != width || out.height != height)
        out = Picture(width, height);
    scale_picture(from, PictureView::of(out));
}

// The frame number is ignored. The planes are checked before scale_picture runs, because scaling
// reads by index without checking.
PictureSources::Decoder decoder_picture_from(std::function<Picture()> output)
{
    return [output = std::move(output)](uint32_t, const PictureView& out) {
        // An empty output callback yields an empty Picture, which fails the size test below, so
        // the window stays black.
        const Picture frame = output ? output() : Picture{};
        // A frame whose planes do not hold its size is no picture (nothing is read past them).
        if (frame.width < 2 || frame.height < 2 ||
            frame.y.size() < size_t(frame.width) * size_t(frame.height) ||
            frame.u.size() < size_t(frame.chroma_width()) * size_t(frame.chroma_height()) ||
            frame.v.size() < frame.u.size() || out.width <= 0 || out.height <= 0)
            return false;
        scale_picture(frame, out);
        return true;
    };
}

Picture compose_page(const FpgaTable& table, int standard, const InputMasks& masks,
                     const PictureSources& sources, uint32_t frame)
{
    Picture out;
    compose_page(table, standard, masks, sources, frame, out);
    return out;
}

void compose_page(const FpgaTable& table, int standard, const InputMasks& masks,
                  const PictureSources& sources, uint32_t frame, Picture& out)
{
    const int lines = frame_lines(standard);
    // Buffers are reused when out already has the frame size, so composing every frame does not
    // allocate.
    if (out.width != frame_width || out.height != lines)
        out = Picture(frame_width, lines);
    // Blacking the whole frame first keeps gaps, empty windows (input < 0), failed sources and
    // rect-less windows black.
    fill(out, {0, 0, frame_width, lines}, black_y, black_c, black_c);
    const PictureView whole = PictureView::of(out);
    // Each window's picture is drawn in its place; one whose source has none stays black.
    for (int i = 0; i < table.windows; ++i) {
        const auto rect = window_rect(table.windows, i, standard);
        const int input = table.window[size_t(i)].input;
        if (!rect || input < 0)
            continue;
        const PictureView place = whole.part(rect->x, rect->y, rect->width, rect->height);
        // Input decoder_picture goes to the decoder callback and every other input goes to the
        // camera callback. A missing callback counts as "not shown".
        const bool shown = input == decoder_picture ? sources.decoder && sources.decoder(frame, place)
                                                    : sources.camera && sources.camera(input, frame, place);
        // The mask is drawn only over a picture that was shown, and after it, so the mask
        // overwrites it. Inputs at or beyond the 16 masks, such as the decoder's input 16, get no
        // mask.
        if (shown && input < int(masks.size()))
            black_mask(out, *rect, masks[size_t(input)], lines);
    }
}

std::vector<uint8_t> monitor_rgb(const Picture& frame, const OsdLayer* osd)
{
    std::vector<uint8_t> rgb(size_t(frame.width) * size_t(frame.height) * 3);
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) {
            uint8_t* px = &rgb[(size_t(y) * size_t(frame.width) + size_t(x)) * 3];
            // A non-negative layer value is a colour index, and it replaces the picture pixel
            // entirely.
            if (osd && osd->at(x, y) >= 0) {
                const auto c = osd_colour(osd->at(x, y));
                std::memcpy(px, c.data(), 3);
                continue;
            }
            // BT.601, studio range.
            const int c = 298 * (frame.y[size_t(y) * size_t(frame.width) + size_t(x)] - 16);
            const size_t ci = size_t(y / 2) * size_t(frame.chroma_width()) + size_t(x / 2);
            const int d = frame.u[ci] - 128, e = frame.v[ci] - 128;
            px[0] = clip((c + 409 * e + 128) >> 8);
            px[1] = clip((c - 100 * d - 208 * e + 128) >> 8);
            px[2] = clip((c + 516 * d + 128) >> 8);
        }
    return rgb;
}

std::vector<uint8_t> colour_bars_rgb(int lines)
{
    // White, yellow, cyan, green, magenta, red, blue, black at 75 %.
    constexpr uint8_t bars[8][3] = {{191, 191, 191}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0},
                                    {191, 0, 191},   {191, 0, 0},   {0, 0, 191},   {0, 0, 0}};
    std::vector<uint8_t> rgb(size_t(frame_width) * size_t(lines) * 3);
    for (int y = 0; y < lines; ++y)
        for (int x = 0; x < frame_width; ++x)
            std::memcpy(&rgb[(size_t(y) * frame_width + size_t(x)) * 3], bars[x / (frame_width / 8)], 3);
    return rgb;
}

} // namespace vboard::display
