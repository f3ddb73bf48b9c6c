/* QMBAPI: the board SDK's exported interface. Plain C functions over device numbers; every
 * result is a status code (0 success, negative failure) unless a function says otherwise.
 * Sections: export macro, status codes, shared records, then one section per function family. */
#ifndef QMBAPI_H
#define QMBAPI_H

#include <stdint.h>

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
/* The decoded form of a packet header that QMB_Encoder_GetPacketHeader fills and the
 * play-position callback passes: 96 bytes, a fixed layout. */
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

/* A PCI location word stands for a device number in QMB_Board_Init, QMB_Board_GetInfo and
 * QMB_Board_Locate: bit 31 (long form) or bit 15 (short form) set; bus in bits 8-15 (long form
 * whose upper 16 bits are not all ones) or 8-14, device in bits 3-7, function in bits 0-2 (so
 * every negative device argument is a location word). Passed where the functions take a device. */
typedef int32_t PciLocation;
#define QMB_PCI_LOCATION(bus, device, function)                                                              \
    ((PciLocation)(0x80000000u | ((unsigned)(bus) << 8) | ((unsigned)(device) << 3) | (unsigned)(function)))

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
 * slot 0. flag must be 0. Every other board function brings its board up on demand. A board
 * that is up already answers 0. 0; QMB_ERR_DEVICE_NUMBER; QMB_ERR_VALUE; QMB_ERR_BOARD_IN_USE
 * (another process holds the board, or slot 0 holds the board of another location); QMB_ERR_INIT;
 * QMB_ERR_BOARD_MISMATCH; QMB_ERR_NOT_SUPPORTED; or a status of the bring-up. */
QMBAPI_EXPORT int QMB_Board_Init(int device, int flag);
/* Releases everything the board's bring-up holds and clears its slot; 0 also for a board that
 * is not up. QMB_ERR_RUN_STATE, and the board stays up, when called from inside the board: from
 * one of its callbacks or from the function handed to its QMB_Encoder_Proc. */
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

/* ---- Window layouts, page sequences and monitor outputs ---------------------------------- */

/* The rectangle of window `window` of the `layout`-window layout (1, 2, 3, 4, 6, 7, 8, 9, 10, 13
 * or 16) on the 720-pixel frame of the device's video standard. 0; QMB_ERR_DEVICE_NUMBER for a
 * device outside 0..8; QMB_ERR_NULL_POINTER; QMB_ERR_WINDOW_COUNT for a layout or window that
 * does not exist. */
QMBAPI_EXPORT int QMB_Board_GetWindowRect(int device, int layout, int window, int* x, int* y, int* width,
                                          int* height);

/* Page sequences: `count` (input, page) pairs, input -1 an empty window, pages 0..15 in
 * non-decreasing order without gaps (null pages: all on page 0); at most 256 pairs and 16
 * windows a page (else QMB_ERR_WINDOW_COUNT). Every refusal comes before anything is sent. */
QMBAPI_EXPORT int QMB_Encoder_SetSequence(int device, int encoder, int count, const int* inputs,
                                          const int* pages);
QMBAPI_EXPORT int QMB_Vga_SetSequence(int device, int count, const int* inputs, const int* pages);

/* Monitor outputs. Colours -1 (erase) .. 7; text sizes 1..7. */
#define QMB_VOUT_COLOR_BARS 0
QMBAPI_EXPORT int QMB_Vout_GetStringHeight(int device, int output, int size, int* height);
/* Characters the size's font lacks (and bytes 0x80 and up) are measured as '.'; size 7 as size
 * 6's height and its '.' for every character. */
