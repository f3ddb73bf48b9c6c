// Window layouts and the page sequences of the encoder chips and the PC display.
#define QMBAPI_BUILD
#include "qmb/QMBAPI.h"

#include <atomic>
#include <utility>

#include "sdk/bringup/encoder_board.h"
#include "sdk/chips/page_sequences.h"
#include "sdk/core/device_args.h"
#include "sdk/display/window_layout.h"
#include "sdk/exports/display_slot.h"
#include "sdk/library.h"

using qmb::chips::DisplayContext;
using qmb::sdk::exports::BoardContext;
using qmb::sdk::exports::display_call;

namespace {

// The layout's record parameters of each channel of the encoder (width / 16, height / 16, input;
// -1 for a video channel the sequence leaves off), as the page sequence builder recorded them: the header
// repair reads the device record's copy, the recorder's channel table its own.
void note_record_layout(const DisplayContext& c, BoardContext& board, int encoder)
{
    const int used = c.state.channels_in_use[size_t(encoder)];
    for (int ch = 0; ch < qmb::display::kMaxChannels; ++ch) {
        qmb::display::ChannelRecord r;
        if (ch < used)
            r = c.state.channel_records[size_t(encoder)][size_t(ch)];
        const std::pair<int, int> values[] = {{QMB_RECORD_PARM_WIDTH, r.width},
                                              {QMB_RECORD_PARM_HEIGHT, r.height},
                                              {QMB_RECORD_PARM_INPUT, r.input}};
        for (const auto& [kind, value] : values) {
            // The streamer's repair reads these without a lock.
            std::atomic_ref<double>(board.record.record_parms[encoder][ch][kind])
                .store(double(value), std::memory_order_relaxed);
            if (board.state.record_parameters)
                board.state.record_parameters->set_layout(encoder, ch, unsigned(kind), double(value));
        }
    }
}

} // namespace

// No call frame: the geometry reads only the device's standard, so the device number is checked
// here before it indexes the table.
extern "C" int QMB_Board_GetWindowRect(int device, int layout, int window, int* x, int* y, int* width,
                                       int* height)
{
    if (device < 0 || device >= qmb::core::kSlotCount)
        return QMB_ERR_DEVICE_NUMBER;
    if (!x || !y || !width || !height)
        return QMB_ERR_NULL_POINTER;
    const double standard = qmb::sdk::library().table.slot(device).board_parms[QMB_BOARD_PARM_VIDEO_STANDARD];
    qmb::display::WindowRect r;
    if (const int status =
            qmb::display::window_rect(layout, window, standard == QMB_STANDARD_NTSC ? 0 : 1, &r);
        status != 0)
        return status;
    *x = r.x;
    *y = r.y;
    *width = r.width;
    *height = r.height;
    return QMB_OK;
}

extern "C" int QMB_Encoder_SetSequence(int device, int encoder, int count, const int* inputs,
                                       const int* pages)
{
    return display_call(device, [&](DisplayContext& c, BoardContext& board) {
        if (!inputs)
            return int(QMB_ERR_NULL_POINTER);
        if (c.board.audio_only)
            return int(QMB_OK);
        if (encoder < 0 || encoder >= c.board.encoders)
            return int(QMB_ERR_ENCODER_NUMBER);
        // A running chip codes from the regions the sequence would move, and a recording's channel
        // table was built from the layout it would change.
        qmb::bringup::SlotEncoderBoard chips(board.device, board.record, board.state, board.log);
        if ((chips.running_mask() >> encoder) & 1)
            return int(QMB_ERR_RUN_STATE);
        if (board.state.recorder && (board.state.recorder->record_mask() >> encoder) & 1)
            return int(QMB_ERR_STREAM_BUSY);
        const int status = qmb::chips::build_page_sequence(c, encoder, count, inputs, pages, 1,
                                                           qmb::display::TableKind::routed);
        if (status == 0)
            note_record_layout(c, board, encoder);
        return status;
    });
}

extern "C" int QMB_Vga_SetSequence(int device, int count, const int* inputs, const int* pages)
{
    return display_call(
        device, [&](DisplayContext& c) { return qmb::chips::vga_set_sequence(c, count, inputs, pages); });
}
