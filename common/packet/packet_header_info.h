/* The decoded form of a packet header that QMB_Encoder_GetPacketHeader fills and the
 * play-position callback passes: 96 bytes, a fixed layout that clients compile against. */
#ifndef QMB_PACKET_HEADER_INFO_H
#define QMB_PACKET_HEADER_INFO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PacketHeaderInfo
{
    uint8_t channel;    /* 0-31: 0-15 video, 16-31 audio */
    uint8_t frameFlags; /* byte 27 & 0xE0: 0x80 motion, 0x40 alarm, 0x20 spare */
    uint8_t kind;       /* byte 27 & 0x03: 0 and 1 key frame */
    uint8_t encoder;    /* encoder chip 0-3 */
    uint8_t input;      /* video input, or audio channel number */
    uint8_t year;       /* year - 2000 */
    uint8_t month;
    uint8_t day;
    uint32_t length;         /* this packet's length in bytes */
    uint32_t previousLength; /* 0x3FFFFF: none */
    uint64_t dts;            /* 33 bits, 90 kHz */
    uint64_t pts;            /* 33 bits, 90 kHz */
    uint8_t motionMap[54];   /* all zero when the packet carries none */
    uint8_t reserved[2];     /* cleared with the motion map */
    uint8_t unused[8];       /* never written */
} PacketHeaderInfo;

#ifdef __cplusplus
}
#include <cstddef>
static_assert(sizeof(PacketHeaderInfo) == 96);
static_assert(offsetof(PacketHeaderInfo, length) == 8);
static_assert(offsetof(PacketHeaderInfo, previousLength) == 12);
static_assert(offsetof(PacketHeaderInfo, dts) == 16);
static_assert(offsetof(PacketHeaderInfo, pts) == 24);
static_assert(offsetof(PacketHeaderInfo, motionMap) == 32);
static_assert(offsetof(PacketHeaderInfo, reserved) == 86);
static_assert(offsetof(PacketHeaderInfo, unused) == 88);
#endif

#endif
