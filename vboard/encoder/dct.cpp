/*
 * Computes the 8×8 two-dimensional DCT and its inverse as two one-dimensional passes, first along
 * rows into a scratch block, then down columns, using one cached table of basis values. The
 * forward transform returns floats; the inverse rounds each sample to the nearest int. The table
 * is orthonormal, so the inverse is its transpose and a block goes through both unchanged up to
 * rounding.
 */
#include "vboard/encoder/dct.h"

#include <cmath>

namespace vboard::mpeg4enc {
namespace {

// basis[u][x] = C(u) / 2 * cos((2x + 1) u pi / 16), C(0) = 1 / sqrt(2), else 1.
struct Basis
{
    // m[u][x] is the weight of sample x in frequency u; row 0 is sqrt(0.5)/2 ≈ 0.3536 at every x.
    double m[8][8];
    Basis()
    {
        for (int u = 0; u < 8; ++u)
            for (int x = 0; x < 8; ++x)
                m[u][x] = (u == 0 ? std::sqrt(0.5) : 1.0) / 2 * std::cos((2 * x + 1) * u * M_PI / 16);
    }
};

const Basis& basis()
{
    // Built on first use; C++ guarantees a static local is initialized only once, even across
    // threads.
    static const Basis b;
    return b;
}

} // namespace

void forward_dct(const int in[64], float out[64])
{
    const auto& b = basis().m;
    // tmp[y*8+u] holds row y's frequency u after the first pass.
    double tmp[64];
    for (int y = 0; y < 8; ++y)
        for (int u = 0; u < 8; ++u) {
            double s = 0;
            for (int x = 0; x < 8; ++x)
                s += b[u][x] * in[y * 8 + x];
            tmp[y * 8 + u] = s;
        }
    for (int u = 0; u < 8; ++u)
        for (int v = 0; v < 8; ++v) {
            double s = 0;
            for (int y = 0; y < 8; ++y)
                s += b[v][y] * tmp[y * 8 + u];
            // Stored by vertical frequency v, then horizontal u. For a flat block of 8s, each pass
            // multiplies by 8×0.3536, so out[0] = 64 and every other coefficient is 0.
            out[v * 8 + u] = static_cast<float>(s);
        }
}

void inverse_dct(const int in[64], int out[64])
{
    const auto& b = basis().m;
    double tmp[64];
    for (int v = 0; v < 8; ++v)
        for (int x = 0; x < 8; ++x) {
            double s = 0;
            for (int u = 0; u < 8; ++u)
                s += b[u][x] * in[v * 8 + u];
            tmp[v * 8 + x] = s;
        }
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            double s = 0;
            for (int v = 0; v < 8; ++v)
                s += b[v][y] * tmp[v * 8 + x];
            // std::lround rounds halves away from zero.
            out[y * 8 + x] = static_cast<int>(std::lround(s));
        }
}

} // namespace vboard::mpeg4enc
