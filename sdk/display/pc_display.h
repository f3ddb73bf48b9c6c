// The PC display paths' planning: how a surface is described to the DSP, the window records of
// the display frame table, the fit checks, the conversion of a window's pixels for a snapshot,
// the overlay's colour key and clipping, and the record of a system buffer. Pure: the exports
// and the board paths call these with what they read from DirectDraw and the device.
//
// Decisions kept here:
// - a 16-bit RGB surface is told apart by its masks: red 0x7C00 is 5-5-5 (code 4), the rest 5-6-5
//   (code 8), so the DSP writes the layout the screen shows and a snapshot reads it back the same;
// - a YV12 window's chroma starts (top / 2) x (pitch / 2) + left / 2 into each chroma plane, for
//   the board's writes and the snapshot's reads alike (an odd top names the chroma row it shares
//   with the line above);
// - every sum of a position and a size is taken in 64 bits, so no window passes a fit check by
//   wrapping around.
#pragma once

#include <cstdint>
#include <vector>

#include "sdk/display/window_layout.h"

namespace qmb::display {

// Pixel format codes.
inline constexpr uint32_t kRgb555 = 4, kRgb565 = 8, kRgb24 = 16, kRgb32 = 32, kYv12 = 64, kUyvy = 4096,
                          kGrey = 0x4000;
inline constexpr uint32_t kMaxWindowHeight = 576;
inline constexpr uint32_t kSourcePitch = 768; // bytes a line of the board's composed frame
inline constexpr uint32_t kBitmapHeaderSize = 40;

struct SurfaceRecord
{
    uint32_t address = 0; // as the board sees it; 0: unusable
    uint32_t pitch = 0;
    uint32_t format = 0;
    uint32_t bit_depth = 0;
    uint16_t width = 0;
    uint16_t height = 0;
};

// A surface's pixel format as DirectDraw reports it.
struct PixelFormat
{
    bool fourcc = false;
    uint32_t fourcc_code = 0;
    uint32_t bit_count = 0;
    uint32_t red_mask = 0;
};
// Its format code and bit depth; code 0 for a format the board cannot write.
void describe_pixel_format(const PixelFormat& format, uint32_t* code, uint32_t* bit_depth);
// Bytes a pixel of the first plane: (depth + 7) / 8, and 1 for YV12.
uint32_t bytes_per_pixel(uint32_t format, uint32_t bit_depth);

// The 13 words of a window record. Words 9-12 are the board's (zero here).
struct WindowRecord
{
    uint32_t words[13] = {};
};
inline constexpr int kWordSourceOffset = 0, kWordSourceSize = 1, kWordDestination = 2, kWordChromaSecond = 3,
                     kWordChromaFirst = 4, kWordDestinationSize = 5, kWordPitch = 6, kWordFormat = 7,
                     kWordLockEnable = 8;

// Whether a window of width x height at (left, top) fits the surface: non-zero, at most 576 lines.
bool window_fits(const SurfaceRecord& surface, uint64_t left, uint64_t top, uint64_t width, uint64_t height);
// The record of a window showing the composed frame's region (source offset, source size) at
// (left, top) of the surface, width x height. The window must fit.
WindowRecord window_record(const SurfaceRecord& surface, uint32_t source_offset, uint32_t source_size,
                           uint32_t left, uint32_t top, uint32_t width, uint32_t height);

// A window's pixels as a snapshot takes them: `plane` is the window's first pixel, `pitch` the
// surface's; for YV12 `chroma_v` and `chroma_u` are the window's first chroma samples (chroma pitch
// pitch / 2). Writes the 40-byte bitmap info header (height negative: rows top down) and W x H
// pixels of blue, green, red, rows W x 3 bytes apart (no padding to four bytes; the size is
// W x H x 3 + 40). 0, or -9999 for a format code with no conversion.
int convert_window(const uint8_t* plane, const uint8_t* chroma_v, const uint8_t* chroma_u, uint32_t pitch,
                   uint32_t format, uint32_t width, uint32_t height, uint8_t* out);
inline uint64_t capture_size(uint32_t width, uint32_t height)
{
    return uint64_t(width) * height * 3 + kBitmapHeaderSize;
}

// The destination colour key 0xRRGGBB in the primary surface's pixel format.
uint32_t overlay_color_key(uint32_t rgb, const PixelFormat& primary);

// The overlay's rectangles for a placement at (x, y) of w x h on a primary of pw x ph: the part
// off the screen is cut away, and the source shrinks by the same proportion. 0, or -9007 for a
// placement outside the limits or one that leaves nothing on the screen.
struct OverlayRects
{
    int64_t source_left = 0, source_top = 0, source_right = 0, source_bottom = 0;
    int64_t screen_left = 0, screen_top = 0, screen_right = 0, screen_bottom = 0;
};
int overlay_rects(int64_t x, int64_t y, uint64_t w, uint64_t h, uint32_t overlay_width,
                  uint32_t overlay_height, uint32_t primary_width, uint32_t primary_height,
                  OverlayRects* rects);

// The record of a system buffer of `size` bytes, `pitch` bytes a line, in `format`: 0, -9007 for a
// zero pitch or a size below one line, -9999 for an unknown format.
int system_buffer_record(uint32_t physical, uint32_t size, uint32_t pitch, uint32_t format,
                         SurfaceRecord* record);

} // namespace qmb::display
