/* The records through which callers exchange data with the recording store: the recording's
 * description, the 32 channel descriptions and one packet. Shared by STREVO and the board SDK. */
#ifndef QMB_STORE_RECORDS_H
#define QMB_STORE_RECORDS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct FileInfo
{
    /* bytes[0]: the recording's encoder number when below 128; 128 or more lets each packet
     * carry its own encoder field. The rest is the caller's (the board's recorder keeps its
     * encoder setting and watermark switch and level there). */
    uint8_t bytes[4];
    uint32_t words[4]; /* the caller's (the board's recorder leaves them zero) */
    const char* name;  /* up to 32 characters; may be null. Read back: a terminated copy */
    uint8_t last;      /* must be 0 */
} FileInfo;

typedef struct ChannelInfo
{
    uint8_t streamType; /* 0x80 + coding mode for video, 0x90/0x91... for audio */
    uint8_t streamId;   /* 0xE0 + c, 0xD0 + c (intra-only video), 0xC0 + n (audio channel 16 + n) */
    uint8_t width16;    /* video: width / 16 */
    uint8_t height16;   /* video: height / 16 */
    uint8_t input;
    uint8_t frameFlags; /* filled by the reader: OR of the channel's frame flags */
    uint8_t spare[2];
    uint32_t words[4];
    const char* name;     /* up to 32 characters; may be null. Read back: a terminated copy */
    uint8_t encoderField; /* 0-3 */
    uint8_t audioFlag;    /* 0 or 1 */
    uint16_t audioValue;
    uint16_t sampleRate; /* Hz */
    uint8_t reserved[26];
} ChannelInfo;

typedef struct PacketRecord
{
    uint16_t channel;  /* 0xFFFF: all channels, where an operation allows it */
    uint16_t kind;     /* picture kind: 0 and 1 key frame */
    uint32_t length;   /* in: buffer capacity; out: packet length without stuffing */
    uint16_t sequence; /* 0 at a key frame, counting up to the next */
    uint16_t year;     /* full year */
    uint16_t month;
    uint16_t day;
    uint32_t hour;
    uint32_t minute;
    uint32_t second;
    uint32_t millisecond;
    uint32_t timeOfDay; /* ms since midnight */
    uint32_t index;
    uint8_t* buffer; /* packet bytes; null: only the description is filled */
    uint8_t input;
    uint8_t frameFlags;
    int16_t ptsOffset;      /* building: PTS - DTS in ms */
    uint8_t* items;         /* extension items (3 bytes each) */
    uint32_t itemBytes;     /* in: capacity / building: count; out: bytes filled */
    const uint8_t* payload; /* building: the elementary-stream bytes */
    uint32_t payloadLength;
    uint8_t encoderField;
    uint16_t dateCode;
} PacketRecord;

/* One continuous run of a channel; each time is second, minute, hour, day, month - 1,
 * year - 1900, -1, -1, 0. */
typedef struct SegmentTimes
{
    uint8_t channel;
    uint8_t frameFlags;
    int32_t first[9];
    int32_t last[9];
} SegmentTimes;

#ifdef __cplusplus
}
#include <cstddef>
static_assert(sizeof(ChannelInfo) == 64);
static_assert(offsetof(ChannelInfo, words) == 8);
static_assert(offsetof(ChannelInfo, name) == 24);
static_assert(offsetof(ChannelInfo, encoderField) == 32);
static_assert(offsetof(ChannelInfo, sampleRate) == 36);
#endif

#endif
