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

} // namespace vboard