QMBAPI_EXPORT int QMB_Vout_GetStringWidth(int device, const char* text, int size, int* width);
QMBAPI_EXPORT int QMB_Vout_Clear(int device, int output);
QMBAPI_EXPORT int QMB_Vout_PutPt(int device, int output, int x, int y, int colour);
QMBAPI_EXPORT int QMB_Vout_Putc(int device, int output, int x, int y, int character, int size, int colour);
QMBAPI_EXPORT int QMB_Vout_PutLine(int device, int output, int x1, int y1, int x2, int y2, int colour);
/* Draws at most the first 80 characters; the caller's text is only read. */
QMBAPI_EXPORT int QMB_Vout_Puts(int device, int output, int x, int y, const char* text, int size, int colour);
QMBAPI_EXPORT int QMB_Vout_SetParm(int device, int output, int kind, double value);
QMBAPI_EXPORT int QMB_Vout_GetParm(int device, int output, int kind, double* value);
/* `inputs` holds the windows of one page: count is the layout. */
QMBAPI_EXPORT int QMB_Vout_SetSequence(int device, int output, int count, const int* inputs);
QMBAPI_EXPORT int QMB_Vout_SetSequenceEx(int device, int output, int count, const int* inputs);
/* Widths are rounded down to 16 pixels; a thickness above 16 is QMB_ERR_VALUE. */
QMBAPI_EXPORT int QMB_Vout_PutBorder(int device, int output, int window, int thickness, int colour);

/* ---- Encoder chips ------------------------------------------------------------------------ */

/* Command kinds of QMB_Board_MpegWrite */
#define QMB_MPEG_COMMAND 3

/* Sends one command of `count` 16-bit words (word 0 the command code) to encoder chip `encoder`
 * through the DSP, after the chip's 1500 ms spacing from its last start or stop. 0;
 * QMB_ERR_ENCODER_NUMBER; QMB_ERR_PARM_KIND for a kind other than QMB_MPEG_COMMAND; QMB_ERR_VALUE
 * for a count outside 1..56; QMB_ERR_NULL_POINTER; QMB_ERR_TIMEOUT when the DSP did not pass the
 * command on (the original reported 0 whatever happened). */
QMBAPI_EXPORT int QMB_Board_MpegWrite(int device, int encoder, int kind, int count,
                                      const unsigned short* words);
/* Reading from a chip is not offered: QMB_ERR_ENCODER_NUMBER or QMB_ERR_PARM_KIND. */
QMBAPI_EXPORT int QMB_Board_MpegRead(int device, int encoder, ...);

/* ---- Video inputs -------------------------------------------------------------------------- */

/* Video input parameter kinds (QMB_Vin_GetParm / QMB_Vin_SetParm) */
#define QMB_VIN_PARM_BRIGHTNESS 0 /* 0..255, default 128 */
#define QMB_VIN_PARM_CONTRAST 1   /* 0..255, default 128 */
#define QMB_VIN_PARM_SATURATION 2 /* 0..255, default 128 */
#define QMB_VIN_PARM_HUE 3        /* 0..255, default 128 */
#define QMB_VIN_PARM_SHARPNESS 4  /* 0..255, default 255 */
#define QMB_VIN_PARM_PLL_RATE 5   /* 0..3, default from vinPllRateBitfield */

/* The kept value of an input's parameter (as it was set, not truncated). 0; QMB_ERR_CHANNEL;
 * QMB_ERR_NULL_POINTER; QMB_ERR_PARM_KIND. */
QMBAPI_EXPORT int QMB_Vin_GetParm(int device, int input, int kind, double* value);
/* Writes a parameter into the input's video decoder; the value truncated must lie in the kind's
 * range. 0; QMB_ERR_CHANNEL; QMB_ERR_PARM_KIND; QMB_ERR_VALUE; -1 when the chip could not be
 * written (the value is not kept). */
QMBAPI_EXPORT int QMB_Vin_SetParm(int device, int input, int kind, double value);
/* 1 when the input has a signal, else 0; input -1 gives a mask of the board's inputs with a
 * signal (bit n = input n). 0; QMB_ERR_CHANNEL; QMB_ERR_NULL_POINTER. */
