// The analog monitor outputs: their video encoder chips programmed per standard, colour bars,
// the DSP's drawing commands (points, characters, lines, text) with the font metrics clients use
// to place text (which need no board), borders around a window of the output's layout, and the
// front checks of the monitor outputs' page sequences.
#pragma once

#include "sdk/chips/page_sequences.h"

namespace qmb::chips {

inline constexpr int kMaxText = 80;

// Font metrics in frame pixels and lines. Sizes 1..7 (the low byte of `size`); size 7, which the
// DSP draws with a font the table lacks, is measured as size 6's lines and its '.' for every
// character; a character the size's entry lacks (below 32, above 126, above '9' for size 6, and
// bytes of 0x80 and up) is measured as '.'. 0, -9035 or -9017.
int string_height(int size, int* height);
int string_width(const char* text, int size, int* width);

// Encoder chip programming of a monitor output for a standard (bring-up): 0 or -1.
int program_monitor_encoder(DisplayContext& c, int output, int standard);

int vout_clear(DisplayContext& c, int output);
int vout_put_point(DisplayContext& c, int output, int x, int y, int colour);
int vout_put_char(DisplayContext& c, int output, int x, int y, int character, int size, int colour);
int vout_put_line(DisplayContext& c, int output, int x1, int y1, int x2, int y2, int colour);
// At most 80 characters of `text` are drawn; the caller's text is only read.
int vout_puts(DisplayContext& c, int output, int x, int y, const char* text, int size, int colour);
int vout_set_parm(DisplayContext& c, int output, int kind, double value);
int vout_get_parm(DisplayContext& c, int output, int kind, double* value);
// `inputs` holds the windows' inputs, all on page 0.
int vout_set_sequence(DisplayContext& c, int output, int count, const int* inputs);
int vout_set_sequence_ex(DisplayContext& c, int output, int count, const int* inputs);
int vout_put_border(DisplayContext& c, int output, int window, int thickness, int colour);

} // namespace qmb::chips
