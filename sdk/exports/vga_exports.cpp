// The PC display family (QMB_Vga_*), inside the call frame: a device's windows, snapshots and
// system buffers, and the overlays and sizes of the PC's display devices.
#define QMBAPI_BUILD
#include "qmb/QMBAPI.h"

#include "sdk/bringup/display_devices.h"
#include "sdk/exports/board_call.h"

using qmb::display::DeviceDisplay;
using qmb::sdk::exports::board_call;
using qmb::sdk::exports::BoardContext;

namespace {

// The frame, then the board's display path (bit 0 of the display block's flags in BoardInfo).
template <class Body> int vga_call(int device, Body&& body)
{
    // Each QMB_Vga_* window call goes through here: the display path bit and an existing per-board
    // display are both required, and missing either answers QMB_ERR_NOT_SUPPORTED before the body
    // sees any argument.
    return board_call(device, [&](BoardContext& board) {
        DeviceDisplay* display = board.state.pc_display.get();
        if ((board.record.info.display.flags & 1u) == 0 || display == nullptr)
            return int(QMB_ERR_NOT_SUPPORTED);
        return body(*display);
    });
}

// The frame and the display path, then a display device of the board's (below its display count).
template <class Body> int display_device_call(int device, int display, Body&& body)
{
    // Same support check as vga_call, then the display index must lie in [0, count); with a count
    // of 1, displays 1 and -1 both answer QMB_ERR_CHANNEL. The body gets the DisplayDevices
    // instance and the board log, not the board's own display.
    return board_call(device, [&](BoardContext& board) {
        if ((board.record.info.display.flags & 1u) == 0 || board.state.pc_display == nullptr)
            return int(QMB_ERR_NOT_SUPPORTED);
        if (display < 0 || display >= board.record.info.display.count)
            return int(QMB_ERR_CHANNEL);
        return body(qmb::bringup::DisplayDevices::instance(), board.log);
    });
}

} // namespace

extern "C" int QMB_Vga_Start(int device)
{
    return vga_call(device, [](DeviceDisplay& d) { return d.start(); });
}

extern "C" int QMB_Vga_Stop(int device)
{
    return vga_call(device, [](DeviceDisplay& d) { return d.stop(); });
}

extern "C" int QMB_Vga_Window(int device, int page, int surface, unsigned left, unsigned top, unsigned width,
                              unsigned height)
{
    return vga_call(device,
                    [&](DeviceDisplay& d) { return d.window(page, surface, left, top, width, height); });
}

extern "C" int QMB_Vga_WindowsLockEna(int device, int page, const int* enables)
{
    return vga_call(device, [&](DeviceDisplay& d) { return d.lock_enable(page, enables); });
}

// The fourth argument is taken and ignored; only page and window reach the display.
extern "C" int QMB_Vga_WindowsUnlock(int device, int page, int window, int)
{
    return vga_call(device, [&](DeviceDisplay& d) { return d.unlock(page, window); });
}

extern "C" int QMB_Vga_Capture(int device, int page, int window, void* out, unsigned* length)
{
    return vga_call(device, [&](DeviceDisplay& d) { return d.capture(page, window, out, length); });
}

extern "C" int QMB_Vga_SysAllocate(int device, int index, void** address, unsigned size, unsigned pitch,
                                   unsigned format)
{
    return vga_call(device,
                    [&](DeviceDisplay& d) { return d.sys_allocate(index, address, size, pitch, format); });
}

extern "C" int QMB_Vga_Windows(int device, int page, const int* surfaces, const unsigned short* left,
                               const unsigned short* top, const unsigned short* width,
                               const unsigned short* height)
{
    return vga_call(device,
                    [&](DeviceDisplay& d) { return d.windows(page, surfaces, left, top, width, height); });
}

// Checks run display index, then null value, then kind, so a null pointer with a bad display
// answers QMB_ERR_CHANNEL; the size comes from primary_size as whole pixels, e.g. 1024 x 768 gives
// 1024.0 for the width kind, and any nonzero status from it is returned with value untouched.
extern "C" int QMB_Vga_GetParm(int device, int display, int kind, double* value)
{
    return display_device_call(device, display, [&](qmb::bringup::DisplayDevices& devices, auto&) {
        if (!value)
            return int(QMB_ERR_NULL_POINTER);
        if (kind != QMB_VGA_PARM_WIDTH && kind != QMB_VGA_PARM_HEIGHT)
            return int(QMB_ERR_PARM_KIND);
        uint32_t width = 0, height = 0;
        if (const int status = devices.primary_size(display, &width, &height); status != 0)
            return status;
        *value = kind == QMB_VGA_PARM_WIDTH ? width : height;
        return 0;
    });
}

// The variadic tail is never read: after the frame's checks every kind answers QMB_ERR_PARM_KIND,
// so no display parameter can be set, while a bad display still answers QMB_ERR_CHANNEL first.
extern "C" int QMB_Vga_SetParm(int device, int display, int, ...)
{
    return display_device_call(device, display, [](auto&, auto&) { return int(QMB_ERR_PARM_KIND); });
}

// Width and height go straight to create_overlay with the board log; a 0 x 0 request releases the
// overlay, after which updates answer QMB_ERR_NULL_POINTER.
extern "C" int QMB_Vga_OvlCreate(int device, int display, unsigned width, unsigned height)
{
    return display_device_call(device, display, [&](qmb::bringup::DisplayDevices& devices, auto& log) {
        return devices.create_overlay(display, width, height, log);
    });
}

// The position is signed so an overlay may start left of the screen: x = -100 with width 400 is
// accepted, while x = -400 with width 400 answers QMB_ERR_VALUE.
extern "C" int QMB_Vga_OvlUpdate(int device, int display, int left, int top, unsigned width, unsigned height,
                                 unsigned colour_key)
{
    return display_device_call(device, display, [&](qmb::bringup::DisplayDevices& devices, auto& log) {
        return devices.update_overlay(display, left, top, width, height, colour_key, log);
    });
}
