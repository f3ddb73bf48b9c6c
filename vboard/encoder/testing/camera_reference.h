// The virtual cameras' pictures written as the formula they follow, one sample at a time: the
// reference that the table-driven CameraPictureSource is checked against, and the peer its speed
// is measured against.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "vboard/encoder/picture.h"

namespace vboard::camera_reference {

inline double bounce(double start, double speed, uint32_t frame, double span)
{
    if (span <= 0)
        return 0;
    const double p = std::fmod(start + speed * frame, 2 * span);
    return p < span ? p : 2 * span - p;
}

inline uint8_t clip(int v)
{
    return uint8_t(std::clamp(v, 0, 255));
}

// Picture `frame` of camera c at width x height: a lit background with a drifting wave, a
// chequered box bouncing around, and a ball.
inline Picture picture(int c, int width, int height, uint32_t frame)
{
    Picture out(width, height);
    const double drift = 0.5 * frame;
    const int box = std::max(8, std::min(width, height) / 4);
    const double bx = bounce(13.0 * c, 1.5 + 0.25 * (c % 4), frame, width - box);
    const double by = bounce(7.0 * c, 0.5 + 0.25 * (c % 3), frame, height - box);
    const int ball = std::max(4, box / 2);
    const double cx = bounce(width / 2.0 + 5 * c, 2.5, frame, width - 1);
    const double cy = bounce(height / 3.0, 1.0 + 0.5 * (c % 2), frame, height - 1);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            int v = 60 + (x * 96) / std::max(1, width) + (y * 64) / std::max(1, height);
            v += int(12 * std::sin((x + drift) * 0.05 + c) * std::cos(y * 0.04));
            const int ix = x - int(bx), iy = y - int(by);
            if (ix >= 0 && ix < box && iy >= 0 && iy < box)
                v = ((ix / 4 + iy / 4 + c) & 1) ? 200 : 40 + 10 * (c % 8);
            const double dx = x - cx, dy = y - cy;
            if (dx * dx + dy * dy < ball * ball / 4.0)
                v = 235 - int(std::sqrt(dx * dx + dy * dy)) * 3;
            out.y[size_t(y) * size_t(width) + size_t(x)] = clip(v);
        }
    const int cw = out.chroma_width(), ch = out.chroma_height();
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) {
            const int ix = 2 * x - int(bx), iy = 2 * y - int(by);
            const bool in_box = ix >= 0 && ix < box && iy >= 0 && iy < box;
            const int hue = (c * 37) % 64 - 32;
            out.u[size_t(y) * size_t(cw) + size_t(x)] =
                clip(128 + hue + (in_box ? 40 : 0) + (x * 32) / std::max(1, cw) - 16);
            out.v[size_t(y) * size_t(cw) + size_t(x)] =
                clip(128 - hue / 2 - (in_box ? 30 : 0) + (y * 24) / std::max(1, ch) - 12);
        }
    return out;
}

} // namespace vboard::camera_reference
