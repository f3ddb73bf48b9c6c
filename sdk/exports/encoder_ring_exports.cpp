// QMB_Encoder_Check, QMB_Encoder_Copy and QMB_Encoder_Proc: the encoder packet ring as clients
// take from it while nothing records.
#define QMBAPI_BUILD
#include "qmb/QMBAPI.h"

#include "sdk/exports/board_call.h"

using qmb::sdk::exports::board_call;
using qmb::sdk::exports::BoardContext;

namespace {

// The ring is made at the end of every bring-up; a device without one cannot be up.
template <class Use> int with_ring(int device, Use&& use)
{
    return board_call(device, [&](BoardContext& board) -> int {
        if (board.state.ring == nullptr)
            return QMB_ERR_INIT;
        return use(*board.state.ring);
    });
}

} // namespace

extern "C" int QMB_Encoder_Check(int device, int* running, int* waiting)
{
    return with_ring(device, [&](qmb::stream::EncoderRing& ring) { return ring.check(running, waiting); });
}

extern "C" int QMB_Encoder_Copy(int device, int* chip, unsigned* length, void* destination)
{
    return with_ring(device,
                     [&](qmb::stream::EncoderRing& ring) { return ring.copy(chip, length, destination); });
}

extern "C" int QMB_Encoder_Proc(int device, QMB_PACKET_FUNCTION function, void* user)
{
    return with_ring(device, [&](qmb::stream::EncoderRing& ring) { return ring.proc(function, user); });
}
