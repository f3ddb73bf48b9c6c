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

/* Loading the library boots the virtual PC and attaches the DSP manager driver. When that attach
 * fails, the library still loads (a shared library cannot refuse its load on this platform): it
 * prints why on stderr, and every function that acts on a board answers QMB_ERR_INIT (-9005).
 * The functions that need no board keep working. */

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

/* A PCI location word stands for a device number in QMB_Board_Init, QMB_Board_GetInfo and
 * QMB_Board_Locate: bit 31 (long form) or bit 15 (short form) set; bus in bits 8-15 (long form
 * whose upper 16 bits are not all ones) or 8-14, device in bits 3-7, function in bits 0-2. */
#define QMB_PCI_LOCATION(bus, device, function)                                                              \
    ((int)(0x80000000u | ((unsigned)(bus) << 8) | ((unsigned)(device) << 3) | (unsigned)(function)))

/* BoardInfo: what a board has, 9216 bytes, little-endian; bytes not named are zero. */
typedef struct QMB_AudioBlock
{
    int32_t count;
    uint32_t word; /* 8: audio input or output parameter kind 0 */
    uint32_t zero[2];
    double values[6]; /* audio inputs: 8000, 8000, 1, 1, 1, 1; audio outputs: 8000, 8000, 1 */
    uint8_t unused[448];
} QMB_AudioBlock;

typedef struct QMB_IoBlock /* alarm inputs, relay outputs */
{
    int32_t count;
    uint32_t word;
    double values[16]; /* 5.0 each */
    uint8_t unused[376];
} QMB_IoBlock;

typedef struct QMB_CountBlock /* video inputs, monitor outputs, display */
{
    int32_t count;
    uint32_t flags; /* monitor outputs and display: bit 0, counts as display output(s) */
    uint8_t unused[1016];
} QMB_CountBlock;

typedef struct QMB_ChipBlock /* encoders, decoders */
{
    int32_t count;
    uint32_t flags[4];  /* encoders: flags of encoder e; decoders: flags[0] */
    uint32_t memory[4]; /* memory size in bytes of chip e */
    uint8_t unused[988];
} QMB_ChipBlock;

/* Feature flags of BoardInfo */
#define QMB_FEATURE_TEMPERATURE 0x002u
#define QMB_FEATURE_LEDS 0x008u
#define QMB_FEATURE_BUTTON 0x010u
#define QMB_FEATURE_UART_A 0x040u
#define QMB_FEATURE_UART_B 0x080u
#define QMB_FEATURE_INI_OVERRIDE 0x100u
#define QMB_FEATURE_AUX_INFO 0x200u

/* Encoder flags */
#define QMB_ENCODER_FLAG_MODE2 0x1u
#define QMB_ENCODER_FLAG_AUDIO 0x2u
#define QMB_ENCODER_FLAG_AUDIO_ONLY_BOARD 0x4u /* encoder 0 only */

typedef struct BoardInfo
{
    char typeName[64];
    char serialNumber[16]; /* EEPROM bytes 16..27 */
    uint32_t subsystemId;  /* board type code 0x100..0x104 */
    uint32_t features;
    uint32_t zero;
    int32_t ledCount;
    int32_t configSize; /* 128 */
    int32_t boardRevision;
    int32_t assembly; /* 0 when the EEPROM holds 0xFF */
    uint8_t unused[916];
    QMB_AudioBlock audioIn;
    QMB_AudioBlock audioOut;
    QMB_IoBlock alarmIn;
    QMB_IoBlock relayOut;
    QMB_CountBlock videoIn;
    QMB_CountBlock monitorOut;
    QMB_ChipBlock encoders;
    QMB_ChipBlock decoders;
    QMB_CountBlock display;
    uint8_t tail[1024];
} BoardInfo;

/* StateTime: a state value with the board time of its last change, 64 bytes. Year is 2000 + the
 * date's year, except in the display frame callback, which gives the date's year + 100. */
typedef struct StateTime
{
    int32_t state;
    uint16_t year, month, day, hour, minute, second, millisecond;
    uint16_t zero;
    uint32_t flag;        /* 1; the watchdog gives 0 when no event is recorded */
    uint8_t reserved[40]; /* never written */
} StateTime;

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

/* ---- Board ------------------------------------------------------------------------------- */

