#include "vboard/encoder/camera_picture_source.h"

#include <algorithm>
#include <cmath>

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

void CameraPictureSource::render(uint32_t frame, Picture& out) const
{
    if (out.width != width_ || out.height != height_)
        out = Picture(width_, height_);
    const int c = camera_;
    // A lit background that drifts slowly, a textured box that bounces around and a ball that
    // crosses it: smooth areas, edges and motion at whole and half samples.
    const double drift = 0.5 * frame;
    const int box = std::max(8, std::min(width_, height_) / 4);
    const double bx = bounce(13.0 * c, 1.5 + 0.25 * (c % 4), frame, width_ - box);
    const double by = bounce(7.0 * c, 0.5 + 0.25 * (c % 3), frame, height_ - box);
    const int ball = std::max(4, box / 2);
    const double cx = bounce(width_ / 2.0 + 5 * c, 2.5, frame, width_ - 1);
    const double cy = bounce(height_ / 3.0, 1.0 + 0.5 * (c % 2), frame, height_ - 1);
    for (int y = 0; y < height_; ++y)
        for (int x = 0; x < width_; ++x) {
            int v = 60 + (x * 96) / std::max(1, width_) + (y * 64) / std::max(1, height_);
            v += int(12 * std::sin((x + drift) * 0.05 + c) * std::cos(y * 0.04));
            const int ix = x - int(bx), iy = y - int(by);
            if (ix >= 0 && ix < box && iy >= 0 && iy < box)
                v = ((ix / 4 + iy / 4 + c) & 1) ? 200 : 40 + 10 * (c % 8);
            const double dx = x - cx, dy = y - cy;
            if (dx * dx + dy * dy < ball * ball / 4.0)
                v = 235 - int(std::sqrt(dx * dx + dy * dy)) * 3;
            out.y[size_t(y) * width_ + x] = clip(v);
        }
    const int cw = out.chroma_width(), ch = out.chroma_height();
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) {
            const int ix = 2 * x - int(bx), iy = 2 * y - int(by);
            const bool in_box = ix >= 0 && ix < box && iy >= 0 && iy < box;
            const int hue = (c * 37) % 64 - 32;
            out.u[size_t(y) * cw + x] = clip(128 + hue + (in_box ? 40 : 0) + (x * 32) / std::max(1, cw) - 16);
            out.v[size_t(y) * cw + x] =
                clip(128 - hue / 2 - (in_box ? 30 : 0) + (y * 24) / std::max(1, ch) - 12);
        }
}

} // namespace vboard
