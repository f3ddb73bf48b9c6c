// The display code's view of a device that is up: its board's shape from the device record and
// the board table, and a DisplayBoard over the slot's mailbox, encoder chip channel and blocks.
#pragma once

#include "sdk/bringup/bring_up.h"
#include "sdk/chips/display_board.h"
#include "sdk/core/device_table.h"

namespace qmb::chips {

class SlotDisplayBoard : public DisplayBoard
{
public:
    SlotDisplayBoard(int device, core::DeviceRecord& record, bringup::SlotState& state, core::DebugLog& log)
        : device_(device), record_(record), state_(state), log_(log)
    {
    }
    int read(int address, int reg, int length, uint8_t* data) override;
    int write(int address, int reg, int length, const uint8_t* data) override;
    int vout(uint32_t command, const std::function<void(const board::WordBlock&)>& arguments,
             board::Pause pause, uint32_t* result) override;
    int chip_command(int encoder, const uint16_t* words, int count) override;
    board::WordBlock command_block() override;
    board::WordBlock page_sequence_block() override;
    board::WordBlock display_frame_table() override;

private:
    int device_;
    core::DeviceRecord& record_;
    bringup::SlotState& state_;
    core::DebugLog& log_;
};

BoardShape board_shape(int device, const core::DeviceRecord& record, const bringup::SlotState& state);

} // namespace qmb::chips
