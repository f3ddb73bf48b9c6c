// The eleven window layouts of a 720-pixel-wide frame. Every picture the board composes (an
// encoder chip's channels, a monitor output, the PC display) is laid out as one of them: a g x g
// grid of cells, each window placed on a cell and spanning one or more cells across and down.
// Pure: no device, no board.
#pragma once

#include <cstdint>

namespace qmb::display {

inline constexpr int kFrameWidth = 720;
inline constexpr int kMaxWindows = 16; // the largest layout; a page holds at most this many

struct WindowRect
{
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const WindowRect&) const = default;
};

// Lines of a frame: 480 for NTSC (standard 0), 576 for PAL (any other standard).
int frame_lines(int standard);

// Whether a layout of this many windows exists (1, 2, 3, 4, 6, 7, 8, 9, 10, 13, 16).
bool is_layout(int windows);

// The rectangle of window `window` of the `layout`-window layout in the standard's frame.
// 0, or QMB_ERR_WINDOW_COUNT for a layout not in the list or a window outside 0..layout - 1.
int window_rect(int layout, int window, int standard, WindowRect* rect);

} // namespace qmb::display
