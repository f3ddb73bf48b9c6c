// The decoder family (QMB_Decoder_*) and playback (QMB_Play_*): the device's decoder ring and the
// playback over it, inside the call frame.
#define QMBAPI_BUILD
#include "qmb/QMBAPI.h"

#include <optional>

#include "sdk/board/shared_layout.h"
#include "sdk/exports/board_call.h"

using qmb::sdk::exports::board_call;
using qmb::sdk::exports::BoardContext;
using qmb::stream::DevicePlayback;

namespace {

// Exports without a decoder argument of their own. Kept apart from every int a client can pass:
// a decoder number of -1 is checked like any other.
constexpr std::optional<int> kNoDecoderArgument;

// The frame, then the decoder argument against the board's decoder count, then the device's
// decoder state (none: a board without a decoder or a decode buffer).
template <class Body> int decoder_call(int device, std::optional<int> decoder, int without_state, Body&& body)
{
    // board_call brings up the device's frame. Everything below runs inside it, and the frame's
    // status comes back whenever the device is refused.
    return board_call(device, [&](BoardContext& board) {
        // The decoder count is read from the command area of the board's shared memory, not from
        // the device record.
        const uint32_t decoders = board.state.memory.command.load(qmb::board::layout::command::kDecoderCount);
        // An empty optional skips the check. Otherwise a negative number is refused before the
        // unsigned cast, so, for example, with one decoder both -1 and INT_MIN are refused, as is
        // 1, while 0 passes.
        if (decoder && (*decoder < 0 || uint32_t(*decoder) >= decoders))
            return int(QMB_ERR_DECODER_NUMBER);
        DevicePlayback* playback = board.state.playback.get();
        // A device with no playback state answers with the status its caller chose, after the
        // decoder number has already passed.
        if (playback == nullptr)
            return without_state;
        return body(*playback);
    });
}

} // namespace

extern "C" int QMB_Decoder_Check(int device, unsigned* state, int* filled, unsigned length)
{
    // Check takes no decoder, so only the frame and the playback state can refuse it.
    return decoder_call(device, kNoDecoderArgument, QMB_ERR_DECODER_NUMBER,
                        [&](DevicePlayback& p) { return p.ring().check(state, filled, length); });
}

extern "C" int QMB_Decoder_Copy(int device, int decoder, unsigned length, const void* data)
{
    return decoder_call(device, decoder, QMB_ERR_DECODER_NUMBER,
                        [&](DevicePlayback& p) { return p.ring().copy(length, data); });
}

extern "C" int QMB_Decoder_Start(int device, int decoder)
{
    return decoder_call(device, decoder, QMB_ERR_NULL_POINTER,
                        [&](DevicePlayback& p) { return p.ring().start(); });
}

extern "C" int QMB_Decoder_Stop(int device, int decoder)
{
    return decoder_call(device, decoder, QMB_ERR_DECODER_NUMBER,
                        [&](DevicePlayback& p) { return p.ring().stop(); });
}

extern "C" int QMB_Decoder_Flush(int device, int decoder)
{
    return decoder_call(device, decoder, QMB_ERR_DECODER_NUMBER,
                        [&](DevicePlayback& p) { return p.ring().flush(); });
}

extern "C" int QMB_Decoder_Mode(int device, int decoder, int mode)
{
    return decoder_call(device, decoder, QMB_ERR_DECODER_NUMBER,
                        [&](DevicePlayback& p) { return p.ring().mode(mode); });
}

// The decoder argument is handed on to get_parm only after it has passed the count check.
extern "C" int QMB_Decoder_GetParm(int device, int decoder, int channel, int kind, double* value)
{
    return decoder_call(device, decoder, QMB_ERR_DECODER_NUMBER,
                        [&](DevicePlayback& p) { return p.get_parm(decoder, channel, kind, value); });
}

extern "C" int QMB_Decoder_SetParm(int device, int decoder, int channel, int kind, double value)
{
    return decoder_call(device, decoder, QMB_ERR_DECODER_NUMBER,
                        [&](DevicePlayback& p) { return p.set_parm(decoder, channel, kind, value); });
}

extern "C" int QMB_Play_Open(int device, int, const char* path)
{
    // A null path is refused before the frame, so it is refused even for a device number that is
    // unknown.
    if (path == nullptr)
        return QMB_ERR_NULL_POINTER;
    return decoder_call(device, kNoDecoderArgument, QMB_ERR_DECODER_NUMBER,
                        [&](DevicePlayback& p) { return p.playback().open(path); });
}

extern "C" int QMB_Play_Close(int device, int)
{
    return decoder_call(device, kNoDecoderArgument, QMB_ERR_DECODER_NUMBER,
                        [&](DevicePlayback& p) { return p.playback().close(); });
}

extern "C" int QMB_Play_GetChannels(int device, int, int* count, int* channels,
                                    struct ChannelInfo* descriptions)
{
    return decoder_call(device, kNoDecoderArgument, QMB_ERR_DECODER_NUMBER, [&](DevicePlayback& p) {
        return p.playback().get_channels(count, channels, descriptions);
    });
}

extern "C" int QMB_Play_SetSequence(int device, int, int count, const int* channels)
{
    return decoder_call(device, kNoDecoderArgument, QMB_ERR_DECODER_NUMBER,
                        [&](DevicePlayback& p) { return p.playback().set_sequence(count, channels); });
}

extern "C" int QMB_Play_Start(int device, int)
{
    // Passing decoder 0, not kNoDecoderArgument, makes a board with no decoders answer
    // QMB_ERR_DECODER_NUMBER before any playback state is looked at.
    return decoder_call(device, 0, QMB_ERR_NULL_POINTER,
                        [&](DevicePlayback& p) { return p.playback().start(); });
}

extern "C" int QMB_Play_Stop(int device, int)
{
    // The same decoder 0 check as in QMB_Play_Start; the playback-number argument is ignored by
    // every QMB_Play_ export.
    return decoder_call(device, 0, QMB_ERR_DECODER_NUMBER,
                        [&](DevicePlayback& p) { return p.playback().stop(); });
}

extern "C" int QMB_Play_Mode(int device, int, int mode)
{
    return decoder_call(device, kNoDecoderArgument, QMB_ERR_DECODER_NUMBER,
                        [&](DevicePlayback& p) { return p.playback().mode(mode); });
}