QMBAPI_EXPORT int QMB_Vin_GetState(int device, int input, int* state);
/* QMB_Vin_GetState into the record's state, with the board time of the last change of any
 * input. `reserved` is not read. 0; its errors; QMB_ERR_NULL_POINTER; QMB_ERR_STRUCT_SIZE for a
 * size below 64. */
QMBAPI_EXPORT int QMB_Vin_GetStateEx(int device, int input, int reserved, StateTime* record,
                                     unsigned int size);
/* Masks a rectangle of the input's picture (frame pixels and lines, in steps of 4): it must lie
 * inside 720 x 480 (NTSC in force) or 720 x 576 (PAL) with left, top, width and height not
 * negative. 0; QMB_ERR_CHANNEL; QMB_ERR_MASK; -1 when the FPGA could not be written, so a
 * privacy mask is never reported in place when it is not. */
QMBAPI_EXPORT int QMB_Vin_SetMask(int device, int input, int left, int top, int width, int height);

/* Sets the function the device's streamer thread calls for a kind of event (QMB_CB_*); a null
 * function turns the kind off. The function and its user word are replaced together. A callback
 * may call the other exports (record start and stop included) but must not clean up its own
 * device (QMB_Board_Cleanup answers QMB_ERR_RUN_STATE there).
 * 0; QMB_ERR_PARM_KIND for a kind outside 0..5. */
QMBAPI_EXPORT int QMB_SetCallback(int device, int kind, QMB_CALLBACK function, void* user);
/* The same for the extended kinds QMB_CBEX_*; QMB_ERR_PARM_KIND outside 0..3. */
QMBAPI_EXPORT int QMB_SetCallbackEx(int device, int kind, QMB_CALLBACK_EX function, void* user);

/* ---- Board description -------------------------------------------------------------------- */

/* Copies the board's description (size at least sizeof(BoardInfo), else QMB_ERR_VALUE). A PCI
 * location word describes only the board at that location: QMB_ERR_BOARD_IN_USE while slot 0
 * holds another board. Otherwise slot 0 is cleaned up before the call returns, also when it was
 * up before the call: a client that keeps its board up in slot 0 reads its description with
 * device 0. A board that cannot be brought up by location yields its bring-up
 * failure MADE POSITIVE with a record holding only the serial number the inventory QMBHW.ini
 * keeps for its position (-1 without one): test for != 0, not < 0. */
QMBAPI_EXPORT int QMB_Board_GetInfo(int device, BoardInfo* info, unsigned size);
/* Base address registers 0 of the board's DSP, PLX and UART functions (0 for a function the
 * board does not have), each after its identity was checked; nothing is brought up. Device
 * 1..8 or a PCI location word, which names the board at that location also while slot 0 holds
 * another one. 0; QMB_ERR_BOARD_MISMATCH when an identity differs (the others
 * are still given); QMB_ERR_NULL_POINTER; QMB_ERR_DEVICE_NUMBER; -1 without PCI access. */
QMBAPI_EXPORT int QMB_Board_Locate(int device, unsigned* boardWindow, unsigned* bridgeWindow,
                                   unsigned* uartWindow);

/* ---- Board I/O ---------------------------------------------------------------------------- */

/* Alarm inputs: input n (0..count-1), QMB_DIN_ALL for the word of all inputs (bit n = input n),
 * QMB_DIN_BUTTON for the button word. Waits the DSP's debounce time + 2 ms first. */
#define QMB_DIN_ALL (-1)
#define QMB_DIN_BUTTON (-2)
QMBAPI_EXPORT int QMB_Din_GetState(int device, int input, int* state);
/* The state with the board time of the last change of any alarm input. QMB_ERR_STRUCT_SIZE
 * below 64 bytes; the third argument is not read. */
