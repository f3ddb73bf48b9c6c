// What the FPGA makes of a page: a 720-pixel frame with each window's picture at the window's
// place and size, from the camera behind the window's input or from the decoder's picture
// (input 16), each input's mask rectangle blacked; and what a monitor output then shows, the
// frame under the on-screen layer, or the encoder chip's colour bars.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "vboard/display/fpga_table.h"
#include "vboard/display/osd.h"
#include "vboard/encoder/picture.h"

namespace vboard::display {

// An input's mask rectangle as its four FPGA registers give it (units of 4 pixels or lines of
// the frame); empty when right <= left or bottom <= top.
struct MaskRect
{
    int left = 0, right = 0, top = 0, bottom = 0;
};
using InputMasks = std::array<MaskRect, 16>;

// The pictures behind the inputs: a camera's picture number `frame` drawn at the size of `out`
// (a window of the frame), false when the camera has no signal (the window stays black). The
// decoder's picture likewise.
struct PictureSources
{
    using Decoder = std::function<bool(uint32_t frame, const PictureView& out)>;
    std::function<bool(int input, uint32_t frame, const PictureView& out)> camera;
    Decoder decoder;
};

// The board's own cameras (CameraPictureSource); no decoder picture (its windows stay black).
PictureSources default_sources(std::function<bool(int input)> has_signal);

// The decoder's picture as the FPGA takes it: the decoder chip's whole output frame, brought to
// the window's size by the chip's own video path (nearest sample). `output` gives the frame as it
// is now; an empty one (the decoder never started) leaves the window black.
PictureSources::Decoder decoder_picture_from(std::function<Picture()> output);

// `from` brought to width x height (even sizes), nearest sample; or to the size of `out`.
void scale_picture(const Picture& from, int width, int height, Picture& out);
void scale_picture(const Picture& from, const PictureView& out);

// The frame of one page (720 x the standard's lines, 4:2:0); into `out`, whose planes are used
// again when it has the frame's size.
Picture compose_page(const FpgaTable& table, int standard, const InputMasks& masks,
                     const PictureSources& sources, uint32_t frame);
void compose_page(const FpgaTable& table, int standard, const InputMasks& masks,
                  const PictureSources& sources, uint32_t frame, Picture& out);

// A frame as R, G, B bytes (720 x lines x 3), the on-screen layer drawn over it.
std::vector<uint8_t> monitor_rgb(const Picture& frame, const OsdLayer* osd);
// The colour bars a monitor encoder chip sends instead of the picture (eight bars of 90 pixels).
std::vector<uint8_t> colour_bars_rgb(int lines);

} // namespace vboard::display
