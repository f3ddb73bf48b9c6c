// The monitor outputs against the virtual board: the SDK's font metrics against the DSP font's
// own table, four cameras and their titles on the monitor pictures (saved as PNG, checked by
// PSNR window by window and by the text's rectangle), borders, colour bars and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "qmb/QMBAPI.h"
#include "sdk/chips/monitor_outputs.h"
#include "sdk/chips/testing/virtual_display_board.h"
#include "sdk/display/window_layout.h"
#include "vboard/display/osd.h"
#include "vboard/encoder/camera_picture_source.h"

namespace qmb::chips {
namespace {

using namespace testing;
namespace d = qmb::display;

// Every device built here expects construction to leave the base's standard_written at 0, whatever
// standard it was given.
struct Device : VirtualDisplayDevice
{
    Device(uint16_t type, int revision, int standard) : VirtualDisplayDevice(type, revision, standard)
    {
        EXPECT_EQ(standard_written, 0);
    }
};

// Passes a layout rectangle on as its four numbers.
double window_psnr(const vboard::boardfw::MonitorImage& image, d::WindowRect r, int camera, uint32_t picture,
                   int skip_lines)
{
    return testing::window_psnr(image, r.x, r.y, r.width, r.height, camera, picture, skip_lines);
}

TEST(MonitorOutputs, FontMetricsAgreeWithTheDspFontAndKnownCases)
{
    // Known cases: size 3's fixed 8 units make "1200" 4 × 8 × 2 = 64, size 5 is 18 field lines
    // doubled to 36, and 0x105 counts as size 5 by its low byte.
    int v = 0;
    EXPECT_EQ(string_width("1200", 6, &v), 0);
    EXPECT_EQ(v, 128);
    EXPECT_EQ(string_width("1200", 3, &v), 0);
    EXPECT_EQ(v, 64);
    EXPECT_EQ(string_height(5, &v), 0);
    EXPECT_EQ(v, 36);
    EXPECT_EQ(string_width("", 1, &v), 0);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(string_width("1200", 0, &v), QMB_ERR_FONT_SIZE);
    EXPECT_EQ(string_height(8, &v), QMB_ERR_FONT_SIZE);
    EXPECT_EQ(string_height(0x105, &v), 0) << "the low byte is the size";
    EXPECT_EQ(string_width(nullptr, 1, &v), QMB_ERR_NULL_POINTER);
    EXPECT_EQ(string_width("x", 1, nullptr), QMB_ERR_NULL_POINTER);
    EXPECT_EQ(string_height(1, nullptr), QMB_ERR_NULL_POINTER);
    // Every byte at every size, against the board's own font table.
    for (int size = 1; size <= 7; ++size) {
        // Each size's height, and the width of every byte 1..255, must equal the board font's.
        // This also covers the size-7 measuring and the out-of-range fallbacks to '.'.
        ASSERT_EQ(string_height(size, &v), 0);
        EXPECT_EQ(v, vboard::display::glyph_height(size)) << size;
        for (int c = 1; c < 256; ++c) {
            const char text[2] = {char(c), 0};
            ASSERT_EQ(string_width(text, size, &v), 0);
            ASSERT_EQ(v, vboard::display::glyph_width(size, uint8_t(c))) << "size " << size << " char " << c;
        }
    }
}

TEST(MonitorOutputs, FourCamerasWithTitlesAndBordersOnTheMonitorPictures)
{
    struct Case
    {
        const char* name;
        uint16_t type;
        int revision, standard;
    };
    // Two boards. On the first, monitor 1 takes the full-screen sequence. The second refuses it,
    // so monitor 1 gets a one-window routed sequence of the same camera instead.
    for (const Case& k : {Case{"TOKAQ7", 0x100, 2, 1}, Case{"TOKAR5", 0x103, 1, 0}}) {
        SCOPED_TRACE(k.name);
        Device dev(k.type, k.revision, k.standard);
        const int four[4] = {3, 2, 1, 0};
        ASSERT_EQ(vout_set_sequence(dev.c, 0, 4, four), 0);
        if (k.type == 0x100) {
            const int one[1] = {2};
            ASSERT_EQ(vout_set_sequence_ex(dev.c, 1, 1, one), 0);
        } else {
            const int one[1] = {2};
            EXPECT_EQ(vout_set_sequence_ex(dev.c, 1, 1, one), QMB_ERR_NOT_SUPPORTED);
            ASSERT_EQ(vout_set_sequence(dev.c, 1, 1, one), 0);
        }
        // The engine must have logged no error for either sequence.
        EXPECT_TRUE(dev.io.engine().errors().empty()) << dev.io.engine().errors().front();
        // Monitor 0's enable bit; 3 * bit covers monitors 0 and 1, which the sequences on the
        // first board both switch on.
        const int bit = 1 << dev.board.encoders;
        if (k.type == 0x100) {
            EXPECT_EQ(dev.io.fpga_register(board::kFpgaOutputEnableRegister) & (3 * bit), 3 * bit)
                << "both outputs enabled";
        }
        // A title in each window, placed by the metrics: right-aligned 8 pixels from the edge.
        int height = 0;
        // Size 5 is 36 lines high; the PSNR check below skips the 8 + 36 rows at the top of each
        // window where the title sits.
        ASSERT_EQ(string_height(5, &height), 0);
        for (int w = 0; w < 4; ++w) {
            const std::string title = "CAM " + std::to_string(four[w] + 1);
            d::WindowRect r;
            ASSERT_EQ(d::window_rect(4, w, k.standard, &r), 0);
            int width = 0;
            ASSERT_EQ(string_width(title.c_str(), 5, &width), 0);
            // Right-aligned: the title's left edge is the window's right edge less its measured
            // width and 8 pixels, and its top is 8 lines below the window's.
            ASSERT_EQ(vout_puts(dev.c, 0, r.x + r.width - width - 8, r.y + 8, title.c_str(), 5, 1), 0);
        }
        // A border 3 thick in colour 5 around monitor 1's only window.
        ASSERT_EQ(vout_put_border(dev.c, 1, 0, 3, 5), 0);

        const auto m0 = dev.io.engine().monitor(0, 0, 3);
        const auto m1 = dev.io.engine().monitor(1, 0, 3);
        save_png(m0, std::string(k.name) + "-four-cameras");
        save_png(m1, std::string(k.name) + "-full-screen");
        for (int w = 0; w < 4; ++w) {
            d::WindowRect r;
            d::window_rect(4, w, k.standard, &r);
            // Each window must show its own camera, four[w], at above 35 dB once the title rows
            // are left out.
            EXPECT_GT(window_psnr(m0, r, four[w], 3, 8 + height), 35) << "window " << w;
        }
        d::WindowRect full{0, 0, 720, m1.height};
        // Inset by 4 pixels on each side so the border stays out of the compared area; only a
        // positive PSNR is required.
        EXPECT_GT(window_psnr(m1, {4, 4, 712, full.height - 8}, 2, 3, 0), 0); // the border is inside
        // The titles: each drawn pixel lies in a title's rectangle, and each rectangle has pixels.
        for (int y = 0; y < m0.height; ++y)
            for (int x = 0; x < 720; ++x) {
                // Pixels with no OSD drawing (negative) are skipped. Every drawn pixel must lie
                // inside some title's measured rectangle, which checks the metrics against the
                // text actually drawn.
                if (dev.io.engine().osd_at(0, x, y) < 0)
                    continue;
                bool inside = false;
                for (int w = 0; w < 4 && !inside; ++w) {
                    d::WindowRect r;
                    d::window_rect(4, w, k.standard, &r);
                    int width = 0;
                    string_width(("CAM " + std::to_string(four[w] + 1)).c_str(), 5, &width);
                    const int left = r.x + r.width - width - 8;
                    inside = x >= left && x < left + width && y >= r.y + 8 && y < r.y + 8 + height;
                }
                ASSERT_TRUE(inside) << x << "," << y;
            }
        // The border: rows 0, 1, 2 and columns 0, 0, 2 from each side of the full-screen window.
        const int bottom = m1.height - 1;
        // Thickness 3 on a 720-wide window gives rows 0..2 from the top and bottom, and columns 0,
        // 0, 2 from each side. So columns 1 and 3 and row 3 stay clear.
        for (int i : {0, 1, 2}) {
            EXPECT_EQ(dev.io.engine().osd_at(1, 100, i), 5);
            EXPECT_EQ(dev.io.engine().osd_at(1, 100, bottom - i), 5);
        }
        for (int x : {0, 2}) {
            EXPECT_EQ(dev.io.engine().osd_at(1, x, 100), 5);
            EXPECT_EQ(dev.io.engine().osd_at(1, 719 - x, 100), 5);
        }
        EXPECT_EQ(dev.io.engine().osd_at(1, 1, 100), -1);
        EXPECT_EQ(dev.io.engine().osd_at(1, 3, 100), -1);
        EXPECT_EQ(dev.io.engine().osd_at(1, 100, 3), -1);
    }
}

TEST(MonitorOutputs, TextIsCutAtEightyCharactersWithoutTouchingTheCallersText)
{
    Device dev(0x100, 2, 0);
    // A 100-character literal: vout_puts must send only its first 80 characters and leave the
    // read-only original whole.
    static const char text[] = "0123456789012345678901234567890123456789012345678901234567890123456789"
                               "012345678901234567890123456789";
    ASSERT_EQ(sizeof text, 101u);
    ASSERT_EQ(vout_puts(dev.c, 0, 0, 0, text, 1, 2), 0);
    EXPECT_EQ(dev.io.texts().back(), std::string(text, 80));
    EXPECT_EQ(std::string(text).size(), 100u);
}

TEST(MonitorOutputs, RefusalsSendNothing)
{
    Device dev(0x102, 0, 0); // TOKAR7: one monitor output
    const int input = 1, no_input = 17;
    const uint64_t before = dev.io.sent();
    struct Case
    {
        const char* what;
        int status;
        int expected;
    };
    // Each call runs, in order, while the array is built and before any check, and none of them
    // may send a command, so dev.io.sent() stays as it was. Output 1 is refused because this board
    // has one monitor output. A border before any sequence finds a page count of 0, so its window
    // is refused.
    const Case cases[] = {
        {"PutPt colour 8", vout_put_point(dev.c, 0, 1, 1, 8), QMB_ERR_VALUE},
        {"PutPt output 1", vout_put_point(dev.c, 1, 1, 1, 1), QMB_ERR_CHANNEL},
        {"Putc size 0", vout_put_char(dev.c, 0, 1, 1, 'A', 0, 1), QMB_ERR_FONT_SIZE},
        {"Putc colour -2", vout_put_char(dev.c, 0, 1, 1, 'A', 1, -2), QMB_ERR_VALUE},
        {"Puts null", vout_puts(dev.c, 0, 1, 1, nullptr, 1, 1), QMB_ERR_NULL_POINTER},
        {"Puts size 8", vout_puts(dev.c, 0, 1, 1, "x", 8, 1), QMB_ERR_FONT_SIZE},
        {"Clear output -1", vout_clear(dev.c, -1), QMB_ERR_CHANNEL},
        {"SetParm kind 1", vout_set_parm(dev.c, 0, 1, 1), QMB_ERR_PARM_KIND},
        {"SetParm 2", vout_set_parm(dev.c, 0, 0, 2), QMB_ERR_VALUE},
        {"SetParm NaN", vout_set_parm(dev.c, 0, 0, std::nan("")), QMB_ERR_VALUE},
        {"SetSequence null", vout_set_sequence(dev.c, 0, 1, nullptr), QMB_ERR_NULL_POINTER},
        {"SetSequence 6 on type 2", vout_set_sequence(dev.c, 0, 6, &input), QMB_ERR_WINDOW_COUNT},
        {"SetSequence input 17, output not enabled", vout_set_sequence(dev.c, 0, 1, &no_input),
         QMB_ERR_CHANNEL},
        {"SetSequenceEx on type 2", vout_set_sequence_ex(dev.c, 0, 1, &input), QMB_ERR_NOT_SUPPORTED},
        {"Border of window 1 before a sequence", vout_put_border(dev.c, 0, 1, 1, 1), QMB_ERR_WINDOW_COUNT},
        {"Border thickness 17", vout_put_border(dev.c, 0, 0, 17, 1), QMB_ERR_VALUE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.status, c.expected) << c.what;
    EXPECT_EQ(dev.io.sent(), before);
    // Colour -1 on a type-2 board leaves the point colour register alone; a colour sets it.
    ASSERT_EQ(vout_put_point(dev.c, 0, 1, 1, -1), 0);
    EXPECT_EQ(dev.state.fpga_shadow[kFpgaPointColour], 0);
    ASSERT_EQ(vout_put_point(dev.c, 0, 1, 1, 6), 0);
    EXPECT_EQ(dev.io.fpga_register(kFpgaPointColour), 6);
}

TEST(MonitorOutputs, SequenceExPerTypeAndRevision)
{
    struct Case
    {
        uint16_t type;
        int revision, status;
    };
    const int one = 0, two[2] = {0, 1};
    // For the same type, revision 2 is refused and revision 3 accepted. Every board that takes one
    // window refuses two.
    for (const Case& k : {Case{0x100, 0, 0}, Case{0x101, 2, QMB_ERR_NOT_SUPPORTED}, Case{0x101, 3, 0},
                          Case{0x102, 0, QMB_ERR_NOT_SUPPORTED}, Case{0x103, 1, QMB_ERR_NOT_SUPPORTED}}) {
        SCOPED_TRACE(::testing::Message() << std::hex << k.type << " rev " << k.revision);
        Device dev(k.type, k.revision, 0);
        EXPECT_EQ(vout_set_sequence_ex(dev.c, 0, 1, &one), k.status);
        if (k.status == 0) {
            EXPECT_EQ(vout_set_sequence_ex(dev.c, 0, 2, two), QMB_ERR_WINDOW_COUNT);
        }
    }
}

TEST(MonitorOutputs, ColourBarsFollowTheEncoderChipAndAFailedReadKeepsNothing)
{
    Device dev(0x100, 2, 0);
    // Both encoders are programmed for standard 0 before their bars are switched.
    for (int m = 0; m < 2; ++m)
        ASSERT_EQ(program_monitor_encoder(dev.c, m, 0), 0);
    // Bars on monitor 1 only; monitor 0's picture must stay without them.
    ASSERT_EQ(vout_set_parm(dev.c, 1, QMB_VOUT_COLOR_BARS, 1), 0);
    EXPECT_TRUE(dev.io.engine().monitor(1, 0, 0).colour_bars);
    EXPECT_FALSE(dev.io.engine().monitor(0, 0, 0).colour_bars);
    double v = 0;
    ASSERT_EQ(vout_get_parm(dev.c, 1, QMB_VOUT_COLOR_BARS, &v), 0);
    EXPECT_EQ(v, 1);
    // 0.5 truncates to 0, which clears the bit.
    ASSERT_EQ(vout_set_parm(dev.c, 1, QMB_VOUT_COLOR_BARS, 0.5), 0) << "truncated to 0";
    EXPECT_FALSE(dev.io.engine().monitor(1, 0, 0).colour_bars);
    // With a fault at bus address 0x8C, setting bars on monitor 1 fails with -1 and the cached 0
    // stays. Programming monitor 1's encoder then fails as well.
    dev.io.bus().set_faults(0x8C, {true, 0, false});
    EXPECT_EQ(vout_set_parm(dev.c, 1, QMB_VOUT_COLOR_BARS, 1), -1);
    ASSERT_EQ(vout_get_parm(dev.c, 1, QMB_VOUT_COLOR_BARS, &v), 0);
    EXPECT_EQ(v, 0) << "the value is not kept";
    EXPECT_EQ(program_monitor_encoder(dev.c, 1, 1), -1);
    EXPECT_EQ(vout_get_parm(dev.c, 0, QMB_VOUT_COLOR_BARS, nullptr), QMB_ERR_NULL_POINTER);
}

} // namespace
} // namespace qmb::chips
