// The video inputs as clients reach them: picture parameters, signal state and mask rectangles.
#define QMBAPI_BUILD
#include "qmb/QMBAPI.h"

#include <cmath>
#include <cstdint>

#include "sdk/board/board_clock.h"
#include "sdk/board/fpga_registers.h"
#include "sdk/board/shared_layout.h"
#include "sdk/bringup/video_inputs.h"
#include "sdk/exports/board_call.h"

using qmb::sdk::exports::board_call;
using qmb::sdk::exports::BoardContext;
namespace lay = qmb::board::layout;

namespace {

// Input 2, for example, has left at 0x18, right at 0x19, top at 0x1A and bottom at 0x1B, written
// in that order by QMB_Vin_SetMask.
constexpr int kMaskRegisters = 0x10; // left, right, top, bottom of input n at 0x10 + 4n
// Bounds the mask's right edge for both standards; the bottom limit, 480 or 576, is picked inside
// QMB_Vin_SetMask.
constexpr int64_t kFrameWidth = 720;

// Clamps the recorded count into 0..kVideoInputs, so a negative count refuses every input and a
// count above kVideoInputs is cut down to it.
int input_count(const BoardContext& board)
{
    const int count = board.record.info.videoIn.count;
    return count < 0 ? 0 : (count > qmb::bringup::kVideoInputs ? qmb::bringup::kVideoInputs : count);
}

bool input_exists(const BoardContext& board, int input)
{
    return input >= 0 && input < input_count(board);
}

// Bit n of the mask from vin_signal_mask gives input n's state; input -1 asks for the whole mask
// and is handled before input_exists, which would refuse it.
int vin_state(BoardContext& board, int input, int* state)
{
    const uint32_t no_signal = board.state.memory.shared.load(lay::shared::kVinStatus);
    const uint32_t present = qmb::bringup::vin_signal_mask(no_signal, input_count(board));
    if (input == -1) {
        *state = static_cast<int>(present);
        return QMB_OK;
    }
    if (!input_exists(board, input))
        return QMB_ERR_CHANNEL;
    *state = (present >> input) & 1;
    return QMB_OK;
}

} // namespace

// Answers from the value cached in board.state.vin by QMB_Vin_SetParm, not from the board; the
// checks run input, pointer, kind, so a bad input is reported before a null pointer.
extern "C" int QMB_Vin_GetParm(int device, int input, int kind, double* value)
{
    return board_call(device, [&](BoardContext& board) -> int {
        if (!input_exists(board, input))
            return QMB_ERR_CHANNEL;
        if (value == nullptr)
            return QMB_ERR_NULL_POINTER;
        if (kind < 0 || kind >= qmb::bringup::kVinParmKinds)
            return QMB_ERR_PARM_KIND;
        *value = board.state.vin[input][kind];
        return QMB_OK;
    });
}

extern "C" int QMB_Vin_SetParm(int device, int input, int kind, double value)
{
    return board_call(device, [&](BoardContext& board) -> int {
        if (!input_exists(board, input))
            return QMB_ERR_CHANNEL;
        if (kind < 0 || kind >= qmb::bringup::kVinParmKinds)
            return QMB_ERR_PARM_KIND;
        // Compared as doubles, so NaN and values beyond an int are refused before any conversion.
        const double whole = std::trunc(value);
        if (!(whole >= 0.0 && whole <= qmb::bringup::vin_parm_max(kind)))
            return QMB_ERR_VALUE;
        // The board gets the value truncated toward zero, for example 12.7 as 12; a mailbox
        // failure is logged with the parameter's name and returns -1 with the cache unchanged.
        if (qmb::bringup::write_vin_parm(*board.state.mailbox, input, kind, static_cast<int>(whole)) != 0) {
            board.log.line(qmb::core::kLevelError, "Error: QMB_Vin_SetParm - %s\n",
                           qmb::bringup::vin_parm_name(kind));
            return -1;
        }
        // The cache keeps the untruncated value, so a later QMB_Vin_GetParm returns 12.7 while the
        // board holds 12.
        board.state.vin[input][kind] = value;
        return QMB_OK;
    });
}

extern "C" int QMB_Vin_GetState(int device, int input, int* state)
{
    return board_call(device, [&](BoardContext& board) -> int {
        if (state == nullptr)
            return QMB_ERR_NULL_POINTER;
        return vin_state(board, input, state);
    });
}

// The third argument is ignored, and size may exceed sizeof(StateTime) while only StateTime's
// fields are written; when vin_state fails the record is left untouched.
extern "C" int QMB_Vin_GetStateEx(int device, int input, int, StateTime* record, unsigned int size)
{
    return board_call(device, [&](BoardContext& board) -> int {
        if (record == nullptr)
            return QMB_ERR_NULL_POINTER;
        if (size < sizeof(StateTime))
            return QMB_ERR_STRUCT_SIZE;
        int state = 0;
        if (const int st = vin_state(board, input, &state); st != QMB_OK)
            return st;
        const qmb::board::WordBlock& sm = board.state.memory.shared;
        record->state = state;
        // The shared date word is cut to 16 bits before fill_state_time combines it with the tick
        // word.
        qmb::board::fill_state_time(*record, static_cast<uint16_t>(sm.load(lay::shared::kVinDate)),
                                    sm.load(lay::shared::kVinTicks), qmb::board::kStateTimeYearBase,
                                    board.log);
        record->zero = 0;
        record->flag = 1;
        return QMB_OK;
    });
}

extern "C" int QMB_Vin_SetMask(int device, int input, int left, int top, int width, int height)
{
    return board_call(device, [&](BoardContext& board) -> int {
        if (!input_exists(board, input))
            return QMB_ERR_CHANNEL;
        // Sums in 64 bits, and no negative corner or size: the registers take (value >> 2) & 0xFF,
        // where a negative value would land somewhere else in the frame.
        const int64_t right = int64_t{left} + width, bottom = int64_t{top} + height;
        // Any standard other than NTSC takes the 576-line limit.
        const bool ntsc = board.record.board_parms[QMB_BOARD_PARM_VIDEO_STANDARD] == QMB_STANDARD_NTSC;
        if (left < 0 || top < 0 || width < 0 || height < 0 || right > kFrameWidth ||
            bottom > (ntsc ? 480 : 576))
            return QMB_ERR_MASK;
        // For left 100 and width 200 the right edge is 300, so the left and right registers get 25
        // and 75; the full width 720 gives 180, still inside a byte.
        const int64_t values[4] = {left, right, top, bottom};
        const qmb::board::FpgaRegisters fpga =
            qmb::bringup::slot_fpga(board.device, board.record, board.state, board.log);
        // Stops at the first failed register write and returns -1, leaving any registers already
        // written for this input changed.
        for (int i = 0; i < 4; ++i)
            if (qmb::board::fpga_write(fpga, kMaskRegisters + 4 * input + i,
                                       static_cast<uint8_t>((values[i] >> 2) & 0xFF)) != 0)
                return -1;
        return QMB_OK;
    });
}
