// The exports that work without a board.
#define QMBAPI_BUILD
#include "qmb/QMBAPI.h"

#include "common/packet/frame_rate.h"
#include "common/packet/header_decode.h"
#include "common/packet/packet_status.h"

// Each packet library code must equal its exported counterpart, so the decoders' statuses can be
// returned to clients unchanged.
static_assert(int{qmb::packet::kErrStartCode} == int{QMB_ERR_START_CODE});
static_assert(int{qmb::packet::kErrNullPointer} == int{QMB_ERR_NULL_POINTER});
static_assert(int{qmb::packet::kErrPacket} == int{QMB_ERR_PACKET});
static_assert(int{qmb::packet::kErrValue} == int{QMB_ERR_VALUE});
static_assert(int{qmb::packet::kErrVideoStandard} == int{QMB_ERR_VIDEO_STANDARD});

extern "C" int QMB_Encoder_GetPacketHeader(const void* packet, PacketHeaderInfo* info)
{
    return qmb::packet::decode_packet_header(packet, info);
}

extern "C" int QMB_Encoder_FrameRateBitmask(int standard, int framesPerSecond, int* mask)
{
    // Checked here, before the library call, which writes to a local instead.
    if (mask == nullptr)
        return QMB_ERR_NULL_POINTER;
    uint32_t value = 0;
    int status = qmb::packet::frame_rate_bitmask(standard, framesPerSecond, &value);
    // The caller's mask is written only on success, so a refused standard or rate leaves it as it
    // was.
    if (status == 0)
        *mask = static_cast<int>(value);
    return status;
}
