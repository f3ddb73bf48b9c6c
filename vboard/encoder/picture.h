// A 4:2:0 picture in three planes, as the virtual cameras deliver it and the encoder takes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vboard {

struct Picture
{
    int width = 0; // luminance samples
    int height = 0;
    std::vector<uint8_t> y; // width x height
    std::vector<uint8_t> u; // Cb, (width / 2) x (height / 2)
    std::vector<uint8_t> v; // Cr

    Picture() = default;
    Picture(int w, int h)
        : width(w), height(h), y(size_t(w) * h), u(size_t(w / 2) * (h / 2)), v(size_t(w / 2) * (h / 2))
    {
    }
    int chroma_width() const { return width / 2; }
    int chroma_height() const { return height / 2; }
};

// Planes drawn into in place: a whole Picture, or a part of one at even samples (a window of a
// composed frame), so that pictures are made where they are shown instead of being copied there.
struct PictureView
{
    int width = 0;
    int height = 0;
    uint8_t* y = nullptr;
    size_t y_stride = 0;
    uint8_t* u = nullptr;
    uint8_t* v = nullptr;
    size_t c_stride = 0;

    static PictureView of(Picture& p)
    {
        return {
            p.width, p.height, p.y.data(), size_t(p.width), p.u.data(), p.v.data(), size_t(p.chroma_width())};
    }
    // The w x h part at (x, y); x and y even, the part inside this one.
    PictureView part(int x, int y0, int w, int h) const
    {
        const size_t c = size_t(y0 / 2) * c_stride + size_t(x / 2);
        return {w, h, y + size_t(y0) * y_stride + size_t(x), y_stride, u + c, v + c, c_stride};
    }
    uint8_t* y_row(int row) const { return y + size_t(row) * y_stride; }
    uint8_t* u_row(int row) const { return u + size_t(row) * c_stride; }
    uint8_t* v_row(int row) const { return v + size_t(row) * c_stride; }
};

} // namespace vboard
