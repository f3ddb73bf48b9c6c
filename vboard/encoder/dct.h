// 8x8 forward and inverse DCT in floating point, raster order.
#pragma once

namespace vboard::mpeg4enc {

void forward_dct(const int in[64], float out[64]);
// Rounded to the nearest integer; not clipped.
void inverse_dct(const int in[64], int out[64]);

} // namespace vboard::mpeg4enc
