#include "vboard/display/board_wiring.h"

#include <algorithm>
#include <iterator>

namespace vboard::display {
namespace {

// The split-screen stage's crossed columns, by layout: the table's window shown at each window
// of the layout. Only the layouts with half-width windows in a row pass through it.
struct CrossedLayout
{
    int windows;
    std::array<int, 4> shows;
};
constexpr CrossedLayout crossed[] = {
    {3, {0, 2, 1}},    // the full-width window on top, the two quarters below crossed
    {4, {1, 0, 3, 2}}, // both rows of quarters crossed
};

bool split_screen_stage(const BoardFacts& board, const FpgaTable& table)
{
    const bool s9_design = (board.type_code & 0xFF) == 2;
    return s9_design && table.output == int(board.encoders) && table.page == 0;
}

} // namespace

FpgaTable as_wired(const BoardFacts& board, const FpgaTable& table)
{
    if (!split_screen_stage(board, table))
        return table;
    const auto layout = std::find_if(std::begin(crossed), std::end(crossed),
                                     [&](const CrossedLayout& c) { return c.windows == table.windows; });
    if (layout == std::end(crossed))
        return table;
    FpgaTable shown = table;
    for (int i = 0; i < layout->windows; ++i)
        shown.window[size_t(i)] = table.window[size_t(layout->shows[size_t(i)])];
    return shown;
}

} // namespace vboard::display
