/* QMBAPI: the board SDK's exported interface. Plain C functions over device numbers; every
 * result is a status code (0 success, negative failure) unless a function says otherwise.
 * Sections: export macro, status codes, shared records, then one section per function family. */
#ifndef QMBAPI_H
#define QMBAPI_H

#include <stdint.h>

#include "sdk/packet/packet_header_info.h"

#if defined(QMBAPI_BUILD)
#define QMBAPI_EXPORT __attribute__((visibility("default")))
#else
#define QMBAPI_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Status codes ------------------------------------------------------------------------ */
enum QMB_STATUS
{
    QMB_OK = 0,
    QMB_ERR_DEVICE_NUMBER = -9000,
    QMB_ERR_CHANNEL = -9001,
    QMB_ERR_INIT = -9005,
    QMB_ERR_BOARD_MISMATCH = -9006,
    QMB_ERR_VALUE = -9007,
    QMB_ERR_FULL = -9008,
    QMB_ERR_NOT_SUPPORTED = -9009,
    QMB_ERR_MASK = -9011,
    QMB_ERR_PARM_KIND = -9012,
    QMB_ERR_BOARD_IN_USE = -9013,
    QMB_ERR_BUFFER_SIZE = -9014,
    QMB_ERR_WINDOW_COUNT = -9016,
    QMB_ERR_NULL_POINTER = -9017,
    QMB_ERR_VGA_ADDRESS = -9019,
    QMB_ERR_NO_CHANNELS = -9020,
    QMB_ERR_VIDEO_STANDARD = -9021,
    QMB_ERR_TIMEOUT = -9022,
    QMB_ERR_START_CODE = -9023,
    QMB_ERR_RUN_STATE = -9032,
    QMB_ERR_PACKET = -9033,
    QMB_ERR_SEQUENCE_CONFLICT = -9034,
    QMB_ERR_FONT_SIZE = -9035,
    QMB_ERR_WINDOW = -9036,
    QMB_ERR_ENCODER_NUMBER = -9037,
    QMB_ERR_DECODER_NUMBER = -9038,
    QMB_ERR_SEQUENCE_LIMIT = -9039,
    QMB_ERR_FPGA_TABLE = -9040,
    QMB_ERR_SEQUENCE_ORDER = -9041,
    QMB_ERR_STRUCT_SIZE = -9042,
    QMB_ERR_STREAM_BUSY = -9043,
    QMB_ERR_RESTART_REQUIRED = -9044,
    QMB_ERR_AUX_RESET = -9045,
    QMB_ERR_PIXEL_TYPE = -9999
};

/* ---- Shared records ---------------------------------------------------------------------- */
/* PacketHeaderInfo (96 bytes): sdk/packet/packet_header_info.h */

/* Video standards */
#define QMB_STANDARD_NTSC 0
#define QMB_STANDARD_PAL 1

/* ---- Encoder: functions that need no board ------------------------------------------------ */

/* Decodes the 32-byte header of a compressed packet. The packet has no length argument: when
 * the header announces a motion map (byte 20 & 0x7F == 0x53) the 72 bytes after the header are
 * read too, so pass the whole packet, never a copy of its first 32 bytes.
 * 0; QMB_ERR_NULL_POINTER; QMB_ERR_START_CODE when the packet does not begin 00 00 01. */
QMBAPI_EXPORT int QMB_Encoder_GetPacketHeader(const void* packet, PacketHeaderInfo* info);

/* The frame mask for QMB_ENCODER_PARM_FRAME_MASK: bit k set keeps frame slot k of each
 * second's 30 (NTSC) or 25 (PAL). 0; QMB_ERR_NULL_POINTER; QMB_ERR_VIDEO_STANDARD;
 * QMB_ERR_VALUE for a rate outside 0..30 or 0..25. */
QMBAPI_EXPORT int QMB_Encoder_FrameRateBitmask(int standard, int framesPerSecond, int* mask);

#ifdef __cplusplus
}
#endif

#endif
