// QMB_Board_Init, QMB_Board_Cleanup and the call frame of every board export, over the table of
// device slots. What they start (bring-up, teardown, the board mutex, the command semaphore) is
// handed in as BoardHooks, so that the order and the status rules are tested without a board.
#pragma once

#include "sdk/core/device_table.h"
#include "sdk/core/log.h"

namespace qmb::core {

class BoardHooks
{
public:
    virtual ~BoardHooks() = default;
    // The named board mutex: 0 when taken, -1 when another holder has it or it cannot be made.
    virtual int take_board_mutex(int slot) = 0;
    virtual void release_board_mutex(int slot) = 0;
    virtual int create_command_semaphore(int slot) = 0; // 0 or -1
    virtual void destroy_command_semaphore(int slot) = 0;
    // The bring-up: 0, -1 (already written as an error line) or a status that passes through.
    virtual int bring_up(int slot) = 0;
    // Releases whatever the bring-up made, whatever it got to; releasing twice releases nothing.
    virtual void teardown(int slot) = 0;
    virtual void release_user_buffer(int slot) = 0;
    // The DSP went through a power transition since it was opened.
    virtual bool restart_required(int slot) = 0;
    // The calling thread runs inside the slot: on its event thread (its callbacks run there), or in
    // the packet function of a QMB_Encoder_Proc of the slot, which holds a packet of its ring.
    virtual bool in_callback(int slot) = 0;
};

class BoardLifecycle
{
public:
    BoardLifecycle(DeviceTable& table, DebugLog& log, BoardHooks& hooks, int warning_as_error = 0)
        : table_(table), log_(log), hooks_(hooks), warning_as_error_(warning_as_error)
    {
    }

    int init(int device, int flag);
    int cleanup(int device, int flag);
    // The frame of every export that takes a device number: the number, the bring-up on demand,
    // the restart check. 0 when the export may go on with its own checks, else its result.
    int enter(int device);

    DeviceTable& table() { return table_; }

private:
    int resolve_position(int device, int slot);

    DeviceTable& table_;
    DebugLog& log_;
    BoardHooks& hooks_;
    int warning_as_error_;
};

} // namespace qmb::core
