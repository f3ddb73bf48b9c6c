// The encoder chips' command channel as clients reach it: QMB_Board_MpegWrite and QMB_Board_MpegRead.
#define QMBAPI_BUILD
#include "qmb/QMBAPI.h"

#include "sdk/bringup/encoder_chips.h"
#include "sdk/exports/board_call.h"

using qmb::sdk::exports::board_call;
using qmb::sdk::exports::BoardContext;

namespace {

bool encoder_exists(const BoardContext& board, int encoder)
{
    return encoder >= 0 && encoder < board.record.info.encoders.count;
}

} // namespace

extern "C" int QMB_Board_MpegWrite(int device, int encoder, int kind, int count, const unsigned short* words)
{
    return board_call(device, [&](BoardContext& board) -> int {
        if (!encoder_exists(board, encoder))
            return QMB_ERR_ENCODER_NUMBER;
        if (kind != QMB_MPEG_COMMAND)
            return QMB_ERR_PARM_KIND;
        // The command words go to bytes 128..239 of the command block: a longer command would
        // run over the words after it.
        if (count < 1 || count > qmb::bringup::kCommandWordsMax)
            return QMB_ERR_VALUE;
        if (words == nullptr)
            return QMB_ERR_NULL_POINTER;
        // The channel's status is the caller's: a command the DSP never passed on is not a success.
        return qmb::bringup::at204x_rx_fifo(device, board.record, board.state, encoder, words, count,
                                            board.log);
    });
}

extern "C" int QMB_Board_MpegRead(int device, int encoder, ...)
{
    return board_call(device, [&](BoardContext& board) -> int {
        if (!encoder_exists(board, encoder))
            return QMB_ERR_ENCODER_NUMBER;
        return QMB_ERR_PARM_KIND;
    });
}
