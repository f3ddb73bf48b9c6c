// The console's SDK calls bound to QMBAPI's exports: those QMBAPI.h declares are linked, the others
// are found by name at run time (tools/common/qmbapi_entries.h) until the SDK has them.
#include "tools/common/qmbapi_entries.h"
#include "tools/console/console_sdk.h"

namespace tools::console {
namespace {

// Every call after board_init addresses the board by this slot, not by its location.
constexpr int location_slot = 0;
// Passed as the channel to the state entries, so all channels are read or written as one bit word.
constexpr int all_channels = -1;
constexpr int pll_rate_parm = 5; // QMB_VIN_PARM_PLL_RATE

using BoardGetInfoFunction = int(int device, BoardInfo* info, unsigned size);
using GetStateFunction = int(int device, int channel, unsigned* state);
using SetStateFunction = int(int device, int channel, unsigned state);
using VinGetParmFunction = int(int device, int input, int kind, double* value);
using VinSetParmFunction = int(int device, int input, int kind, double value);

class QmbapiConsoleSdk : public ConsoleSdk
{
public:
    // The board source is made once and owned here, so boards() returns a reference that lives as
    // long as this object.
    QmbapiConsoleSdk() : boards_(qmbapi_board_source()) {}

    BoardSource& boards() override { return *boards_; }
    int board_init(uint32_t location) override { return QMB_Board_Init(static_cast<int>(location), 0); }
    int board_info(BoardInfo& info) override
    {
        // When the export is absent, info is left untouched. The record's size is passed along
        // with it.
        return get_info_ ? get_info_(location_slot, &info, static_cast<unsigned>(sizeof info))
                         : QMB_ERR_NOT_SUPPORTED;
    }
    int board_cleanup() override { return QMB_Board_Cleanup(location_slot, 0); }
    int temperature(double& celsius) override
    {
        // A linked export: it is called without a presence check, unlike the entries looked up by
        // name.
        return QMB_Board_GetParm(location_slot, QMB_BOARD_PARM_TEMPERATURE, &celsius);
    }
    int alarm_inputs(uint32_t& bits) override { return state(din_get_, bits); }
    int set_relays(uint32_t mask) override
    {
        return dout_set_ ? dout_set_(location_slot, all_channels, mask) : QMB_ERR_NOT_SUPPORTED;
    }
    int video_present(uint32_t& bits) override { return state(vin_get_, bits); }
    int pll_rate(int input, double& value) override
    {
        return vin_get_parm_ ? vin_get_parm_(location_slot, input, pll_rate_parm, &value)
                             : QMB_ERR_NOT_SUPPORTED;
    }
    int set_pll_rate(int input, double value) override
    {
        return vin_set_parm_ ? vin_set_parm_(location_slot, input, pll_rate_parm, value)
                             : QMB_ERR_NOT_SUPPORTED;
    }

private:
    // Shared by alarm_inputs and video_present. It writes bits even on failure, so when the entry
    // is missing the caller gets 0 with QMB_ERR_NOT_SUPPORTED.
    static int state(GetStateFunction* get, uint32_t& bits)
    {
        unsigned value = 0;
        int status = get ? get(location_slot, all_channels, &value) : QMB_ERR_NOT_SUPPORTED;
        bits = value;
        return status;
    }

    std::unique_ptr<BoardSource> boards_;
    // Looked up at construction in declaration order. A null pointer makes its method return
    // QMB_ERR_NOT_SUPPORTED instead of calling.
    BoardGetInfoFunction* get_info_ = qmbapi_entry<BoardGetInfoFunction>("QMB_Board_GetInfo");
    GetStateFunction* din_get_ = qmbapi_entry<GetStateFunction>("QMB_Din_GetState");
    SetStateFunction* dout_set_ = qmbapi_entry<SetStateFunction>("QMB_Dout_SetState");
    GetStateFunction* vin_get_ = qmbapi_entry<GetStateFunction>("QMB_Vin_GetState");
    VinGetParmFunction* vin_get_parm_ = qmbapi_entry<VinGetParmFunction>("QMB_Vin_GetParm");
    VinSetParmFunction* vin_set_parm_ = qmbapi_entry<VinSetParmFunction>("QMB_Vin_SetParm");
};

} // namespace

std::unique_ptr<ConsoleSdk> qmbapi_console_sdk()
{
    // The only way to get this class: callers see just the ConsoleSdk interface.
    return std::make_unique<QmbapiConsoleSdk>();
}

} // namespace tools::console