QMBAPI_EXPORT int QMB_Din_GetStateEx(int device, int input, int reserved, StateTime* record, unsigned size);
/* Alarm trigger of one alarm input (0..count-1): while the input is active (its bit equals
 * polarity != 0), packets of the listed trigger indices get the alarm frame flag 0x40. A trigger
 * index is the video input feeding the channel (0..15) or 16 + n for audio channel n. Replaces
 * the input's list; every index is checked first (QMB_ERR_CHANNEL outside 0..31, nothing changed),
 * QMB_ERR_NULL_POINTER for a null list with a count, QMB_ERR_VALUE for a negative count. */
QMBAPI_EXPORT int QMB_Din_Trigger(int device, int input, int polarity, int count, const int* triggerIndices);
/* Relay output n to state 0 or 1 (QMB_ERR_VALUE otherwise), or output -1: every relay from the
 * low 16 bits of state. -1 when the relay expander did not take the word (the relays stay). */
QMBAPI_EXPORT int QMB_Dout_SetState(int device, int output, int state);
/* LED led to state 0 or 1. QMB_ERR_NOT_SUPPORTED without LEDs; QMB_ERR_VALUE; QMB_ERR_PARM_KIND
 * for an LED the board does not have. */
QMBAPI_EXPORT int QMB_Board_SetLED(int device, int led, int state);
/* Arms the watchdog for time (0..1023, else QMB_ERR_VALUE; units of the board's firmware, each
 * call restarts it). Times 1021..1023 arm the longest the FPGA can count (as 1020). */
QMBAPI_EXPORT int QMB_Board_WatchDog(int device, unsigned time);
/* The watchdog's event record: flag (offset 20) 1 when an expiry is recorded, with its time;
 * the state field is not written. QMB_ERR_STRUCT_SIZE below 64 bytes. */
QMBAPI_EXPORT int QMB_Board_WatchDogGetStateEx(int device, StateTime* record, unsigned size);
/* Clears the event record (EEPROM and the DSP's copy); the arguments after the device are not
 * read. The EEPROM write's failure is returned. */
QMBAPI_EXPORT int QMB_Board_WatchDogSetStateEx(int device, int reserved1, int reserved2);
/* Audio input and output parameters, kinds 0 and 1 (QMB_ERR_PARM_KIND otherwise). They cannot
 * be set: SetParm answers QMB_ERR_NOT_SUPPORTED after its checks. */
QMBAPI_EXPORT int QMB_Ain_GetParm(int device, int input, int kind, double* value);
QMBAPI_EXPORT int QMB_Aout_GetParm(int device, int output, int kind, double* value);
QMBAPI_EXPORT int QMB_Ain_SetParm(int device, int input, int kind, ...);
QMBAPI_EXPORT int QMB_Aout_SetParm(int device, int output, int kind, ...);
/* operation 0: a physically contiguous buffer of 2 x count bytes for the DSP (a buffer already
 * held is freed first), its address in *address; QMB_ERR_VALUE for a count outside
 * 0..0x3FFFFFFF; QMB_ERR_FULL when none can be had. operation 1: frees it. */
QMBAPI_EXPORT int QMB_Board_AllocateBuffer(int device, int operation, int count, void** address);

/* ---- Encoder packet ring ------------------------------------------------------------------ */

/* The largest packet a board delivers: the destination of QMB_Encoder_Copy must hold it. */
#define QMB_ENCODER_MAX_PACKET 1048544
/* function(user, -1, chip, packet, length): the packet lies in the board's buffer and is valid
 * only during the call; it is released to the board after the call returns. The function runs
 * inside the SDK as a callback does and may call the other exports, except that on its own device
 * QMB_Board_Cleanup answers QMB_ERR_RUN_STATE, and so do QMB_Encoder_Copy and QMB_Encoder_Proc:
 * the packet in hand is the one they would take next (Copy answers QMB_ERR_STREAM_BUSY first
 * while the device records). */
