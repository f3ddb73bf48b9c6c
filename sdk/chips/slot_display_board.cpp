/*
 * SlotDisplayBoard's I/O for the page sequence builder, plus board_shape, which fills the
 * BoardShape the builder reads. Register reads, writes and vout commands go through the slot's
 * mailbox and fail without one; encoder chip commands go to the bringup FIFO call. The command
 * block comes from slot memory, while the page sequence block and display frame table are DSP
 * addresses published in the shared block, translated into SDRAM.
 */
#include "sdk/chips/slot_display_board.h"

#include "qmb/QMBAPI.h"
#include "sdk/board/board_table.h"
#include "sdk/board/dsp_addresses.h"
#include "sdk/board/shared_layout.h"
#include "sdk/bringup/encoder_chips.h"
#include "sdk/display/device_display.h"

namespace qmb::chips {

namespace {

// Three 32-bit words, which the builder fills at indices 0..2 with parity, left single and total
// pages.
constexpr uint32_t kPageSequenceBlockBytes = 12;

} // namespace

int SlotDisplayBoard::read(int address, int reg, int length, uint8_t* data)
{
    // Without a mailbox this returns a bare -1, not a QMB error code.
    return state_.mailbox ? state_.mailbox->read(address, reg, length, data) : -1;
}

int SlotDisplayBoard::write(int address, int reg, int length, const uint8_t* data)
{
    return state_.mailbox ? state_.mailbox->write(address, reg, length, data) : -1;
}

int SlotDisplayBoard::vout(uint32_t command, const std::function<void(const board::WordBlock&)>& arguments,
                           board::Pause pause, uint32_t* result)
{
    // Unlike read and write, a missing mailbox is reported as a timeout.
    if (!state_.mailbox)
        return QMB_ERR_TIMEOUT;
    return state_.mailbox->exchange(board::layout::command::voutCommand, command, arguments,
                                    record_.command_timeout_ms, pause, result);
}

int SlotDisplayBoard::chip_command(int encoder, const uint16_t* words, int count)
{
    return bringup::at204x_rx_fifo(device_, record_, state_, encoder, words, count, log_);
}

board::WordBlock SlotDisplayBoard::command_block()
{
    return state_.memory.command;
}

board::WordBlock SlotDisplayBoard::page_sequence_block()
{
    // The DSP publishes the block's address; it is used only when the whole block lies in SDRAM.
    const uint32_t address = state_.memory.shared.load(board::layout::shared::kPageSequenceBlock);
    uint8_t* block = board::translate_dsp_address(state_.sdram, address, kPageSequenceBlockBytes, log_);
    // An invalid WordBlock tells the builder to skip storing the page sequence words.
    return block ? board::WordBlock(block, kPageSequenceBlockBytes) : board::WordBlock();
}

board::WordBlock SlotDisplayBoard::display_frame_table()
{
    const uint32_t address = state_.memory.shared.load(board::layout::shared::kDisplayBlock);
    uint8_t* table = board::translate_dsp_address(state_.sdram, address, display::kFrameTableBytes, log_);
    return table ? board::WordBlock(table, display::kFrameTableBytes) : board::WordBlock();
}

BoardShape board_shape(int device, const core::DeviceRecord& bd, const bringup::SlotState& state)
{
    const board::BoardTableRow* row = board::board_row(bd.type);
    BoardShape b;
    b.slot = device;
    b.type = bd.type;
    b.revision = bd.board_revision;
    // Outputs are numbered by the board type's counts, whatever the description's overrides say.
    b.encoders = row ? row->encoders : bd.info.encoders.count;
    b.monitors = bd.info.monitorOut.count;
    // Monitor outputs count toward numbering only when bit 0 of the row's monitor flags is set;
    // with four encoders and two such outputs the display is output 6.
    b.row_monitors = row ? ((row->monitor_flags & 1) ? row->monitor_out : 0) : b.monitors;
    b.display_output = (bd.info.display.flags & 1) != 0;
    b.display_count = row ? ((row->monitor_flags & 1) ? row->monitor_out : 0) + row->encoders +
                                ((row->display_flags & 1) ? 1 : 0)
                          : 0;
    b.video_inputs = bd.info.videoIn.count;
    b.type_video_inputs = row ? row->video_in : bd.info.videoIn.count;
    b.decoder = bd.info.decoders.count > 0;
    b.audio_only = (bd.info.encoders.flags[0] & QMB_ENCODER_FLAG_AUDIO_ONLY_BOARD) != 0;
    // 0 for NTSC, 1 for any other standard.
    b.standard = bd.board_parms[QMB_BOARD_PARM_VIDEO_STANDARD] == QMB_STANDARD_NTSC ? 0 : 1;
    for (int e = 0; e < 4; ++e)
        b.encoder_channels[e] = state.encoder_channels[size_t(e)];
    return b;
}

} // namespace qmb::chips
