// Display table commands as the host fills them through the board's registers, for its tests:
// each window on path A of its input, and the scalers of those paths set to the window's size.
#pragma once

#include <cstdint>
#include <vector>

#include "vboard/display/fpga_table.h"

namespace vboard::display::testing {

struct Words
{
    std::vector<uint32_t> w = std::vector<uint32_t>(table_words, 0);
    uint32_t& operator[](uint32_t n) { return w[n - table_first_word]; }
};

// A page as the host fills it: windows on path A of their input.
inline Words page_of(const BoardFacts& b, uint32_t output, const std::vector<int>& inputs, uint32_t page = 0,
                     uint32_t pages = 1)
{
    const uint32_t m = uint32_t(divider(b.type_code, b.revision));
    Words t;
    t[89] = uint32_t(inputs.size());
    t[90] = output;
    t[91] = b.encoders;
    t[92] = 1;
    t[93] = m;
    t[94] = (b.type_code & 0xFF) == 2;
    t[95] = page;
    t[97] = pages;
    for (int i = 0; i < int(inputs.size()); ++i) {
        const auto f = path_fields(inputs[size_t(i)], 0);
        t[100 + uint32_t(i)] = uint32_t(inputs[size_t(i)]);
        t[117 + uint32_t(i)] = m == 4 ? f[0] / 2 : f[0];
        t[134 + uint32_t(i)] = m == 4 ? f[1] / 2 : f[1];
        t[151 + uint32_t(i)] = uint32_t(layout_path_width(int(inputs.size()), i));
    }
    for (uint32_t k = 0; k < 6; ++k)
        t[168 + k] = width_constants[k] / m;
    t[174] = t[175] = 1;
    return t;
}

inline ScalerState scaled_to(const std::vector<int>& inputs, int standard)
{
    ScalerState s{};
    for (int i = 0; i < int(inputs.size()); ++i)
        if (inputs[size_t(i)] >= 0 && inputs[size_t(i)] < 16) {
            const int w = layout_path_width(int(inputs.size()), i);
            s[size_t(inputs[size_t(i)])][0] = {horizontal_scale(w),
                                               vertical_scale(path_lines(w, standard), standard)};
        }
    return s;
}

} // namespace vboard::display::testing