/* Board parameter kinds (QMB_Board_GetParm / QMB_Board_SetParm) */
#define QMB_BOARD_PARM_TIMEOUT 0                /* command time-out in ms; -1 no limit */
#define QMB_BOARD_PARM_TEMPERATURE 1            /* degrees C; set: alarm threshold -55..125 */
#define QMB_BOARD_PARM_VERSION 2                /* 67077 (1.6.5); no device needed */
#define QMB_BOARD_PARM_BUILD 3                  /* 27912; no device needed */
#define QMB_BOARD_PARM_FLAG4 4                  /* 0..1, kept */
#define QMB_BOARD_PARM_DEFAULT_VIDEO_STANDARD 5 /* 0 NTSC, 1 PAL; written to QMBAPI.ini */
#define QMB_BOARD_PARM_VIDEO_STANDARD 6         /* standard in force */
#define QMB_BOARD_PARM_MAX_GOP_M 7
/* The record's address: a 64-bit process address needs the whole double, so all eight bytes of
 * the double hold it (the original wrote four). */
#define QMB_BOARD_PARM_RECORD_ADDRESS ((int)0x87654321u)
#define QMB_BOARD_PARM_DSP_PRINT_DUMP ((int)0x87654322u) /* writes c:/dpdump.txt */

/* Register spaces of QMB_Board_RegRead / QMB_Board_RegWrite */
#define QMB_REG_SPACE_DSP 0
#define QMB_REG_SPACE_PLX 1

/* Brings a board up: device 1..8 names the board registered under DEVICE001..DEVICE008 of
 * QMBAPI.ini; a PCI location word (QMB_PCI_LOCATION) brings the board at that position up in
 * slot 0. flag must be 0. Every other board function brings its board up on demand.
 * 0; QMB_ERR_DEVICE_NUMBER; QMB_ERR_VALUE; QMB_ERR_BOARD_IN_USE; QMB_ERR_INIT;
 * QMB_ERR_BOARD_MISMATCH; QMB_ERR_NOT_SUPPORTED; or a status of the bring-up. */
QMBAPI_EXPORT int QMB_Board_Init(int device, int flag);
/* Releases everything the board's bring-up holds and clears its slot; 0 also for a board that
 * is not up. QMB_ERR_RUN_STATE when called from one of the board's own callbacks. */
QMBAPI_EXPORT int QMB_Board_Cleanup(int device, int flag);
/* Board parameters, kinds QMB_BOARD_PARM_*. */
QMBAPI_EXPORT int QMB_Board_GetParm(int device, int kind, double* value);
QMBAPI_EXPORT int QMB_Board_SetParm(int device, int kind, double value);

/* ---- Callbacks ---------------------------------------------------------------------------- */

/* QMB_SetCallback kinds: function(user, kind, value) on the device's streamer thread */
#define QMB_CB_ENCODER_DATA 0
#define QMB_CB_DECODER_SPACE 1
#define QMB_CB_DIN 2
#define QMB_CB_VIN 3
#define QMB_CB_BUTTON 4
#define QMB_CB_TEMPERATURE 5
/* QMB_SetCallbackEx kinds: function(user, kind, index, data, size) */
#define QMB_CBEX_PACKET 0
#define QMB_CBEX_RECORD_FILTER 1
#define QMB_CBEX_PLAY_POSITION 2
#define QMB_CBEX_VGA_FRAME 3

typedef int (*QMB_CALLBACK)(void* user, int kind, int value);
typedef int (*QMB_CALLBACK_EX)(void* user, int kind, int index, void* data, int size);

/* ---- Decoder: the ring of packets the board's decoder takes -------------------------------- */

/* Decoder parameter kinds (one value per decoder and channel) */
#define QMB_DECODER_PARM_MODE 0 /* coding mode 0-4 the channel is decoded in; default 4 */
/* Trick-play codes of QMB_Decoder_Mode: 96, 128 (pause), 256 (normal), 289, 290 (two and four
 * times), 321, 322 (half and a quarter), 512 */

/* 0 when a packet of length bytes fits now, else QMB_ERR_FULL; stores the decoder's running state
 * and the filled slots. QMB_ERR_NULL_POINTER. */
