// Motion vectors (decoding and prediction) and motion-compensated prediction.
#pragma once

#include "framix/m4core/decoder_state.h"

namespace m4dec {

int read_mvd(Context& c);
// Decodes one component difference against `predictor` with the given f_code and wraps the
// result into the vector range.
int decode_mv_component(Context& c, int fcode, int predictor);
// P/S picture vectors. target: -1 the macroblock (or top-field) vector, -2 the bottom-field
// vector, 0..3 a block vector.
void decode_vector_p(Context& c, int target);
// Median predictor of block k's vector in a P/S picture.
Vector predict_vector(const Context& c, int k);
// B picture vector `which` (0 forward, 1 backward, 2 forward bottom, 3 backward bottom).
void decode_vector_b(Context& c, int which);

// Chroma vector of a one-vector or field luma vector (one component).
inline int chroma_component(int v)
{
    return (v >> 1) | (v & 1);
}
// Chroma vector from the sum of four luma block vectors (one component).
int chroma_from_sum(int sum);

// Predictions of the current macroblock into the current picture.
enum class Source
{
    kForward,
    kBackward
};
void predict_frame(Context& c, Source source, Vector v, bool average, int rounding);
// The co-located macroblock of the reference, unchanged: a not-coded macroblock, the most
// common one of a still scene. The same samples as predict_frame with a zero vector.
void copy_macroblock(Context& c, const Planes& reference);
void predict_four(Context& c, Source source, const Vector (&v)[4], bool average, int rounding);
void predict_fields(Context& c, Source source, Vector top, Vector bottom, int top_select, int bottom_select,
                    bool average, int rounding);

} // namespace m4dec
