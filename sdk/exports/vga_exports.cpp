// The PC display family (QMB_Vga_*) on system buffers, inside the call frame.
#define QMBAPI_BUILD
#include "sdk/QMBAPI.h"

#include "sdk/exports/board_call.h"

using qmb::display::DeviceDisplay;
using qmb::sdk::exports::board_call;
using qmb::sdk::exports::BoardContext;

namespace {

// The frame, then the board's display path (bit 0 of the display block's flags in BoardInfo).
template <class Body> int vga_call(int device, Body&& body)
{
    return board_call(device, [&](BoardContext& board) {
        DeviceDisplay* display = board.state.pc_display.get();
        if ((board.record.info.display.flags & 1u) == 0 || display == nullptr)
            return int(QMB_ERR_NOT_SUPPORTED);
        return body(*display);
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
