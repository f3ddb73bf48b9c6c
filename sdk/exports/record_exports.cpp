// QMB_Record_GetParm, SetParm, Open, Close, Start and Stop.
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

// Runs body inside the board call frame only after the encoder number fits the device record and
// the recorder, record parameters and encoder parameters all exist; a bad encoder number is
// reported before a missing one of these, which answers QMB_ERR_INIT.
template <class Body> int with_recorder(int device, int encoder, Body&& body)
{
    return board_call(device, [&](BoardContext& board) {
        if (!encoder_in_range(board.record, encoder))
            return int(QMB_ERR_ENCODER_NUMBER);
        if (!board.state.recorder || !board.state.record_parameters || !board.state.encoder_parameters)
            return int(QMB_ERR_INIT);
        return body(board);
    });
}

} // namespace

extern "C" int QMB_Record_GetParm(int device, int encoder, int channel, int kind, double* value)
{
    return with_recorder(device, encoder, [&](BoardContext& board) {
        return board.state.record_parameters->get(encoder, channel, kind, value);
    });
}

extern "C" int QMB_Record_SetParm(int device, int encoder, int channel, unsigned kind, double value)
{
    return with_recorder(device, encoder, [&](BoardContext& board) {
        // The mirror below is written only when this set succeeded, so a refused value never
        // reaches the device record.
        const int status = board.state.record_parameters->set(encoder, channel, kind, value);
        // The header repair reads the motion counts from the device record, on the streamer
        // thread: a count the client set must reach that copy too.
        if (status == 0)
            std::atomic_ref<double>(board.record.record_parms[encoder][channel][kind])
                .store(value, std::memory_order_relaxed);
        return status;
    });
}

extern "C" int QMB_Record_Open(int device, int encoder, const char* path)
{
    return with_recorder(device, encoder,
                         [&](BoardContext& board) { return board.state.recorder->open(encoder, path); });
}

// Close is Open with a null path: it passes the same checks and returns whatever the recorder's
// open answers for no path.
extern "C" int QMB_Record_Close(int device, int encoder)
{
    return QMB_Record_Open(device, encoder, nullptr);
}

extern "C" int QMB_Record_Start(int device, int encoder)
{
    return with_recorder(device, encoder, [&](BoardContext& board) {
        // The slot view and encoder control are built per call on the stack; the recorder gets the
        // chip start as a callback and decides whether to run it.
        SlotEncoderBoard slot(board.device, board.record, board.state, board.log);
        qmb::stream::EncoderControl control(slot, *board.state.encoder_parameters, board.log);
        const int status = board.state.recorder->start(encoder, [&] { return control.start(encoder); });
        // Followed whatever the status, so the event host matches the recorder's mask even after a
        // refused start.
        board.state.event_host.follow_record_mask();
        return status;
    });
}

extern "C" int QMB_Record_Stop(int device, int encoder)
{
    return with_recorder(device, encoder, [&](BoardContext& board) {
        SlotEncoderBoard slot(board.device, board.record, board.state, board.log);
        qmb::stream::EncoderControl control(slot, *board.state.encoder_parameters, board.log);
        // As in Start; Record_Stop answers QMB_ERR_RUN_STATE when the encoder was already stopped,
        // and the event host still follows the mask afterwards.
        const int status = board.state.recorder->stop(encoder, [&] { return control.stop(encoder); });
        board.state.event_host.follow_record_mask();
        return status;
    });
}