typedef int (*QMB_PACKET_FUNCTION)(void* user, int kind, int chip, void* packet, int length);
/* The running-encoder mask and the number of packets waiting. */
QMBAPI_EXPORT int QMB_Encoder_Check(int device, int* running, int* waiting);
/* Takes one packet (header repaired) into destination. QMB_ERR_STREAM_BUSY while an encoder of
 * the device records; QMB_ERR_RUN_STATE when nothing runs and nothing waits, and inside a packet
 * function of the device (QMB_PACKET_FUNCTION); QMB_ERR_TIMEOUT
 * when nothing arrives within the command time-out (the encoders keep running); a refused
 * packet's status (it is consumed; the next call takes the next one). */
QMBAPI_EXPORT int QMB_Encoder_Copy(int device, int* chip, unsigned* length, void* destination);
/* Takes one packet and hands it to function on the calling thread; its result, or a status as
 * for QMB_Encoder_Copy (no record check: do not call while the device records). */
QMBAPI_EXPORT int QMB_Encoder_Proc(int device, QMB_PACKET_FUNCTION function, void* user);

/* ---- Encoder control and recording parameters ----------------------------------------------- */

/* Encoder parameter kinds (QMB_Encoder_SetParm / QMB_Encoder_GetParm), per encoder and channel */
#define QMB_ENCODER_PARM_MODE 0             /* 0 motion JPEG .. 4 MPEG-4; encoder stopped */
#define QMB_ENCODER_PARM_QUALITY 1          /* 1..31, 1..100 in mode 0; rate control 0 only */
#define QMB_ENCODER_PARM_RATE_CONTROL 2     /* 0..2, non-zero not in mode 0; encoder stopped */
#define QMB_ENCODER_PARM_BIT_RATE 3         /* rate control on; value x 8192 / 1000 in 1..1023 */
#define QMB_ENCODER_PARM_GOP_N 4            /* 1..255 */
#define QMB_ENCODER_PARM_GOP_M 5            /* 1..QMB_BOARD_PARM_MAX_GOP_M */
#define QMB_ENCODER_PARM_FRAME_RATE 6       /* 1..255; ends frame-mask mode */
#define QMB_ENCODER_PARM_PACKED_FIELDS 7    /* any integer */
#define QMB_ENCODER_PARM_MPEG 8             /* encoder stopped */
#define QMB_ENCODER_PARM_CHANNELS 9         /* encoder (channel 0): read only */
#define QMB_ENCODER_PARM_ENCODER_SWITCH 10  /* encoder (channel 0); encoder stopped */
#define QMB_ENCODER_PARM_START_FLAG 11      /* encoder (channel 0) with audio; set only */
#define QMB_ENCODER_PARM_FRAME_RATE_BASE 12 /* 1..255 */
#define QMB_ENCODER_PARM_AUDIO_FIXED 13     /* audio channel; only 1 */
#define QMB_ENCODER_PARM_AUDIO_ENABLE 14    /* audio channel; 0 or 1 */
#define QMB_ENCODER_PARM_AUDIO_RATE 15      /* encoder (channel 0): 8..12 (audio-only board 8..10) */
#define QMB_ENCODER_PARM_FRAME_MASK 16      /* from QMB_Encoder_FrameRateBitmask; frame-mask mode */

/* Record parameter kinds (QMB_Record_SetParm / QMB_Record_GetParm), per encoder and channel 0-31 */
#define QMB_RECORD_PARM_WIDTH 0        /* capture width / 16; set by the window layout */
#define QMB_RECORD_PARM_HEIGHT 1       /* capture height / 16; set by the window layout */
#define QMB_RECORD_PARM_DISABLE 2      /* non-zero: the channel is never written */
#define QMB_RECORD_PARM_TRIGGER_MASK 3 /* frame flag bits (within 0xE0); 0 writes every group */
#define QMB_RECORD_PARM_PRE_TRIGGER 4  /* later key frames before a group is decided: 1..108000 */
#define QMB_RECORD_PARM_INPUT 5        /* video input of the channel, -1 none; set by the layout */
#define QMB_RECORD_PARM_MOTION_SET_COUNT 6
#define QMB_RECORD_PARM_MOTION_CLEAR_COUNT 7

