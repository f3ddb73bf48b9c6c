// The PSNR every test compares decoded pictures by: over 8-bit samples, 99 dB for identical
// samples (so that a perfect match still gives a finite number to compare and print).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qmb::test {

// Sum of the squared differences of n samples.
inline double squared_error(const uint8_t* a, const uint8_t* b, size_t n)
{
    double se = 0;
    for (size_t i = 0; i < n; ++i) {
        const double d = double(a[i]) - double(b[i]);
        se += d * d;
    }
    return se;
}

// PSNR of n samples from their squared error.
inline double psnr_of(double squared_error, size_t n)
{
    if (squared_error == 0)
        return 99.0;
    return 10 * std::log10(255.0 * 255.0 * double(n) / squared_error);
}

inline double psnr(const uint8_t* a, const uint8_t* b, size_t n)
{
    return psnr_of(squared_error(a, b, n), n);
}

// Over the shorter of the two.
inline double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    return psnr(a.data(), b.data(), std::min(a.size(), b.size()));
}

} // namespace qmb::test
