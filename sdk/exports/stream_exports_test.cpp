// The decoder, Play and PC display families through the shared library: the call frame refuses before any
// board is touched (the test's Windows directory names no board), and the arguments the exports
// check themselves before the frame.
#include "qmb/QMBAPI.h"

#include <gtest/gtest.h>

namespace {

// One refusal to check: a label for the failure message, the call as a plain function pointer, and
// the status it must return.
struct Case
{
    const char* what;
    int (*call)();
    int expected;
};

// Out-arguments live at namespace scope because a lambda converted to a function pointer cannot
// capture; the calls are expected to refuse, so their contents are never checked.
unsigned g_state = 0;
int g_filled = 0, g_count = 0, g_channels[32] = {};
double g_value = 0;

// Devices 9, -1 and -5 and the unregistered device 1 all answer QMB_ERR_DEVICE_NUMBER. Play_Open
// with a null path on device 1 answers QMB_ERR_NULL_POINTER instead, so that export checks its
// path before the device; given a path, device 9 reaches the device check.
const Case kCases[] = {
    {"Check device 9", [] { return QMB_Decoder_Check(9, &g_state, &g_filled, 100); }, QMB_ERR_DEVICE_NUMBER},
    {"Copy device -1", [] { return QMB_Decoder_Copy(-1, 0, 4, "abcd"); }, QMB_ERR_DEVICE_NUMBER},
    {"Start unregistered", [] { return QMB_Decoder_Start(1, 0); }, QMB_ERR_DEVICE_NUMBER},
    {"Stop device 9", [] { return QMB_Decoder_Stop(9, 0); }, QMB_ERR_DEVICE_NUMBER},
    {"Flush device 9", [] { return QMB_Decoder_Flush(9, 0); }, QMB_ERR_DEVICE_NUMBER},
    {"Mode device 9", [] { return QMB_Decoder_Mode(9, 0, 256); }, QMB_ERR_DEVICE_NUMBER},
    {"GetParm device 9", [] { return QMB_Decoder_GetParm(9, 0, 0, 0, &g_value); }, QMB_ERR_DEVICE_NUMBER},
    {"SetParm device 9", [] { return QMB_Decoder_SetParm(9, 0, 0, 0, 4); }, QMB_ERR_DEVICE_NUMBER},
    {"Play_Open null path", [] { return QMB_Play_Open(1, 0, nullptr); }, QMB_ERR_NULL_POINTER},
    {"Play_Open device 9", [] { return QMB_Play_Open(9, 0, "x"); }, QMB_ERR_DEVICE_NUMBER},
    {"Play_Close device 9", [] { return QMB_Play_Close(9, 0); }, QMB_ERR_DEVICE_NUMBER},
    {"Play_GetChannels device 9", [] { return QMB_Play_GetChannels(9, 0, &g_count, g_channels, nullptr); },
     QMB_ERR_DEVICE_NUMBER},
    {"Play_SetSequence device -5", [] { return QMB_Play_SetSequence(-5, 0, 1, g_channels); },
     QMB_ERR_DEVICE_NUMBER},
    {"Play_Start device 9", [] { return QMB_Play_Start(9, 0); }, QMB_ERR_DEVICE_NUMBER},
    {"Play_Stop device 9", [] { return QMB_Play_Stop(9, 0); }, QMB_ERR_DEVICE_NUMBER},
    {"Play_Mode device 9", [] { return QMB_Play_Mode(9, 0, QMB_PLAY_NORMAL); }, QMB_ERR_DEVICE_NUMBER},
    {"Vga_Start device 9", [] { return QMB_Vga_Start(9); }, QMB_ERR_DEVICE_NUMBER},
    {"Vga_Stop unregistered", [] { return QMB_Vga_Stop(1); }, QMB_ERR_DEVICE_NUMBER},
    {"Vga_Window device 9", [] { return QMB_Vga_Window(9, 0, 0, 0, 0, 8, 8); }, QMB_ERR_DEVICE_NUMBER},
    {"Vga_WindowsLockEna device 9", [] { return QMB_Vga_WindowsLockEna(9, 0, g_channels); },
     QMB_ERR_DEVICE_NUMBER},
    {"Vga_WindowsUnlock device 9", [] { return QMB_Vga_WindowsUnlock(9, 0, 0, 0); }, QMB_ERR_DEVICE_NUMBER},
    {"Vga_Capture device 9", [] { return QMB_Vga_Capture(9, 0, 0, nullptr, nullptr); },
     QMB_ERR_DEVICE_NUMBER},
    {"Vga_SysAllocate device 9", [] { return QMB_Vga_SysAllocate(9, 0, nullptr, 0, 0, 0); },
     QMB_ERR_DEVICE_NUMBER},
};

// Every case runs in one test; EXPECT_EQ keeps going after a mismatch, so each failing export is
// reported by its label.
TEST(DecoderPlayAndVgaExports, RefuseBeforeTouchingABoard)
{
    for (const Case& c : kCases)
        EXPECT_EQ(c.call(), c.expected) << c.what;
}

} // namespace
