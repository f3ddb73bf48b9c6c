// A plane of the encoder's reference picture with its edge samples repeated around it, as MPEG-4
// prediction reads a picture beyond its edges: every block the motion search and the prediction
// ask for is then read straight from the rows, without a check per sample.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vboard::mpeg4enc {

class ReferencePlane
{
public:
    // Samples repeated on each side: more than the largest vector (7 half samples) reaches.
    static constexpr int pad = 16;

    void take(const uint8_t* plane, int width, int height)
    {
        width_ = width;
        height_ = height;
        stride_ = size_t(width) + 2 * pad;
        samples_.resize(stride_ * (size_t(height) + 2 * pad));
        for (int y = -pad; y < height + pad; ++y) {
            const uint8_t* from = plane + size_t(std::clamp(y, 0, height - 1)) * size_t(width);
            uint8_t* to = &samples_[size_t(y + pad) * stride_];
            std::fill(to, to + pad, from[0]);
            std::copy(from, from + width, to + pad);
            std::fill(to + pad + width, to + stride_, from[width - 1]);
        }
    }

    size_t stride() const { return stride_; }
    // Whether the w x h block at (x, y) lies within the samples held.
    bool holds(int x, int y, int w, int h) const
    {
        return x >= -pad && y >= -pad && x + w <= width_ + pad && y + h <= height_ + pad;
    }
    // The sample at (x, y), which must be held.
    const uint8_t* row(int x, int y) const { return &samples_[size_t(y + pad) * stride_ + size_t(x + pad)]; }
    // Any sample, the nearest edge's outside the picture.
    int at(int x, int y) const { return *row(std::clamp(x, 0, width_ - 1), std::clamp(y, 0, height_ - 1)); }

private:
    int width_ = 0, height_ = 0;
    size_t stride_ = 0;
    std::vector<uint8_t> samples_;
};

} // namespace vboard::mpeg4enc
