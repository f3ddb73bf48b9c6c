// The pictures of a virtual camera: a deterministic moving test picture, different for every
// camera, so that streams, tests and recordings can be compared picture for picture.
#pragma once

#include <cstdint>

#include "vboard/encoder/picture.h"

namespace vboard {

class CameraPictureSource
{
public:
    // camera: the board's video input (any number; it changes the colours and the motion).
    // width and height: even, positive.
    CameraPictureSource(int camera, int width, int height);

    // Picture number `frame` of the camera (frame 0 is the first after the camera starts).
    Picture picture(uint32_t frame) const;
    void render(uint32_t frame, Picture& out) const;
    // Drawn in place; a view of another size is left as it is.
    void render(uint32_t frame, const PictureView& out) const;

    int width() const { return width_; }
    int height() const { return height_; }

private:
    int camera_;
    int width_;
    int height_;
};

} // namespace vboard
