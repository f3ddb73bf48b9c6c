#include "vboard/encoder/camera_picture_source.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace vboard {

namespace {

uint8_t clip(int v)
{
    return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

// Position of a point that bounces between 0 and span, moving `speed` per frame.
double bounce(double start, double speed, uint32_t frame, double span)
{
    if (span <= 0)
        return 0;
    double p = std::fmod(start + speed * frame, 2 * span);
    return p < span ? p : 2 * span - p;
}

// The columns [first, last] of a row that can hold a sample of the ball; the exact test is made
// per sample, this only keeps the rest of the row from being looked at.
struct Span
{
    int first, last;
};
Span ball_columns(double cx, int ball, int width)
{
    return {std::max(0, int(std::floor(cx - ball / 2.0))),
            std::min(width - 1, int(std::ceil(cx + ball / 2.0)))};
}

} // namespace

CameraPictureSource::CameraPictureSource(int camera, int width, int height)
    : camera_(camera), width_(width), height_(height)
{
}

Picture CameraPictureSource::picture(uint32_t frame) const
{
    Picture p(width_, height_);
    render(frame, p);
    return p;
}

// A lit background that drifts slowly, a textured box that bounces around and a ball that
// crosses it: smooth areas, edges and motion at whole and half samples. The background's wave is
// a product of a column term and a row term, so one sine a column and one cosine a row make the
// whole picture; the box and the ball are drawn over the rows they cross.
void CameraPictureSource::render(uint32_t frame, Picture& out) const
{
    if (out.width != width_ || out.height != height_)
        out = Picture(width_, height_);
    render(frame, PictureView::of(out));
}

void CameraPictureSource::render(uint32_t frame, const PictureView& out) const
{
    if (out.width != width_ || out.height != height_)
        return;
    const int c = camera_;
    const int w = width_, h = height_;
    const double drift = 0.5 * frame;
    const int box = std::max(8, std::min(w, h) / 4);
    const int box_x = int(bounce(13.0 * c, 1.5 + 0.25 * (c % 4), frame, w - box));
    const int box_y = int(bounce(7.0 * c, 0.5 + 0.25 * (c % 3), frame, h - box));
    const int ball = std::max(4, box / 2);
    const double ball_r2 = ball * ball / 4.0;
    const double cx = bounce(w / 2.0 + 5 * c, 2.5, frame, w - 1);
    const double cy = bounce(h / 3.0, 1.0 + 0.5 * (c % 2), frame, h - 1);

    std::vector<int> column_light(static_cast<size_t>(w));
    std::vector<double> column_wave(static_cast<size_t>(w));
    for (int x = 0; x < w; ++x) {
        column_light[size_t(x)] = 60 + (x * 96) / std::max(1, w);
        column_wave[size_t(x)] = 12 * std::sin((x + drift) * 0.05 + c);
    }
    const Span ball_span = ball_columns(cx, ball, w);
    const int box_first = std::max(0, box_x), box_end = std::min(w, box_x + box);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = out.y_row(y);
        const int row_light = (y * 64) / std::max(1, h);
        const double row_wave = std::cos(y * 0.04);
        for (int x = 0; x < w; ++x)
            row[x] = clip(column_light[size_t(x)] + row_light + int(column_wave[size_t(x)] * row_wave));
        const int iy = y - box_y;
        if (iy >= 0 && iy < box)
            for (int x = box_first; x < box_end; ++x)
                row[x] = clip(((x - box_x) / 4 + iy / 4 + c) & 1 ? 200 : 40 + 10 * (c % 8));
        const double dy = y - cy;
        if (dy * dy < ball_r2)
            for (int x = ball_span.first; x <= ball_span.last; ++x) {
                const double dx = x - cx;
                if (dx * dx + dy * dy < ball_r2)
                    row[x] = clip(235 - int(std::sqrt(dx * dx + dy * dy)) * 3);
            }
    }

    const int cw = w / 2, ch = h / 2;
    const int hue = (c * 37) % 64 - 32;
    for (int y = 0; y < ch; ++y) {
        uint8_t* u = out.u_row(y);
        uint8_t* v = out.v_row(y);
        const int iy = 2 * y - box_y;
        const bool box_rows = iy >= 0 && iy < box;
        const int v_row = 128 - hue / 2 + (y * 24) / std::max(1, ch) - 12;
        for (int x = 0; x < cw; ++x) {
            const int ix = 2 * x - box_x;
            const bool in_box = box_rows && ix >= 0 && ix < box;
            u[x] = clip(128 + hue + (in_box ? 40 : 0) + (x * 32) / std::max(1, cw) - 16);
            v[x] = clip(v_row - (in_box ? 30 : 0));
        }
    }
}

} // namespace vboard