/* ---- Encoder control ------------------------------------------------------------------------ */

/* A channel's parameter (QMB_ENCODER_PARM_*): 0; QMB_ERR_ENCODER_NUMBER; QMB_ERR_CHANNEL;
 * QMB_ERR_VALUE; QMB_ERR_RUN_STATE where the kind needs the encoder stopped; QMB_ERR_NOT_SUPPORTED
 * for the audio kinds on an encoder without audio; QMB_ERR_PARM_KIND. */
QMBAPI_EXPORT int QMB_Encoder_SetParm(int device, int encoder, int channel, unsigned kind, double value);
/* 0; QMB_ERR_NULL_POINTER; QMB_ERR_PARM_KIND (also for QMB_ENCODER_PARM_START_FLAG); QMB_ERR_CHANNEL. */
QMBAPI_EXPORT int QMB_Encoder_GetParm(int device, int encoder, int channel, unsigned kind, double* value);
/* The motion mask, 54 bytes: 0; QMB_ERR_CHANNEL; QMB_ERR_NULL_POINTER. */
QMBAPI_EXPORT int QMB_Encoder_SetMask(int device, int encoder, int channel, const unsigned char* mask);
/* 0; QMB_ERR_NULL_POINTER without an encode buffer; QMB_ERR_NO_CHANNELS; QMB_ERR_TIMEOUT. */
QMBAPI_EXPORT int QMB_Encoder_Start(int device, int encoder);
/* encoder -1 stops all: 0; QMB_ERR_RUN_STATE for a stopped encoder; QMB_ERR_TIMEOUT. */
QMBAPI_EXPORT int QMB_Encoder_Stop(int device, int encoder);
/* on, level 0..4 (low 8 bits), 16 value bytes: 0; QMB_ERR_RUN_STATE; QMB_ERR_VALUE;
 * QMB_ERR_NULL_POINTER. */
QMBAPI_EXPORT int QMB_Encoder_Watermark(int device, int encoder, int on, unsigned level,
                                        const unsigned char* value);

/* ---- Recorder ----------------------------------------------------------------------------- */

/* Record parameters (QMB_RECORD_PARM_*) of channels 0-31: 0; QMB_ERR_CHANNEL; QMB_ERR_PARM_KIND;
 * QMB_ERR_NULL_POINTER; set: QMB_ERR_NOT_SUPPORTED for width, height and input, QMB_ERR_VALUE for a
 * pre-trigger depth outside 1..108000. */
QMBAPI_EXPORT int QMB_Record_GetParm(int device, int encoder, int channel, int kind, double* value);
QMBAPI_EXPORT int QMB_Record_SetParm(int device, int encoder, int channel, unsigned kind, double value);
/* Finishes the groups the current recording began, closes it and opens path (null: none). With a
 * path: the store's status of opening it. Without: 0, or the store's write error when a write to
 * the recording failed (the failure closed the recording at once; nothing more was written to
 * it); the error is answered once, and an open with a path forgets it. Called from inside the
 * record filter for the same encoder: QMB_ERR_STREAM_BUSY. */
QMBAPI_EXPORT int QMB_Record_Open(int device, int encoder, const char* path);
/* QMB_Record_Open without a path. */
QMBAPI_EXPORT int QMB_Record_Close(int device, int encoder);
/* Empties the queue and starts the encoder; the encoder records only when the start succeeded.
 * The status of QMB_Encoder_Start (a write error is the close's to answer). */
QMBAPI_EXPORT int QMB_Record_Start(int device, int encoder);
/* Stops the encoder and leaves the queue. The status of QMB_Encoder_Stop (a write error is the
 * close's to answer). */
QMBAPI_EXPORT int QMB_Record_Stop(int device, int encoder);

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

