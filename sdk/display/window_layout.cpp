/*
 * Holds the eleven layouts as a table of grid size, each window's cell and the few windows
 * spanning more than one cell, and turns a layout, window and standard into a pixel rectangle.
 * Cells are numbered row by row, so cell c sits in column c % g and row c / g. Each cell is 720 /
 * g pixels by lines / g lines, and a window covers `across` by `down` cells from its own cell.
 */
#include "sdk/display/window_layout.h"

#include "qmb/QMBAPI.h"

#include <array>

namespace qmb::display {
namespace {

struct Layout
{
    int windows;
    // Grids run from 1 to 4, and all give whole-pixel cells for 720 x 480 and 720 x 576.
    int grid; // g: cells across and down
    // Indexed by window number; entries past `windows` are unused.
    std::array<int8_t, kMaxWindows> cell;
    // Spans of the larger windows; every other window spans one cell.
    struct Span
    {
        int8_t window;
        int8_t across;
        int8_t down;
    };
    std::array<Span, 3> spans;
    int span_count;
};

// One row a layout: cell of each window, then the windows that span more than one cell.
constexpr Layout kLayouts[] = {
    {1, 1, {0}, {}, 0},
    {2, 2, {0, 2}, {{{0, 2, 1}, {1, 2, 1}}}, 2},
    {3, 2, {0, 2, 3}, {{{0, 2, 1}}}, 1},
    {4, 2, {0, 1, 2, 3}, {}, 0},
    {6, 3, {0, 2, 5, 6, 7, 8}, {{{0, 2, 2}}}, 1},
    {7, 4, {0, 2, 8, 10, 11, 14, 15}, {{{0, 2, 2}, {1, 2, 2}, {2, 2, 2}}}, 3},
    {8, 4, {0, 3, 7, 11, 12, 13, 14, 15}, {{{0, 3, 3}}}, 1},
    {9, 3, {0, 1, 2, 3, 4, 5, 6, 7, 8}, {}, 0},
    {10, 4, {0, 2, 3, 6, 7, 8, 10, 11, 14, 15}, {{{0, 2, 2}, {5, 2, 2}}}, 2},
    {13, 4, {0, 2, 3, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {{{0, 2, 2}}}, 1},
    {16, 4, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {}, 0},
};

// Linear search by window count; nullptr for a count with no layout.
const Layout* find_layout(int windows)
{
    for (const Layout& l : kLayouts)
        if (l.windows == windows)
            return &l;
    return nullptr;
}

} // namespace

int frame_lines(int standard)
{
    // Any non-zero standard counts as PAL.
    return standard == 0 ? 480 : 576;
}

bool is_layout(int windows)
{
    return find_layout(windows) != nullptr;
}

int window_rect(int layout, int window, int standard, WindowRect* rect)
{
    const Layout* l = find_layout(layout);
    // Checked before anything is written, so a refusal leaves *rect as it was.
    if (!l || window < 0 || window >= layout)
        return QMB_ERR_WINDOW_COUNT;
    int across = 1;
    int down = 1;
    // Windows without a span entry cover one cell. In layout 8 on grid 4, window 0 spans 3 x 3: 3
    // x 180 = 540 wide, 3 x 120 = 360 lines for NTSC.
    for (int i = 0; i < l->span_count; ++i)
        if (l->spans[size_t(i)].window == window) {
            across = l->spans[size_t(i)].across;
            down = l->spans[size_t(i)].down;
        }
    const int g = l->grid;
    const int c = l->cell[size_t(window)];
    const int lines = frame_lines(standard);
    // A null rect only checks the arguments.
    if (rect)
        *rect = {c % g * (kFrameWidth / g), c / g * (lines / g), across * (kFrameWidth / g),
                 down * (lines / g)};
    return 0;
}

} // namespace qmb::display
