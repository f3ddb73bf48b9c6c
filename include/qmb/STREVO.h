/* STREVO: reading and writing recordings without a board. A recording is a data file (an
 * MPEG-2 program stream) and an index file beside it named like the data file with "i"
 * appended. Every function but STREVO_Init takes the handle STREVO_Init returned; a handle is
 * used by one thread at a time, different handles on different threads.
 *
 * Status codes: 0 success; -1 bad argument, wrong state (not open for writing, index out of
 * range) or bad format; -2 a file cannot be opened or created; -3 a seek or file position
 * failed; -4 a read came back short; -5 a write came back short.
 *
 * Durability: when a write returns, the packet's bytes and its index entry (with the link to it
 * from its channel's previous entry) are in the operating system's hands, the bytes first. A
 * recording whose writer died at any moment, or that is read while it is still written, holds an
 * index entry for every packet acknowledged; one whose index was damaged later opens and gives
 * back every packet whose bytes reached the data file, and never another packet's bytes in place
 * of one; so does one whose data file's head (the pack header and map) was damaged. Nothing is
 * synced to the disk, so a power loss can lose what the system had not yet written out.
 *
 * Reading: the counts and packet numbers that an open gives hold until the handle is closed or
 * opened again. A packet damaged in the data file after it was written answers -1 in its place. */
#ifndef STREVO_H
#define STREVO_H

#include <stdint.h>

#if defined(STREVO_BUILD)
#define STREVO_EXPORT __attribute__((visibility("default")))
#else
#define STREVO_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The records through which callers exchange data with the store: the recording's description,
 * the 32 channel descriptions and one packet. The board SDK's recorder takes them too. */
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

typedef void* STREVO_HANDLE;

/* A new, closed handle; null when memory is exhausted. */
STREVO_EXPORT STREVO_HANDLE STREVO_Init(void);
/* Closes the recording if one is open and frees the handle; null does nothing. */
STREVO_EXPORT void STREVO_Cleanup(STREVO_HANDLE handle);

/* Opens a recording for reading (first closing what the handle had open). A recording whose
 * index was never closed, or whose index is damaged, is rebuilt from its entries and the data
 * file; one without an index file is read by scanning the data file. Only regular files are
 * read, and none is waited on: -2 for a data path that is no regular file; an index path that is
 * none counts as no index file. */
STREVO_EXPORT int STREVO_Open(STREVO_HANDLE handle, const char* dataPath);
/* Creates (or truncates) a recording. channelCount must be 32 and channels an array of 32.
 * Every argument is checked, and both files are opened, before a file is emptied: -2, with a
 * recording at that path left as it is and nothing created, when either file cannot be opened or
 * created as a regular file (the index's name one character too long, a folder or a pipe in its
 * place), and while another handle, in this process or another, is writing it. */
STREVO_EXPORT int STREVO_OpenWrite(STREVO_HANDLE handle, const char* dataPath, const FileInfo* file,
                                   int channelCount, const ChannelInfo* channels);
/* Finishes the recording. 0, or -5 when the close could not finish (the room claimed ahead not
 * given back, the closing records not written): the handle is closed all the same, and the
 * recording still reads back. */
STREVO_EXPORT int STREVO_Close(STREVO_HANDLE handle);

/* Appends a finished packet: 00 00 01, a stream id 0xC0-0xEF, bytes 24-26 equal to length, a
 * multiple of 32 from 32 to below 2 MB. Bytes 21-23 of the caller's packet are rewritten with
 * the length of the packet stored before it. */
STREVO_EXPORT int STREVO_Write(STREVO_HANDLE handle, unsigned char* packet, unsigned length);
/* Appends a packet copied from another recording (buffer and length set) or built from a
 * payload, extension items and calendar fields. The channel's stream id from OpenWrite must be
 * 0xC0-0xEF and belong to that channel. */
STREVO_EXPORT int STREVO_WriteEx(STREVO_HANDLE handle, PacketRecord* record);

/* The record->index-th packet of record->channel, or of the file for channel 0xFFFF. */
STREVO_EXPORT int STREVO_Read(STREVO_HANDLE handle, PacketRecord* record);
/* The record->index-th packet, in file order, among the listed channels (fewer than 32). */
STREVO_EXPORT int STREVO_ReadEx(STREVO_HANDLE handle, PacketRecord* record, unsigned channelCount,
                                const unsigned short* channels);
/* Packets of a channel, or of the file for 0xFFFF; 0 for any other channel or a closed handle. */
STREVO_EXPORT unsigned STREVO_Count(STREVO_HANDLE handle, int channel);
STREVO_EXPORT unsigned STREVO_CountEx(STREVO_HANDLE handle, unsigned channelCount,
                                      const unsigned short* channels);
/* Names come back as terminated copies that live until the handle is next closed or opened. */
STREVO_EXPORT int STREVO_GetFileInfo(STREVO_HANDLE handle, FileInfo* file);
STREVO_EXPORT int STREVO_GetChannelInfo(STREVO_HANDLE handle, int channel, ChannelInfo* info);
STREVO_EXPORT int STREVO_GetPacketTimes(STREVO_HANDLE handle, int channel, PacketRecord* first,
                                        PacketRecord* last);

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