/* Opens a recording (closing the one open); the channels chosen and the feed are forgotten, and
 * what the decoder still holds of the feed is dropped as a jump drops it (but the packet it is
 * taking), so the next recording plays as soon as its channels are chosen. The recording store's
 * status. The player argument of the Play family is not used. */
QMBAPI_EXPORT int QMB_Play_Open(int device, int player, const char* path);
QMBAPI_EXPORT int QMB_Play_Close(int device, int player);
/* The recording's channels and the first five fields of each one's ChannelInfo (64 bytes each,
 * qmb/STREVO.h). -1 without a recording; QMB_ERR_NULL_POINTER. Declared here at file scope: in C,
 * a struct first named in a parameter list is another type than STREVO.h's. */
struct ChannelInfo;
QMBAPI_EXPORT int QMB_Play_GetChannels(int device, int player, int* count, int* channels,
                                       struct ChannelInfo* descriptions);
/* Chooses up to the channel count of encoder chip 0 channels and places them in the windows of a
 * layout of that many; rewinds, and feeds the decoder at once while playing. QMB_ERR_WINDOW_COUNT;
 * -1 without a recording or for a channel it does not describe (nothing is sent then);
 * QMB_ERR_NULL_POINTER. */
QMBAPI_EXPORT int QMB_Play_SetSequence(int device, int player, int count, const int* channels);
/* Starts the decoder and feeds it; play positions reach QMB_CBEX_PLAY_POSITION (index 0, a
 * PacketHeaderInfo) once the decoder has taken two later packets of the channel. */
QMBAPI_EXPORT int QMB_Play_Start(int device, int player);
QMBAPI_EXPORT int QMB_Play_Stop(int device, int player);
/* Speeds (0-5) send the decoder's trick-play code and return 0 whatever the decoder answers; jumps
 * (6, 7, 9, 10) flush and feed at once, and return 0, -1 for a read error, or the decoder's status
 * when it could not be paused for the flush (nothing dropped then); -1 for an invalid mode.
 * A jump goes from where the player stands: the picture on the screen, or, while none of the last
 * jump's pictures is shown (paused), where that jump landed. Side-by-side key frames of channels
 * that begin their groups together count as one: previous goes back to the key frame before the
 * one that picture follows, next on to the first key frame after it (past the others beside the
 * one it stands on), last to the recording's last; each channel plays on from a key frame. */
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
 * not below the page count. Surface index s (0-4, QMB_ERR_CHANNEL outside) is the device's system
 * buffer s when it holds one, else the overlay of the PC's display device s when it has one, else
 * that device's primary surface; QMB_ERR_NULL_POINTER when none of them is there (always for 4
 * without a system buffer: the PC has at most four display devices). */
QMBAPI_EXPORT int QMB_Vga_Start(int device);
QMBAPI_EXPORT int QMB_Vga_Stop(int device);
/* One full-frame window on the page; QMB_ERR_VALUE when it does not fit the surface, is empty or
 * taller than 576 lines. */
QMBAPI_EXPORT int QMB_Vga_Window(int device, int page, int surface, unsigned left, unsigned top,
                                 unsigned width, unsigned height);
/* The page's windows, as many as its sequence gives it, each showing its layout rectangle of the
 * display output (widths rounded down to 16) at left[i], top[i], width[i] x height[i] of surface
 * surfaces[i] (null: all 0). Every window is checked before anything is written: QMB_ERR_NULL_POINTER
 * for a null array; QMB_ERR_CHANNEL; QMB_ERR_VALUE for a window that does not fit; QMB_ERR_WINDOW_COUNT
 * when the sequence gives the page no layout. */
QMBAPI_EXPORT int QMB_Vga_Windows(int device, int page, const int* surfaces, const unsigned short* left,
                                  const unsigned short* top, const unsigned short* width,
                                  const unsigned short* height);
QMBAPI_EXPORT int QMB_Vga_WindowsLockEna(int device, int page, const int* enables);
/* QMB_ERR_PARM_KIND for a window not placed on the page (by QMB_Vga_Window or QMB_Vga_Windows). */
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

