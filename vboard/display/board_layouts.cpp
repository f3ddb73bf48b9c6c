/*
 * Holds the board's table of window layouts, one for each supported window count, and answers
 * lookups against it: the rectangle each window covers on the 720-pixel frame, the width of the
 * scaler path that feeds it, and the field lines a path width gives. A layout places each window
 * on a square grid by cell number and may stretch up to three windows over several cells. divider
 * and path_fields work from the board type and the input alone, without the table.
 */
#include "vboard/display/board_layouts.h"

namespace vboard::display {
namespace {

// A layout: the grid's side, the cell of each window and the windows that span more than one
// cell (span across and down).
struct Span
{
    // A window of -1, as in none, matches no window, so a none entry leaves every window 1 cell by
    // 1.
    int window, across, down;
};
struct Layout
{
    int windows;
    int grid;
    // Cells count row by row: cell % grid is the column and cell / grid the row.
    std::array<int, max_windows> cells;
    std::array<Span, 3> spans;
    // The path widths: windows in `large` get the large width, the others the small one.
    uint32_t large;
    // With bit w of large set, window w gets this width; e.g. 0x21 for ten windows makes windows 0
    // and 5 large.
    int large_width;
    int small_width;
};

constexpr Span none{-1, 1, 1};

// clang-format off
constexpr Layout layouts[] = {
    {1, 1, {0}, {none, none, none}, 0x1, 720, 0},
    {2, 2, {0, 2}, {{{0, 2, 1}, {1, 2, 1}, none}}, 0x3, 720, 0},
    {3, 2, {0, 2, 3}, {{{0, 2, 1}, none, none}}, 0x1, 720, 368},
    {4, 2, {0, 1, 2, 3}, {none, none, none}, 0x0, 0, 368},
    {6, 3, {0, 2, 5, 6, 7, 8}, {{{0, 2, 2}, none, none}}, 0x1, 480, 240},
    {7, 4, {0, 2, 8, 10, 11, 14, 15}, {{{0, 2, 2}, {1, 2, 2}, {2, 2, 2}}}, 0x7, 368, 192},
    {8, 4, {0, 3, 7, 11, 12, 13, 14, 15}, {{{0, 3, 3}, none, none}}, 0x1, 528, 192},
    {9, 3, {0, 1, 2, 3, 4, 5, 6, 7, 8}, {none, none, none}, 0x0, 0, 240},
    {10, 4, {0, 2, 3, 6, 7, 8, 10, 11, 14, 15}, {{{0, 2, 2}, {5, 2, 2}, none}}, 0x21, 368, 192},
    {13, 4, {0, 2, 3, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {{{0, 2, 2}, none, none}}, 0x1, 368, 192},
    {16, 4, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {none, none, none}, 0x0, 0, 192},
};
// clang-format on

const Layout* find(int windows)
{
    // Window counts missing from the table, such as 5, 11 or 12, give nullptr.
    for (const Layout& l : layouts)
        if (l.windows == windows)
            return &l;
    return nullptr;
}

} // namespace

int frame_lines(int standard)
{
    // Any standard other than 0 is taken as the 576-line one.
    return standard == 0 ? 480 : 576;
}

bool is_layout(int windows)
{
    return find(windows) != nullptr;
}

std::optional<Rect> window_rect(int windows, int window, int standard)
{
    const Layout* l = find(windows);
    if (!l || window < 0 || window >= windows)
        return std::nullopt;
    int across = 1, down = 1;
    // Windows not listed in spans stay one cell wide and high.
    for (const Span& s : l->spans)
        if (s.window == window) {
            across = s.across;
            down = s.down;
        }
    const int g = l->grid;
    const int cell = l->cells[size_t(window)];
    const int lines = frame_lines(standard);
    // Worked example, eight windows with standard 0: grid 4 makes cells 180 by 120, and window 0
    // at cell 0 spanning 3 by 3 becomes {0, 0, 540, 360}.
    return Rect{cell % g * (frame_width / g), cell / g * (lines / g), across * (frame_width / g),
                down * (lines / g)};
}

int layout_path_width(int windows, int window)
{
    const Layout* l = find(windows);
    if (!l || window < 0 || window >= windows)
        return 0;
    // window is below windows, at most 16, so the shift stays inside the 32-bit mask.
    return (l->large >> window) & 1 ? l->large_width : l->small_width;
}

int path_lines(int width, int standard)
{
    // A field has 240 lines for standard 0 and 288 otherwise; widths 480 and 240 get two thirds
    // (160 or 192), 528 three quarters, 192 half, and any other width the whole field.
    const int g = field_lines(standard);
    switch (width) {
    case 480:
    case 240:
        return 2 * g / 3;
    case 528:
        return 3 * g / 4;
    case 192:
        return g / 2;
    default:
        return g;
    }
}

int divider(uint16_t type_code, int board_revision)
{
    const int design = design_of(type_code);
    // Type low bytes 0 and 2 always give 4, low byte 1 only from revision 3; every other low byte
    // gives 2.
    return design == design_q7 || design == design_r7 || (design == design_q5 && board_revision >= 3) ? 4 : 2;
}

std::array<uint32_t, 2> path_fields(int input, int path)
{
    // Any negative input gives the no-input fields, whatever the path.
    if (input < 0)
        return {no_input_field, no_input_field + 0x1C000};
    // Inputs lie 0x38000 apart, path 1 adds 0x3B8000, and the second field sits 0x1C000 after the
    // first; input 2 on path 0 gives 0x70000 and 0x8C000.
    const uint32_t first = uint32_t(input) * 0x38000 + (path == 1 ? 0x3B8000u : 0u);
    return {first, first + 0x1C000};
}

} // namespace vboard::display