QMBAPI_EXPORT int QMB_Decoder_Check(int device, unsigned* state, int* filled, unsigned length);
/* Places one packet (32 zero bytes follow it). QMB_ERR_RUN_STATE when the decoder is not running;
 * QMB_ERR_TIMEOUT when no room comes within the command time-out. Not at the same time as
 * playback, which feeds the ring from the device's streamer thread. */
QMBAPI_EXPORT int QMB_Decoder_Copy(int device, int decoder, unsigned length, const void* data);
/* Resets the ring and starts the decoder (a running decoder is stopped first); QMB_ERR_NULL_POINTER
 * without a decode buffer; QMB_ERR_TIMEOUT. The play positions restart with the ring. */
QMBAPI_EXPORT int QMB_Decoder_Start(int device, int decoder);
QMBAPI_EXPORT int QMB_Decoder_Stop(int device, int decoder);
/* Drops every slot after the one the decoder takes. The decoder is paused around it, so it cannot
 * move on meanwhile; QMB_ERR_TIMEOUT when it cannot be paused (then nothing is dropped). */
QMBAPI_EXPORT int QMB_Decoder_Flush(int device, int decoder);
/* QMB_ERR_VALUE for a code not in the list; QMB_ERR_TIMEOUT. */
QMBAPI_EXPORT int QMB_Decoder_Mode(int device, int decoder, int mode);
/* QMB_ERR_DECODER_NUMBER; QMB_ERR_CHANNEL; QMB_ERR_PARM_KIND; QMB_ERR_NULL_POINTER; SetParm also
 * QMB_ERR_RUN_STATE while the decoder runs and QMB_ERR_VALUE for a value that is not 0-4 as a
 * signed 16-bit number (-1 and 65536 are refused). */
QMBAPI_EXPORT int QMB_Decoder_GetParm(int device, int decoder, int channel, int kind, double* value);
QMBAPI_EXPORT int QMB_Decoder_SetParm(int device, int decoder, int channel, int kind, double value);

/* ---- Playback: a recording shown through the board's decoder ------------------------------- */

/* QMB_Play_Mode modes */
#define QMB_PLAY_PAUSE 0
#define QMB_PLAY_SLOWER 1
#define QMB_PLAY_SLOW 2
#define QMB_PLAY_NORMAL 3
#define QMB_PLAY_FAST 4
#define QMB_PLAY_FASTER 5
#define QMB_PLAY_FIRST 6
#define QMB_PLAY_PREVIOUS 7
#define QMB_PLAY_NEXT 9
#define QMB_PLAY_LAST 10

/* Opens a recording (closing the one open); the channels chosen and the feed are forgotten. The
 * recording store's status. The player argument of the Play family is not used. */
QMBAPI_EXPORT int QMB_Play_Open(int device, int player, const char* path);
QMBAPI_EXPORT int QMB_Play_Close(int device, int player);
/* The recording's channels and the first five fields of each one's ChannelInfo (64 bytes each,
 * strevo/store_records.h). -1 without a recording; QMB_ERR_NULL_POINTER. */
QMBAPI_EXPORT int QMB_Play_GetChannels(int device, int player, int* count, int* channels,
                                       struct ChannelInfo* descriptions);
/* Chooses up to the channel count of encoder chip 0 channels and places them in the windows of a
 * layout of that many; rewinds. QMB_ERR_WINDOW_COUNT; -1 without a recording or for a channel it
 * does not describe (nothing is sent then); QMB_ERR_NULL_POINTER. */
QMBAPI_EXPORT int QMB_Play_SetSequence(int device, int player, int count, const int* channels);
/* Starts the decoder and feeds it; play positions reach QMB_CBEX_PLAY_POSITION (index 0, a
 * PacketHeaderInfo) once the decoder has taken two later packets of the channel. */
QMBAPI_EXPORT int QMB_Play_Start(int device, int player);
QMBAPI_EXPORT int QMB_Play_Stop(int device, int player);
/* Speeds (0-5) return the decoder's status; jumps (6, 7, 9, 10) flush and feed at once; -1 for an
 * invalid mode or a read error of a jump. */
QMBAPI_EXPORT int QMB_Play_Mode(int device, int player, int mode);

/* ---- PC display: windows of the board's display output in the PC's memory ------------------ */

/* Pixel format codes of surfaces and system buffers */
#define QMB_VGA_RGB555 4
#define QMB_VGA_RGB565 8
#define QMB_VGA_RGB24 16
#define QMB_VGA_RGB32 32
#define QMB_VGA_YV12 64
#define QMB_VGA_UYVY 4096
#define QMB_VGA_GREY 0x4000

