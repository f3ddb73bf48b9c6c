// QMB_SetCallback and QMB_SetCallbackEx: the client's functions for the device's events, called
// on the device's streamer thread.
#define QMBAPI_BUILD
#include "qmb/QMBAPI.h"

#include "sdk/exports/board_call.h"

using qmb::sdk::exports::board_call;
using qmb::sdk::exports::BoardContext;

extern "C" int QMB_SetCallback(int device, int kind, QMB_CALLBACK function, void* user)
{
    return board_call(
        device, [&](BoardContext& board) -> int { return board.state.callbacks.set(kind, function, user); });
}

extern "C" int QMB_SetCallbackEx(int device, int kind, QMB_CALLBACK_EX function, void* user)
{
    return board_call(device, [&](BoardContext& board) -> int {
        return board.state.callbacks.set_ex(kind, function, user);
    });
}
