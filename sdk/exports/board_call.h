// The call frame of every board export: the library's own state, the device number, the bring-up
// on demand and the restart check, then the export's body with what it works on.
#pragma once

#include "sdk/bringup/bring_up.h"
#include "sdk/core/board_lifecycle.h"
#include "sdk/core/device_table.h"
#include "sdk/library.h"

namespace qmb::sdk::exports {

// The bring-up hooks and QMB_Board_Init/Cleanup over the library's device table. Made at the
// first board call, after the library's attach has read the `config` keys the bring-up needs.
struct BoardRuntime
{
    bringup::BoardBringUp hooks;
    core::BoardLifecycle lifecycle;

    BoardRuntime(Library& library);
};

BoardRuntime& runtime();

// What an export's body works on: the slot's device record and what its bring-up holds.
struct BoardContext
{
    int device;
    core::DeviceRecord& record;
    bringup::SlotState& state;
    core::DebugLog& log;
};

// Runs `body(BoardContext&)` after the frame's checks; returns the first check's failure or the
// body's result.
template <class Body> int board_call(int device, Body&& body)
{
    Library& lib = library();
    if (const int gate = lib.entry.board_export_gate(); gate != 0)
        return gate;
    BoardRuntime& rt = runtime();
    if (const int status = rt.lifecycle.enter(device); status != 0)
        return status;
    BoardContext board{device, lib.table.slot(device), rt.hooks.state(device), lib.log};
    return body(board);
}

} // namespace qmb::sdk::exports
