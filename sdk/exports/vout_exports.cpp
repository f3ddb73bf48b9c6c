// The monitor output exports: drawing, text metrics, colour bars, page sequences and borders.
#define QMBAPI_BUILD
#include "qmb/QMBAPI.h"

#include "sdk/chips/monitor_outputs.h"
#include "sdk/exports/display_slot.h"

using qmb::chips::DisplayContext;
using qmb::sdk::exports::display_call;

// The metrics need no board: clients place text before any board is up.
extern "C" int QMB_Vout_GetStringHeight(int, int, int size, int* height)
{
    // Only size and the height pointer are used; both leading arguments are ignored and all
    // checking is left to string_height.
    return qmb::chips::string_height(size, height);
}

// The leading device argument is ignored; text, size and width reach string_width unchanged.
extern "C" int QMB_Vout_GetStringWidth(int, const char* text, int size, int* width)
{
    return qmb::chips::string_width(text, size, width);
}

// Each drawing export from here on hands its arguments unchanged to the matching qmb::chips
// function through display_call, which supplies the DisplayContext for device; no range check is
// made in this file.
extern "C" int QMB_Vout_Clear(int device, int output)
{
    return display_call(device, [&](DisplayContext& c) { return qmb::chips::vout_clear(c, output); });
}

// x and y are forwarded without clipping here; vout_put_point decides what lies on the output.
extern "C" int QMB_Vout_PutPt(int device, int output, int x, int y, int colour)
{
    return display_call(
        device, [&](DisplayContext& c) { return qmb::chips::vout_put_point(c, output, x, y, colour); });
}

extern "C" int QMB_Vout_Putc(int device, int output, int x, int y, int character, int size, int colour)
{
    return display_call(device, [&](DisplayContext& c) {
        return qmb::chips::vout_put_char(c, output, x, y, character, size, colour);
    });
}

extern "C" int QMB_Vout_PutLine(int device, int output, int x1, int y1, int x2, int y2, int colour)
{
    return display_call(device, [&](DisplayContext& c) {
        return qmb::chips::vout_put_line(c, output, x1, y1, x2, y2, colour);
    });
}

extern "C" int QMB_Vout_Puts(int device, int output, int x, int y, const char* text, int size, int colour)
{
    return display_call(device, [&](DisplayContext& c) {
        return qmb::chips::vout_puts(c, output, x, y, text, size, colour);
    });
}

// The double value is passed on without truncation or range check; vout_set_parm decides what it
// accepts.
extern "C" int QMB_Vout_SetParm(int device, int output, int kind, double value)
{
    return display_call(device,
                        [&](DisplayContext& c) { return qmb::chips::vout_set_parm(c, output, kind, value); });
}

extern "C" int QMB_Vout_GetParm(int device, int output, int kind, double* value)
{
    return display_call(device,
                        [&](DisplayContext& c) { return qmb::chips::vout_get_parm(c, output, kind, value); });
}

// This and QMB_Vout_SetSequenceEx take the same arguments and differ only in the chips function
// they reach, vout_set_sequence or vout_set_sequence_ex.
extern "C" int QMB_Vout_SetSequence(int device, int output, int count, const int* inputs)
{
    return display_call(
        device, [&](DisplayContext& c) { return qmb::chips::vout_set_sequence(c, output, count, inputs); });
}

extern "C" int QMB_Vout_SetSequenceEx(int device, int output, int count, const int* inputs)
{
    return display_call(device, [&](DisplayContext& c) {
        return qmb::chips::vout_set_sequence_ex(c, output, count, inputs);
    });
}

// window, thickness and colour reach vout_put_border as given.
extern "C" int QMB_Vout_PutBorder(int device, int output, int window, int thickness, int colour)
{
    return display_call(device, [&](DisplayContext& c) {
        return qmb::chips::vout_put_border(c, output, window, thickness, colour);
    });
}