/* Display device parameters (QMB_Vga_GetParm): the primary surface's size. */
#define QMB_VGA_PARM_WIDTH 0
#define QMB_VGA_PARM_HEIGHT 1
/* display: one of the board's display devices (QMB_ERR_CHANNEL otherwise); QMB_ERR_NULL_POINTER;
 * QMB_ERR_PARM_KIND. Nothing can be set: SetParm answers QMB_ERR_PARM_KIND after the display's check. */
QMBAPI_EXPORT int QMB_Vga_GetParm(int device, int display, int kind, double* value);
QMBAPI_EXPORT int QMB_Vga_SetParm(int device, int display, int kind, ...);
/* The display's overlay: a UYVY surface of width x height (the same size again keeps it; 0 x 0 hides
 * and releases it). 0; QMB_ERR_CHANNEL; -1 when it could not be made; QMB_ERR_VGA_ADDRESS when its
 * address cannot be found. */
QMBAPI_EXPORT int QMB_Vga_OvlCreate(int device, int display, unsigned width, unsigned height);
/* Shows the overlay at (left, top), width x height of the screen, the part off the screen cut away;
 * colour_key 0xRRGGBB is the screen colour the overlay shows through (0xFFFFFFFF: none); width or
 * height 0 hides it. 0; QMB_ERR_CHANNEL; QMB_ERR_NULL_POINTER without an overlay; QMB_ERR_VALUE for a
 * size above the screen's or a placement that leaves nothing on it; -1 when DirectDraw failed (a
 * failed show also releases the overlay, which QMB_Vga_OvlCreate then makes anew). */
QMBAPI_EXPORT int QMB_Vga_OvlUpdate(int device, int display, int left, int top, unsigned width,
                                    unsigned height, unsigned colour_key);

/* ---- Board configuration, I2C and registers ---------------------------------------------- */

/* The user configuration area: 128 bytes of the board's EEPROM (bytes 128..255). offset and
 * length must lie inside it (QMB_ERR_VALUE otherwise); length 0 moves nothing. 0; -1 when the
 * EEPROM did not answer; QMB_ERR_TIMEOUT; QMB_ERR_NULL_POINTER for a null buffer. */
QMBAPI_EXPORT int QMB_Board_GetConfig(int device, int offset, int length, void* buffer);
QMBAPI_EXPORT int QMB_Board_SetConfig(int device, int offset, int length, const void* buffer);
/* One transfer on the board's I2C bus, run by its DSP: address is the chip's 8-bit address (bit 0
 * is set for a read, cleared for a write), reg the register byte sent first or -1 for none,
 * length 0..255 (QMB_ERR_VALUE otherwise). A failed read still fills the buffer with what the
 * DSP's transfer area holds. 0; -1 when the chip did not answer; QMB_ERR_TIMEOUT;
 * QMB_ERR_NULL_POINTER for a null buffer with a length. */
QMBAPI_EXPORT int QMB_Board_I2CRead(int device, int address, int reg, int length, void* buffer);
QMBAPI_EXPORT int QMB_Board_I2CWrite(int device, int address, int reg, int length, const void* buffer);
/* The 32-bit register of space QMB_REG_SPACE_DSP (the DSP's register window) or QMB_REG_SPACE_PLX
 * (the PLX bridge's 256 bytes) at offset taken down to a multiple of 4. 0; QMB_ERR_PARM_KIND for
 * another space; QMB_ERR_VALUE for an offset outside the window; QMB_ERR_NOT_SUPPORTED for the
 * PLX space of a board without the bridge; QMB_ERR_NULL_POINTER. */
QMBAPI_EXPORT int QMB_Board_RegRead(int device, int space, int offset, unsigned* value);
QMBAPI_EXPORT int QMB_Board_RegWrite(int device, int space, int offset, unsigned value);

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