/* Every call: QMB_ERR_NOT_SUPPORTED on a board without the display path; QMB_ERR_WINDOW for a page
 * not below the page count. Surfaces are the device's system buffers 0-4 (QMB_ERR_CHANNEL outside,
 * QMB_ERR_NULL_POINTER for an index that holds none). */
QMBAPI_EXPORT int QMB_Vga_Start(int device);
QMBAPI_EXPORT int QMB_Vga_Stop(int device);
/* One full-frame window on the page; QMB_ERR_VALUE when it does not fit the surface, is empty or
 * taller than 576 lines. */
QMBAPI_EXPORT int QMB_Vga_Window(int device, int page, int surface, unsigned left, unsigned top,
                                 unsigned width, unsigned height);
QMBAPI_EXPORT int QMB_Vga_WindowsLockEna(int device, int page, const int* enables);
/* QMB_ERR_PARM_KIND for a window not on the page. */
QMBAPI_EXPORT int QMB_Vga_WindowsUnlock(int device, int page, int window, int spare);
/* A window's pixels: a 40-byte bitmap info header (height negative: rows top down) and width x
 * height pixels of blue, green, red, rows width x 3 bytes apart with no padding to four bytes, as
 * the board's earlier libraries gave them: an ordinary bitmap reader needs the rows padded for
 * widths where 3 x width is not a multiple of 4. *length: in the buffer's size, out the bytes
 * written (width x height x 3 + 40). QMB_ERR_BUFFER_SIZE (with *length the size needed);
 * QMB_ERR_PARM_KIND for a window outside 0-15; QMB_ERR_VALUE when the window no longer fits its
 * surface; QMB_ERR_PIXEL_TYPE. */
QMBAPI_EXPORT int QMB_Vga_Capture(int device, int page, int window, void* out, unsigned* length);
/* Allocates system buffer `index` (size 0 frees it): *address gets its process address.
 * QMB_ERR_PIXEL_TYPE for a format not listed above; QMB_ERR_VALUE for a zero pitch, a size below
 * one line, or an index that already holds a buffer (free it first). */
QMBAPI_EXPORT int QMB_Vga_SysAllocate(int device, int index, void** address, unsigned size, unsigned pitch,
                                      unsigned format);

#ifdef __cplusplus
}
#include <cstddef>
static_assert(sizeof(BoardInfo) == 9216);
static_assert(offsetof(BoardInfo, serialNumber) == 64);
static_assert(offsetof(BoardInfo, subsystemId) == 80);
static_assert(offsetof(BoardInfo, features) == 84);
static_assert(offsetof(BoardInfo, ledCount) == 92);
static_assert(offsetof(BoardInfo, configSize) == 96);
static_assert(offsetof(BoardInfo, boardRevision) == 100);
static_assert(offsetof(BoardInfo, assembly) == 104);
static_assert(offsetof(BoardInfo, audioIn) == 1024);
static_assert(offsetof(BoardInfo, audioIn.values) == 1024 + 16);
static_assert(offsetof(BoardInfo, audioOut) == 1536);
static_assert(offsetof(BoardInfo, alarmIn) == 2048);
static_assert(offsetof(BoardInfo, alarmIn.values) == 2048 + 8);
static_assert(offsetof(BoardInfo, relayOut) == 2560);
static_assert(offsetof(BoardInfo, videoIn) == 3072);
static_assert(offsetof(BoardInfo, monitorOut) == 4096);
static_assert(offsetof(BoardInfo, encoders) == 5120);
static_assert(offsetof(BoardInfo, encoders.flags) == 5120 + 4);
static_assert(offsetof(BoardInfo, encoders.memory) == 5120 + 20);
static_assert(offsetof(BoardInfo, decoders) == 6144);
static_assert(offsetof(BoardInfo, decoders.memory) == 6144 + 20);
static_assert(offsetof(BoardInfo, display) == 7168);
static_assert(sizeof(StateTime) == 64);
static_assert(offsetof(StateTime, year) == 4);
static_assert(offsetof(StateTime, millisecond) == 16);
static_assert(offsetof(StateTime, zero) == 18);
static_assert(offsetof(StateTime, flag) == 20);
#endif

#endif
