// QMB_Board_Init, QMB_Board_Cleanup and the board parameters.
#define QMBAPI_BUILD
#include "qmb/QMBAPI.h"

#include "sdk/board/debug_dump.h"
#include "sdk/core/board_parms.h"
#include "sdk/exports/board_call.h"
#include "sdk/exports/board_temperature.h"

using qmb::sdk::exports::board_call;
using qmb::sdk::exports::BoardContext;

extern "C" int QMB_Board_Init(int device, int flag)
{
    // Init and Cleanup check the gate themselves and go straight to the lifecycle, so they skip
    // the lifecycle.enter step that board_call runs.
    if (const int gate = qmb::sdk::library().entry.board_export_gate(); gate != 0)
        return gate;
    return qmb::sdk::exports::runtime().lifecycle.init(device, flag);
}

extern "C" int QMB_Board_Cleanup(int device, int flag)
{
    if (const int gate = qmb::sdk::library().entry.board_export_gate(); gate != 0)
        return gate;
    return qmb::sdk::exports::runtime().lifecycle.cleanup(device, flag);
}

extern "C" int QMB_Board_GetParm(int device, int kind, double* value)
{
    // Checked first, so a null value is refused even for kinds that need no device.
    if (value == nullptr)
        return QMB_ERR_NULL_POINTER;
    // Kinds answered without a device return here, before any device number is checked.
    if (qmb::core::board_parm_without_device(kind, value) == 0)
        return QMB_OK;
    return board_call(device, [&](BoardContext& board) {
        const int status = qmb::core::get_board_parm(board.record, kind, value);
        // Any status other than kBoardParmOnBoard is the final answer; only that status sends the
        // read to the board.
        if (status != qmb::core::kBoardParmOnBoard)
            return status;
        // Temperature is read from the board. Every other on-board kind dumps the debug print from
        // the slot's SDRAM window.
        if (kind == QMB_BOARD_PARM_TEMPERATURE)
            return qmb::sdk::exports::read_board_temperature(board, value);
        const qmb::board::SdramWindow sdram{board.state.sdram.process, board.state.sdram.length,
                                            board.state.sdram.physical};
        return qmb::board::dump_debug_print(sdram, qmb::board::kDebugPrintFile, board.log);
    });
}

extern "C" int QMB_Board_SetParm(int device, int kind, double value)
{
    return board_call(device, [&](BoardContext& board) {
        const int status = qmb::core::set_board_parm(board.record, kind, value, board.log);
        // Every kind that set_board_parm leaves for the board goes to the temperature alarm.
        if (status != qmb::core::kBoardParmOnBoard)
            return status;
        return qmb::sdk::exports::set_board_temperature_alarm(board, value);
    });
}
