/*
 * Drives the monitor outputs. Each drawing call checks its output, colour and size, then fills a
 * DSP command block through draw, which stores the output in word 60, runs the command and turns a
 * transfer failure into an error line. Font metrics are worked out on the host from per-size width
 * tables, with no board needed. Colour bars are a read-modify-write of one encoder chip register,
 * mirrored in the display state that vout_get_parm reads back. Sequences go through
 * build_page_sequence with outputs numbered after the encoders, and the page count they store is
 * what vout_put_border later takes its window rectangles from.
 */
#include "sdk/chips/monitor_outputs.h"

#include <array>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <span>

#include "qmb/QMBAPI.h"
#include "sdk/bringup/monitor_outputs.h"
#include "sdk/display/window_layout.h"

namespace qmb::chips {

namespace d = qmb::display;

namespace {

// ---- Font metrics ----------------------------------------------------------------------------

struct FontEntry
{
    // Lines of one field; string_height doubles this for the frame, so 18 field lines give 36.
    int field_lines;
    int last; // the last character of the entry
    // When non-zero, every character is this many units and widths is null (the entries for sizes
    // 3 and 4).
    int fixed;
    // Indexed by the character less 32, and read only when fixed is 0.
    const uint8_t* widths; // from character 32 on
};

// clang-format off
constexpr uint8_t kWidths1[95] = {2, 2, 4, 8, 5, 7, 6, 2, 4, 4, 6, 6, 3, 6, 2, 4, 5, 3, 5, 5, 5, 5, 5, 5, 5, 5, 2, 3, 4,
    5, 4, 4, 8, 6, 5, 5, 5, 4, 4, 5, 5, 2, 5, 5, 4, 6, 5, 5, 5, 5, 5, 5, 6, 5, 6, 10, 6, 6, 5, 3, 5, 3, 4, 7, 3, 5, 5, 4,
    5, 5, 4, 5, 5, 2, 3, 5, 2, 6, 5, 5, 5, 5, 4, 4, 3, 5, 4, 6, 4, 4, 5, 4, 2, 4, 7};
constexpr uint8_t kWidths2[95] = {5, 4, 6, 7, 7, 8, 9, 3, 5, 5, 7, 7, 4, 7, 4, 5, 7, 5, 7, 7, 7, 7, 7, 7, 7, 7, 4, 4, 6,
    7, 6, 7, 8, 8, 8, 7, 8, 7, 7, 8, 8, 4, 7, 8, 7, 9, 8, 8, 8, 8, 8, 6, 8, 8, 8, 9, 8, 8, 7, 5, 7, 5, 7, 8, 5, 8, 8, 7,
    8, 8, 5, 8, 8, 4, 4, 7, 5, 9, 8, 7, 8, 8, 8, 7, 5, 8, 8, 8, 8, 8, 7, 7, 4, 7, 8};
constexpr uint8_t kWidths5[95] = {6, 6, 8, 13, 13, 14, 14, 5, 7, 7, 10, 13, 6, 7, 6, 11, 13, 13, 13, 13, 13, 13, 13, 13,
    13, 13, 6, 6, 13, 13, 13, 10, 18, 14, 12, 14, 16, 12, 11, 15, 16, 7, 9, 14, 11, 17, 15, 16, 12, 16, 14, 11, 14, 15,
    14, 18, 13, 12, 13, 7, 11, 7, 13, 10, 13, 11, 13, 11, 13, 11, 8, 12, 13, 7, 7, 12, 7, 19, 13, 13, 13, 13, 9, 11, 8,
    13, 12, 17, 12, 12, 12, 7, 5, 7, 13};
constexpr uint8_t kWidths6[26] = {6, 8, 9, 21, 16, 22, 21, 5, 11, 11, 16, 22, 8, 11, 8, 8, 16, 16, 16, 16, 16, 16, 16,
    16, 16, 16};
// clang-format on

constexpr FontEntry kFont[6] = {
    {8, 126, 0, kWidths1}, {8, 126, 0, kWidths2},  {12, 126, 8, nullptr},
    {12, 126, 9, nullptr}, {18, 126, 0, kWidths5}, {18, 57, 0, kWidths6},
};

// Units of one character in one entry, before string_width doubles them. Bytes below 32 or above
// last are measured as '.', which lies inside every entry's range. For example, the size-6 entry's
// last is 57 ('9'), so 'A' measures as '.'. Because c is an unsigned char, bytes of 0x80 and up
// stay above last and never become negative indices.
int char_units(const FontEntry& e, unsigned char c)
{
    if (c < 32 || c > e.last)
        c = '.';
    return e.fixed ? e.fixed : e.widths[c - 32];
}

// ---- Monitor encoder chip registers -----------------------------------------------------------

constexpr int kColourBarsRegister = 0x3A;

int encoder_address(int output)
{
    return bringup::monitor_encoder_address(output);
}

// ---- Drawing ----------------------------------------------------------------------------------

enum DrawWord : uint32_t
{
    // Word indices in the DSP command block that draw fills; kOutput is stored for every command.
    kOutput = 60,
    kX = 61,
    kY = 62,
    kX2 = 63,
    kY2 = 64,
    kCharacter = 65,
    kSize = 66,
    kColour = 67,
};
// Byte offset of the text in the block: 272 = 68 × 4, the word right after kColour (67).
constexpr uint32_t kTextByte = 272;

// Both bounds matter: the board's count refuses a monitor the board lacks, and kMaxMonitors keeps
// output inside the state arrays (colour_bars, monitor_page_count) that are indexed by it.
bool output_ok(const DisplayContext& c, int output)
{
    return output >= 0 && output < c.board.monitors && output < d::kMaxMonitors;
}

// -1 is accepted as well; for it, vout_put_point leaves the FPGA point colour alone.
bool colour_ok(int colour)
{
    return colour >= -1 && colour <= 7;
}

// Only the low byte is checked; vout_put_char and vout_puts pass the whole size word to the DSP
// unchanged.
bool size_ok(int size)
{
    const int s = size & 0xFF;
    return s >= 1 && s <= 7;
}

// Runs one DSP drawing command; its callback stores the output first, then the caller's arguments.
// A non-zero transfer status is logged with the command's name and returned. Otherwise the DSP's
// result word is returned as a signed 32-bit value, so a negative code from the DSP reaches the
// caller unchanged.
int draw(DisplayContext& c, uint32_t command, int output, board::Pause pause, const char* what,
         const std::function<void(const board::WordBlock&)>& arguments)
{
    uint32_t result = 0;
    const int status = c.io.vout(
        command,
        [&](const board::WordBlock& cb) {
            cb.store(kOutput, uint32_t(output));
            arguments(cb);
        },
        pause, &result);
    if (status != 0)
        return c.log.line(core::kLevelError, "device[%ld] timeout vout %s chan=%d\n", long(c.board.slot),
                          what, output),
               status;
    return int(int32_t(result));
}

// The monitor output's enable bit in FPGA register 0x63, added when the shadow lacks it.
int enable_output(DisplayContext& c, int output)
{
    // Outputs are numbered encoders first, so with 4 encoders monitor 1's bit is 1 << 5 (0x20). If
    // the shadow already holds the bit, nothing is written; otherwise the shadow's other bits are
    // written back with it.
    const uint8_t bit = uint8_t(1u << (output + c.board.encoders));
    const uint8_t shadow = c.state.fpga_shadow[board::kFpgaOutputEnableRegister];
    return shadow & bit ? 0 : fpga_write(c, board::kFpgaOutputEnableRegister, uint8_t(shadow | bit));
}

} // namespace

// Size 7 uses entry 6's lines through std::min, so sizes 5, 6 and 7 all give 36. The size check
// runs before the null check.
int string_height(int size, int* height)
{
    const int s = size & 0xFF;
    if (s == 0 || s > 7)
        return QMB_ERR_FONT_SIZE;
    if (!height)
        return QMB_ERR_NULL_POINTER;
    *height = 2 * kFont[std::min(s, 6) - 1].field_lines;
    return 0;
}

int string_width(const char* text, int size, int* width)
{
    const int s = size & 0xFF;
    if (s == 0 || s > 7)
        return QMB_ERR_FONT_SIZE;
    if (!text || !width)
        return QMB_ERR_NULL_POINTER;
    int units = 0;
    // Example: "1200" at size 3 is 4 × 8 fixed units = 32, doubled to 64; an empty string gives 0.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
        units += s == 7 ? char_units(kFont[5], '.') : char_units(kFont[s - 1], *p);
    *width = 2 * units;
    return 0;
}

int program_monitor_encoder(DisplayContext& c, int output, int standard)
{
    return bringup::program_monitor_encoder(c.io, output, standard);
}

int vout_clear(DisplayContext& c, int output)
{
    if (!output_ok(c, output))
        return QMB_ERR_CHANNEL;
    // Command 1 carries only the output word.
    return draw(c, 1, output, board::Pause::yield, "clear", [](const board::WordBlock&) {});
}

int vout_put_point(DisplayContext& c, int output, int x, int y, int colour)
{
    if (!output_ok(c, output))
        return QMB_ERR_CHANNEL;
    if (!colour_ok(colour))
        return QMB_ERR_VALUE;
    const int result = draw(c, 2, output, board::Pause::yield, "putpt", [&](const board::WordBlock& cb) {
        cb.store(kX, uint32_t(x));
        cb.store(kY, uint32_t(y));
        cb.store(kColour, uint32_t(colour));
    });
    // On this design the point's colour also goes to an FPGA register, except for colour -1. That
    // write's status does not change the result, which stays the draw's.
    if (c.board.design() == board::kDesignR7 && colour != -1)
        fpga_write(c, kFpgaPointColour, uint8_t(colour));
    return result;
}

int vout_put_char(DisplayContext& c, int output, int x, int y, int character, int size, int colour)
{
    if (!output_ok(c, output))
        return QMB_ERR_CHANNEL;
    if (!size_ok(size))
        return QMB_ERR_FONT_SIZE;
    if (!colour_ok(colour))
        return QMB_ERR_VALUE;
    // The character is cut to its low byte; the size goes as given, high byte included.
    return draw(c, 3, output, board::Pause::sleep, "putc", [&](const board::WordBlock& cb) {
        cb.store(kX, uint32_t(x));
        cb.store(kY, uint32_t(y));
        cb.store(kCharacter, uint32_t(character & 0xFF));
        cb.store(kSize, uint32_t(size));
        cb.store(kColour, uint32_t(colour));
    });
}

int vout_put_line(DisplayContext& c, int output, int x1, int y1, int x2, int y2, int colour)
{
    if (!output_ok(c, output))
        return QMB_ERR_CHANNEL;
    if (!colour_ok(colour))
        return QMB_ERR_VALUE;
    return draw(c, 4, output, board::Pause::sleep, "putline", [&](const board::WordBlock& cb) {
        cb.store(kX, uint32_t(x1));
        cb.store(kY, uint32_t(y1));
        cb.store(kX2, uint32_t(x2));
        cb.store(kY2, uint32_t(y2));
        cb.store(kColour, uint32_t(colour));
    });
}

int vout_puts(DisplayContext& c, int output, int x, int y, const char* text, int size, int colour)
{
    if (!output_ok(c, output))
        return QMB_ERR_CHANNEL;
    if (!size_ok(size))
        return QMB_ERR_FONT_SIZE;
    if (!colour_ok(colour))
        return QMB_ERR_VALUE;
    if (!text)
        return QMB_ERR_NULL_POINTER;
    // Cut to 80 characters in the command block, never in the caller's text, which may be a
    // literal or otherwise read-only.
    const size_t length = strnlen(text, kMaxText);
    return draw(c, 5, output, board::Pause::sleep, "puts", [&](const board::WordBlock& cb) {
        std::memcpy(cb.bytes() + kTextByte, text, length);
        cb.bytes()[kTextByte + length] = 0;
        cb.store(kX, uint32_t(x));
        cb.store(kY, uint32_t(y));
        cb.store(kSize, uint32_t(size));
        cb.store(kColour, uint32_t(colour));
    });
}

int vout_set_parm(DisplayContext& c, int output, int kind, double value)
{
    if (!output_ok(c, output))
        return QMB_ERR_CHANNEL;
    if (kind != QMB_VOUT_COLOR_BARS)
        return QMB_ERR_PARM_KIND;
    // Accepts only the open range (-1, 2), which int() truncates to 0 or 1: 0.5 and -0.5 give 0,
    // and 1.9 gives 1.
    if (!(value > -1.0 && value < 2.0))
        return QMB_ERR_VALUE; // also NaN
    const int on = int(value);
    // The bit is changed in the value read back; a failed read writes nothing, so a register
    // the host never read is not overwritten with a made-up byte.
    uint8_t reg = 0;
    // Bit 7 of the chip register switches the bars, and the other seven bits are written back as
    // read. If either transfer fails, the error line's result is returned.
    if (c.io.read_byte(encoder_address(output), kColourBarsRegister, &reg) != 0 ||
        c.io.write_byte(encoder_address(output), kColourBarsRegister,
                        uint8_t(on ? reg | 0x80 : reg & 0x7F)) != 0)
        return c.log.line(core::kLevelError, "Error: QMB_Vout_SetParm - QMB_VOUT_COLOR_BARS\n");
    // Kept only after both transfers succeed, so vout_get_parm reports the last value the chip
    // took.
    c.state.colour_bars[size_t(output)] = on;
    return 0;
}

int vout_get_parm(DisplayContext& c, int output, int kind, double* value)
{
    if (!output_ok(c, output))
        return QMB_ERR_CHANNEL;
    if (!value)
        return QMB_ERR_NULL_POINTER;
    if (kind != QMB_VOUT_COLOR_BARS)
        return QMB_ERR_PARM_KIND;
    *value = c.state.colour_bars[size_t(output)];
    return 0;
}

int vout_set_sequence(DisplayContext& c, int output, int count, const int* inputs)
{
    if (!output_ok(c, output))
        return QMB_ERR_CHANNEL;
    if (!inputs)
        return QMB_ERR_NULL_POINTER;
    // Only this design caps the windows at 4; other counts are left to the page builder's checks.
    if (c.board.design() == board::kDesignR7 && count > 4)
        return QMB_ERR_WINDOW_COUNT;
    // The builder numbers outputs after the encoders, so monitor 0 is output index encoders.
    const int status =
        build_page_sequence(c, output + c.board.encoders, count, inputs, nullptr, 0, d::TableKind::routed);
    if (status != 0)
        return status;
    // Enabled once the sequence was taken: a refused one switches on nothing.
    if (board::has_output_enable(c.board.design()))
        enable_output(c, output);
    // vout_put_border reads this count to find its window's rectangle.
    c.state.monitor_page_count[size_t(output)] = count;
    return 0;
}

int vout_set_sequence_ex(DisplayContext& c, int output, int count, const int* inputs)
{
    if (!output_ok(c, output))
        return QMB_ERR_CHANNEL;
    if (!inputs)
        return QMB_ERR_NULL_POINTER;
    const int design = c.board.design();
    // These designs are refused before any transfer. A count above 1 is refused next, because the
    // full-screen builder takes one window.
    if ((design == board::kDesignQ5 && c.board.revision < 3) || design == board::kDesignR7 ||
        design == board::kDesignR5)
        return QMB_ERR_NOT_SUPPORTED;
    if (count > 1)
        return QMB_ERR_WINDOW_COUNT;
    const int status = build_page_sequence(c, output + c.board.encoders, count, inputs, nullptr, 0,
                                           d::TableKind::full_screen);
    if (status != 0)
        return status;
    // Only this design has its output enable switched on here.
    if (design == board::kDesignQ7)
        enable_output(c, output);
    c.state.monitor_page_count[size_t(output)] = count;
    return 0;
}

int vout_put_border(DisplayContext& c, int output, int window, int thickness, int colour)
{
    if (!output_ok(c, output))
        return QMB_ERR_CHANNEL;
    // Each unit of thickness is four DSP exchanges; a border wider than a layout's smallest
    // margin is no border.
    if (thickness > 16)
        return QMB_ERR_VALUE;
    d::WindowRect r;
    if (const int s =
            d::window_rect(c.state.monitor_page_count[size_t(output)], window, c.board.standard, &r);
        s != 0)
        return s;
    // The left edge and the width are both rounded down to a multiple of 16, and the width is then
    // reduced by one. A window at x 360 of width 360 gets left 352 and right edge 352 + 351 = 703;
    // a full 720 window gets 0 and 719.
    const int left = r.x & ~15;
    const int right = (r.width & ~15) - 1;
    const int bottom = r.y + r.height - 1;
    // Each pass draws top row i, the right column, bottom row i and the left column. The columns
    // move in by v, which is i rounded down to even, so thickness 3 gives rows 0, 1, 2 and columns
    // 0, 0, 2. All four lines are drawn before their ORed statuses are checked.
    for (int i = 0; i < thickness; ++i) {
        const int v = i & ~1;
        const int status = vout_put_line(c, output, left, r.y + i, left + right, r.y + i, colour) |
                           vout_put_line(c, output, left + right - v, r.y, left + right - v, bottom, colour) |
                           vout_put_line(c, output, left + right, bottom - i, left, bottom - i, colour) |
                           vout_put_line(c, output, left + v, bottom, left + v, r.y, colour);
        if (status != 0)
            return status;
    }
    return 0;
}

} // namespace qmb::chips
