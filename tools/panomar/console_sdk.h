// The board SDK calls the console makes. The board page works on the SDK's location slot
// (device 0) only; the scan asks for descriptions by location word through `boards()`. Behind an
// interface so that the console's pages run against a stand-in in tests.
#pragma once

#include <cstdint>
#include <memory>

#include "qmb/QMBAPI.h"
#include "tools/common/board_source.h"

namespace tools::console {

class ConsoleSdk
{
public:
    virtual ~ConsoleSdk() = default;

    // Board descriptions and windows by location word (scan registration, serial ports).
    virtual BoardSource& boards() = 0;

    virtual int board_init(PciLocation location) = 0;      // QMB_Board_Init (location, 0)
    virtual int board_info(BoardInfo& info) = 0;           // QMB_Board_GetInfo (0, info, 9216)
    virtual int board_cleanup() = 0;                       // QMB_Board_Cleanup (0, 0)
    virtual int temperature(double& celsius) = 0;          // QMB_Board_GetParm (0, 1)
    virtual int alarm_inputs(uint32_t& bits) = 0;          // QMB_Din_GetState (0, -1)
    virtual int set_relays(uint32_t mask) = 0;             // QMB_Dout_SetState (0, -1, mask)
    virtual int video_present(uint32_t& bits) = 0;         // QMB_Vin_GetState (0, -1)
    virtual int pll_rate(int input, double& value) = 0;    // QMB_Vin_GetParm (0, input, 5)
    virtual int set_pll_rate(int input, double value) = 0; // QMB_Vin_SetParm (0, input, 5, value)

    // Live video on the PC display: display device 0, its overlay 0 and page 0 of the display
    // output, window 0 on surface 0.
    virtual int vga_set_sequence(int inputs) = 0; // QMB_Vga_SetSequence (0, inputs, 0..15, none)
    virtual int overlay_create(unsigned width, unsigned height) = 0; // QMB_Vga_OvlCreate (0, 0, ...)
    virtual int set_frame_callback(QMB_CALLBACK_EX function) = 0;    // QMB_SetCallbackEx (0, 3, f, 0)
    virtual int vga_window(unsigned x, unsigned y, unsigned width, unsigned height) = 0; // QMB_Vga_Window
    virtual int overlay_update(int x, int y, unsigned width, unsigned height, unsigned key) = 0;
    virtual int vga_start() = 0; // QMB_Vga_Start (0)
    virtual int vga_stop() = 0;  // QMB_Vga_Stop (0)
};

// The exports of the process's QMBAPI (qmbapi_console_sdk.cpp).
std::unique_ptr<ConsoleSdk> qmbapi_console_sdk();

} // namespace tools::console
