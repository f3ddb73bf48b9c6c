// Row kernels of the picture conversion: one output row of a 4:2:0 picture from one row of each
// plane, at the picture's own size. A plain version defines every result; the vector versions
// (SSE2 everywhere on x86-64, AVX2 where the processor has it) give the same bytes, and one table
// per instruction set is chosen once per process.
#pragma once

#include <cstdint>
#include <vector>

#include "base/mediakit/video_data.h"

namespace mediakit {

// BT.601 from YCbCr in 16-bit fixed point with 6 fraction bits, the arithmetic the vector units
// do in one instruction per step (high half of a 16 x 16 product, saturating add):
//   luma  = hi_u(Y << 8, luma_gain) + offset              (offset: rounding less the black level)
//   red   = sat(luma + hi_s(Cr' << 8, red_cr)) >> 6
//   green = sat(luma + hi_s(Cb' << 8, green_cb) + hi_s(Cr' << 8, green_cr)) >> 6
//   blue  = sat(luma + hi_s(Cb' << 8, blue_cb) + (Cb' << 6)) >> 6
// with Cb' = Cb - 128 and Cr' = Cr - 128, clamped to 0..255. Blue's factor is above 2 in studio
// range, beyond a signed 16-bit multiplier at this scale, so one whole Cb' is added apart.
struct YuvToRgb
{
    int16_t luma_gain; // unsigned: the luma factor x 2^14
    int16_t offset;
    int16_t red_cr, green_cb, green_cr, blue_cb; // the factors (blue's less 1) x 2^14
};

// Studio range: luma 16..235 stretched by 1.164; full range: luma as it is.
const YuvToRgb& yuv_to_rgb(ColorRange range);

// The rows of one plane that make one output row: the row itself, or, in a deinterlaced frame, the
// row with its neighbours, which the kernel filters as it reads them (the filter of FilterRow).
struct PlaneRows
{
    const uint8_t* above = nullptr; // null: the row as it is
    const uint8_t* line = nullptr;
    const uint8_t* below = nullptr;

    PlaneRows from(int x) const
    {
        return {above ? above + x : nullptr, line + x, below ? below + x : nullptr};
    }
};

// Packed output rows: width pixels from luma [0, width), u and v[0..(width + 1) / 2); an odd last
// pixel of the 4:2:2 formats gets its row's last luma sample twice.
using ConvertRow = void (*)(const PlaneRows& y, const uint8_t* u, const uint8_t* v, uint8_t* out, int width,
                            const YuvToRgb& k);
// NV12's chroma row: pairs of U, V (both planes filtered, or neither).
using InterleaveRow = void (*)(const PlaneRows& u, const PlaneRows& v, uint8_t* out, int pairs);
// The deinterlacing filter over one row: (above + 2 line + below + 2) >> 2.
using FilterRow = void (*)(const uint8_t* above, const uint8_t* line, const uint8_t* below, uint8_t* out,
                           int width);

struct RowKernels
{
    const char* name;
    ConvertRow rgb24, bgr24, bgra32, rgb565, rgb555, yuy2, uyvy;
    InterleaveRow nv12;
    FilterRow deinterlace;
};

const RowKernels& plain_row_kernels();
// Every table this processor can run, the plain one first (for the tests and benchmarks).
std::vector<const RowKernels*> runnable_row_kernels();
// The fastest of them, chosen at the first call.
const RowKernels& row_kernels();

// The tables of the vector files; null where the build or the processor lacks the instructions.
const RowKernels* sse2_row_kernels();
const RowKernels* avx2_row_kernels();

} // namespace mediakit
