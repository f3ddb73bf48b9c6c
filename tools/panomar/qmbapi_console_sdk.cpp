// The console's SDK calls bound to QMBAPI's exports.
#include "qmb/QMBAPI.h"
#include "tools/panomar/console_sdk.h"

namespace tools::console {
namespace {

// Every call below addresses board slot 0.
constexpr int location_slot = 0;
// Passed as the channel to the state and relay calls, so one call covers the whole bit set.
constexpr int all_channels = -1;

// Zero is passed as the display device, overlay page and window surface.
constexpr int display_device = 0;
constexpr int overlay_page = 0;
constexpr int window_surface = 0;

using GetStateFunction = int(int device, int channel, int* state);

// Each ConsoleSdk method forwards to one QMBAPI export and returns that export's status unchanged;
// results come back through the reference parameters.
class QmbapiConsoleSdk : public ConsoleSdk
{
public:
    // The board source is created once and owned here, so the reference boards() returns lives as
    // long as this object.
    QmbapiConsoleSdk() : boards_(qmbapi_board_source()) {}

    BoardSource& boards() override { return *boards_; }
    int board_init(PciLocation location) override { return QMB_Board_Init(location, 0); }
    int board_info(BoardInfo& info) override
    {
        // Passes the struct's size so the export knows how much of `info` it may fill.
        return QMB_Board_GetInfo(location_slot, &info, static_cast<unsigned>(sizeof info));
    }
    int board_cleanup() override { return QMB_Board_Cleanup(location_slot, 0); }
    int temperature(double& celsius) override
    {
        return QMB_Board_GetParm(location_slot, QMB_BOARD_PARM_TEMPERATURE, &celsius);
    }
    int alarm_inputs(uint32_t& bits) override { return state(QMB_Din_GetState, bits); }
    int set_relays(uint32_t mask) override
    {
        return QMB_Dout_SetState(location_slot, all_channels, static_cast<int>(mask));
    }
    int video_present(uint32_t& bits) override { return state(QMB_Vin_GetState, bits); }
    int pll_rate(int input, double& value) override
    {
        return QMB_Vin_GetParm(location_slot, input, QMB_VIN_PARM_PLL_RATE, &value);
    }
    int set_pll_rate(int input, double value) override
    {
        return QMB_Vin_SetParm(location_slot, input, QMB_VIN_PARM_PLL_RATE, value);
    }
    int vga_set_sequence(int inputs) override
    {
        // Identity table: the sequence's nth entry uses window n, for up to 16 entries.
        static constexpr int windows[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
        return QMB_Vga_SetSequence(location_slot, inputs, windows, nullptr);
    }
    int overlay_create(unsigned width, unsigned height) override
    {
        return QMB_Vga_OvlCreate(location_slot, display_device, width, height);
    }
    int set_frame_callback(QMB_CALLBACK_EX function) override
    {
        return QMB_SetCallbackEx(location_slot, QMB_CBEX_VGA_FRAME, function, nullptr);
    }
    int vga_window(unsigned x, unsigned y, unsigned width, unsigned height) override
    {
        return QMB_Vga_Window(location_slot, overlay_page, window_surface, x, y, width, height);
    }
    int overlay_update(int x, int y, unsigned width, unsigned height, unsigned key) override
    {
        return QMB_Vga_OvlUpdate(location_slot, display_device, x, y, width, height, key);
    }
    int vga_start() override { return QMB_Vga_Start(location_slot); }
    int vga_stop() override { return QMB_Vga_Stop(location_slot); }

private:
    // Shared by alarm_inputs and video_present: the export fills an int, which is copied bit for
    // bit into `bits`. `bits` is written even when the status reports a failure; it is then 0
    // unless the export wrote it.
    static int state(GetStateFunction* get, uint32_t& bits)
    {
        int value = 0;
        const int status = get(location_slot, all_channels, &value);
        bits = static_cast<uint32_t>(value);
        return status;
    }

    std::unique_ptr<BoardSource> boards_;
};

} // namespace

// The caller owns the returned SDK and the board source inside it.
std::unique_ptr<ConsoleSdk> qmbapi_console_sdk()
{
    return std::make_unique<QmbapiConsoleSdk>();
}

} // namespace tools::console
