// The FPGA's own view of the window layouts: where each window of a page sits on the 720-pixel
// frame, which sizes the scaler paths feed each layout with, and where an input's paths leave
// their fields in the FPGA's memory. The board's tables, kept apart from the host library's on
// purpose: a mistake made on one side then fails a test instead of agreeing with the other.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace vboard::display {

inline constexpr int frame_width = 720;
inline constexpr int max_windows = 16;
inline constexpr int input_records = 17; // the 16 video inputs, then the decoder's picture
inline constexpr int decoder_picture = 16;
inline constexpr int max_outputs = 7;

// The FPGA design of a board is the low byte of its type code: TOKAQ7, TOKAQ5, TOKAR7 (whose
// FPGA exchanges windows), TOKAR5; the audio-only board has no FPGA.
inline constexpr int design_q7 = 0;
inline constexpr int design_q5 = 1;
inline constexpr int design_r7 = 2;
inline constexpr int design_of(uint16_t type_code)
{
    return type_code & 0xFF;
}

// Frame lines of a standard: 480 NTSC (0), 576 PAL.
int frame_lines(int standard);
// Lines of one field.
inline int field_lines(int standard)
{
    return frame_lines(standard) / 2;
}

struct Rect
{
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
};

bool is_layout(int windows);
// Window `window` of the `windows`-window layout in the standard's frame (none when either is
// outside the layouts).
std::optional<Rect> window_rect(int windows, int window, int standard);

// The path width the layout feeds window `window` with (720, 528, 480, 368, 240 or 192), and the
// field lines the path's vertical scaler gives that width.
int layout_path_width(int windows, int window);
int path_lines(int width, int standard);

// The FPGA design by board: 4 where it halves addresses and widths (type low byte 0 or 2, or 1
// from board revision 3 on), else 2.
int divider(uint16_t type_code, int board_revision);

// Field addresses of an input's path (0 A, 1 B) before the divider halves them; input -1 gives
// the no-input fields.
std::array<uint32_t, 2> path_fields(int input, int path);
inline constexpr uint32_t no_input_field = 0x738000;

// The width constants the FPGA keeps (before the divider).
inline constexpr std::array<uint32_t, 6> width_constants{0, 176, 240, 352, 480, 528};

// The page an output of `own_pages` pages shows at picture `cycle` of the FPGA's page cycle, whose
// length the page sequence block gives (total_pages, 0 until the host writes it: a cycle of one
// page). The FPGA moves to the next page at every picture, so the pages of one output take turns.
inline int page_in_cycle(int own_pages, uint32_t total_pages, uint64_t cycle)
{
    if (own_pages <= 1)
        return 0;
    return int(cycle % (total_pages == 0 ? 1u : total_pages) % uint64_t(own_pages));
}

// A video decoder scaler value for a width or a field height, and back: the chip scales by
// value / 0xFFFE.
inline uint16_t horizontal_scale(int width)
{
    return uint16_t(width * 0xFFFE / frame_width);
}
inline uint16_t vertical_scale(int lines, int standard)
{
    return uint16_t(lines * 0xFFFE / field_lines(standard));
}

} // namespace vboard::display
