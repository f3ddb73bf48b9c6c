// QMB_Encoder_SetParm, GetParm, SetMask, Start, Stop and Watermark.
#define QMBAPI_BUILD
#include "qmb/QMBAPI.h"

#include <atomic>

#include "sdk/bringup/encoder_board.h"
#include "sdk/exports/board_call.h"

using qmb::bringup::encoder_in_range;
using qmb::bringup::SlotEncoderBoard;
using qmb::sdk::exports::board_call;
using qmb::sdk::exports::BoardContext;

namespace {

// Runs `body(EncoderControl&, BoardContext&)` for a valid encoder of a device that is up.
template <class Body> int with_control(int device, int encoder, bool all_allowed, Body&& body)
{
    return board_call(device, [&](BoardContext& board) {
        if (!(all_allowed && encoder == -1) && !encoder_in_range(board.record, encoder))
            return int(QMB_ERR_ENCODER_NUMBER);
        if (!board.state.encoder_parameters)
            return int(QMB_ERR_INIT);
        SlotEncoderBoard slot(board.device, board.record, board.state, board.log);
        qmb::stream::EncoderControl control(slot, *board.state.encoder_parameters, board.log);
        return body(control, board);
    });
}

} // namespace

extern "C" int QMB_Encoder_SetParm(int device, int encoder, int channel, unsigned kind, double value)
{
    return with_control(device, encoder, false, [&](qmb::stream::EncoderControl& c, BoardContext& board) {
        const int status = c.set_parm(encoder, channel, kind, value);
        // The header repair refuses packets of a disabled audio channel by the device record's
        // copy of the flag, on the streamer thread: the kept value reaches that copy too (also
        // when only the audio engine's acknowledgement timed out, as the flag is kept then).
        double kept = 0;
        if (kind == QMB_ENCODER_PARM_AUDIO_ENABLE &&
            board.state.encoder_parameters->get(encoder, channel, kind, &kept) == 0)
            std::atomic_ref<double>(board.record.encoder_parms[encoder][channel][kind])
                .store(kept, std::memory_order_relaxed);
        return status;
    });
}

extern "C" int QMB_Encoder_GetParm(int device, int encoder, int channel, unsigned kind, double* value)
{
    return with_control(device, encoder, false, [&](qmb::stream::EncoderControl& c, BoardContext&) {
        return c.get_parm(encoder, channel, kind, value);
    });
}

extern "C" int QMB_Encoder_SetMask(int device, int encoder, int channel, const unsigned char* mask)
{
    return with_control(device, encoder, false, [&](qmb::stream::EncoderControl& c, BoardContext&) {
        return c.set_mask(encoder, channel, mask);
    });
}

extern "C" int QMB_Encoder_Start(int device, int encoder)
{
    return with_control(device, encoder, false,
                        [&](qmb::stream::EncoderControl& c, BoardContext&) { return c.start(encoder); });
}

extern "C" int QMB_Encoder_Stop(int device, int encoder)
{
    return with_control(device, encoder, true,
                        [&](qmb::stream::EncoderControl& c, BoardContext&) { return c.stop(encoder); });
}

extern "C" int QMB_Encoder_Watermark(int device, int encoder, int on, unsigned level,
                                     const unsigned char* value)
{
    return with_control(device, encoder, false, [&](qmb::stream::EncoderControl& c, BoardContext&) {
        return c.watermark(encoder, on, level, value);
    });
}
