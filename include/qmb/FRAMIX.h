// FRAMIX: software decoding of the boards' recorded streams.
//
// A client creates one decoder context per video stream, tells it the codec and the picture size,
// feeds it one compressed picture at a time and fetches the decoded picture in the format it wants.
//
//   FRAMIX_Open -> [FRAMIX_LowDelay, FRAMIX_SetWatermark] -> FRAMIX_Init -> FRAMIX_Decompress ...
//   (each optionally followed by FRAMIX_GetImage and the queries) -> FRAMIX_Close
//
// End of stream: call FRAMIX_Decompress with length 0 (data may be null) until it reports no
// picture; each such call gives one picture the decoder still held (B-frame reordering, H.264
// reorder delay, the last reference picture).
//
// Results: 0 or a byte count is success; negative values are statuses. Handles come from
// FRAMIX_Open only; any other value is refused (only FRAMIX_Close accepts null).
#pragma once

#include <stdint.h>

#if defined(__GNUC__)
#define FRAMIX_API __attribute__((visibility("default")))
#else
#define FRAMIX_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct FRAMIX_Context* FRAMIX_HANDLE; // opaque

// Codec codes (FRAMIX_Init also takes 12 for MJPEG and 16 for MPEG-4).
#define FRAMIX_CODEC_MJPEG 0x80
#define FRAMIX_CODEC_MPEG2 0x81
#define FRAMIX_CODEC_MPEG2_ALT 0x82
#define FRAMIX_CODEC_H263 0x83
#define FRAMIX_CODEC_MPEG4 0x84
#define FRAMIX_CODEC_H264 0x85

// Picture formats of FRAMIX_GetImage.
#define FRAMIX_IMAGE_I420 0 // planar: Y, then U, then V
#define FRAMIX_IMAGE_YUY2 1
#define FRAMIX_IMAGE_RGB24 2   // R, G, B
#define FRAMIX_IMAGE_BGR24 3   // B, G, R
#define FRAMIX_IMAGE_BGRA32 6  // B, G, R, A (A = 255)
#define FRAMIX_IMAGE_RGB565 9  // little-endian 16-bit words, red in the top 5 bits
#define FRAMIX_IMAGE_RGB555 10 // little-endian 16-bit words, red in bits 10-14, bit 15 zero
#define FRAMIX_IMAGE_UYVY 21
#define FRAMIX_IMAGE_NV12 22 // planar: Y, then interleaved U, V
#define FRAMIX_IMAGE_YV12 23 // planar: Y, then V, then U

// Statuses of FRAMIX_Decompress.
#define FRAMIX_ERR_ARGUMENT (-2)      // got_picture null, length negative, or not a context
#define FRAMIX_ERR_EMPTY_FIRST (-3)   // length 0 while the decoder holds no picture
#define FRAMIX_ERR_NO_START_CODE (-4) // MPEG-4 data not beginning 00 00 01
#define FRAMIX_ERR_EMPTY_FRAME (-5)   // not returned: every path takes the end-of-stream flush
#define FRAMIX_ERR_NO_DECODER (-6)    // no decoder set up; or a motion-JPEG sampling change
#define FRAMIX_ERR_NO_VOP (-7)        // MPEG-4 frame without a picture (nothing decoded)
// Statuses of FRAMIX_GetImage.
#define FRAMIX_ERR_NULL_PLANE (-3)
#define FRAMIX_ERR_OUTPUT_SIZE (-4) // output size 0, negative or too large, or pitch too small
#define FRAMIX_ERR_FORMAT (-5)
#define FRAMIX_ERR_NO_IMAGE (-6) // the context holds no decoded picture
// Statuses of FRAMIX_CheckWatermark.
#define FRAMIX_ERR_WATERMARK_CODEC (-11)
#define FRAMIX_ERR_WATERMARK_OFF (-12) // the stream's decoder does not verify the watermark
#define FRAMIX_ERR_WATERMARK_MISMATCH (-13)
// Status of FRAMIX_DecodeAudio.
#define FRAMIX_ERR_SHORT_BLOCK (-1)

// Picture sizes FRAMIX_Init accepts (1..4096 each way; the watermark-verifying MPEG-4 decoder
// holds at most 720 x 576).
#define FRAMIX_MAX_WIDTH 4096
#define FRAMIX_MAX_HEIGHT 4096

FRAMIX_API FRAMIX_HANDLE FRAMIX_Open(void);
// Stores the low byte of flag; takes effect at the next FRAMIX_Init. Returns that byte.
FRAMIX_API int FRAMIX_LowDelay(FRAMIX_HANDLE context, int flag);
// Stores the low bytes of enable, level and the 16 key bytes; takes effect at the next
// FRAMIX_Init. Verification is on when bit 0 of enable is set. Returns 0.
FRAMIX_API int FRAMIX_SetWatermark(FRAMIX_HANDLE context, int enable, int level, const uint8_t key[16]);
// 1 when a decoder is set up, 0 on failure (unknown codec, bad size, decoder set-up failed).
// A context that already holds a decoder releases it first.
FRAMIX_API uint8_t FRAMIX_Init(FRAMIX_HANDLE context, int codec, int width, int height);
// Bytes consumed, or a negative status. *got_picture is 1 when a picture can be fetched; a
// picture that could not be decoded whole is not reported. length 0 flushes (see above). On the
// watermark path (MPEG-4 with a non-zero enable) the first decoded frame reports no picture.
FRAMIX_API int FRAMIX_Decompress(FRAMIX_HANDLE context, int* got_picture, const uint8_t* data, int length);
// Converts the last decoded picture into destination. pitch is the byte length of a row of the
// first plane and must hold output_width pixels. The planar formats (0, 22, 23) put their chroma
// directly after the luma rows in the same buffer: the buffer then holds
//   pitch * output_height + 2 * (pitch / 2) * ((output_height + 1) / 2)  bytes,
// chroma rows with pitch / 2 bytes (NV12: one plane of (output_height + 1) / 2 rows of pitch
// bytes); pitch must then be even and pitch / 2 hold (output_width + 1) / 2 samples (NV12
// pitch: 2 * ((output_width + 1) / 2)). Packed formats need pitch * output_height bytes.
// Full-range (motion JPEG) pictures convert to RGB as full range; YUV formats carry the decoded
// samples' own range. 0 on success, else a negative status.
FRAMIX_API int FRAMIX_GetImage(FRAMIX_HANDLE context, uint8_t* destination, int pitch, int format,
                               int output_width, int output_height);
// The decoded picture's size: the Init size on the watermark path, the stream's own for H.264
// through libavcodec (0 until its first parameter set), else the last picture's or the Init size.
FRAMIX_API int FRAMIX_Width(FRAMIX_HANDLE context);
FRAMIX_API int FRAMIX_Height(FRAMIX_HANDLE context);
FRAMIX_API uint8_t FRAMIX_IsInitialized(FRAMIX_HANDLE context);
FRAMIX_API uint8_t FRAMIX_IsValidImage(FRAMIX_HANDLE context);
FRAMIX_API uint8_t FRAMIX_IsFirstFrame(FRAMIX_HANDLE context);
FRAMIX_API int FRAMIX_GetCodec(FRAMIX_HANDLE context);
// 0 when the pictures this context verified so far hold their watermark,
// FRAMIX_ERR_WATERMARK_MISMATCH with the picture (counted from FRAMIX_Init, the first as 0) and
// macroblock position where it failed. Each context verifies its own stream on a chain of its
// own, from the first picture it decodes, which may be any key frame of the stream: contexts
// decoded in turn (several cameras) or on other threads do not disturb each other. The chain
// runs from picture to picture, so pictures skipped inside a context read as pictures removed
// from the recording: a player that seeks starts again at the key frame it seeks to, in a new
// context or with FRAMIX_Init again on its context (which releases the old decoder).
FRAMIX_API int FRAMIX_CheckWatermark(FRAMIX_HANDLE context, int* vop_out, int* position_out);
// One IMA ADPCM block (predictor int16 LE, step index, a spare byte, then 4-bit codes low nibble
// first) into 16-bit PCM: returns the PCM byte count 4 * (length - 4), or -1.
FRAMIX_API int FRAMIX_DecodeAudio(int16_t* out, const uint8_t* block, int length);
FRAMIX_API void FRAMIX_Cleanup(FRAMIX_HANDLE context);
FRAMIX_API void FRAMIX_Close(FRAMIX_HANDLE context);

#ifdef __cplusplus
}

// The exported voice codec classes.

// G.711 A-law and mu-law converters for 16-bit linear PCM.
class FRAMIX_API G711
{
public:
    static unsigned char ALawEncode(short sample);
    static int ALawDecode(unsigned char code);
    static unsigned char ULawEncode(short sample);
    static int ULawDecode(unsigned char code);
    static unsigned char ALawToULaw(unsigned char code);
    static unsigned char ULawToALaw(unsigned char code);

    // Buffer forms. The encoders code srcBytes / 2 samples (an odd last byte is ignored) and
    // return the number of codes written; the decoders return the number of bytes written
    // (2 per code); the law converters return the number of codes converted. A null buffer
    // with work to do writes nothing and returns 0. The encoders read src only; its type
    // (not const) is part of the exported symbol that clients link against.
    static unsigned int ALawEncode(unsigned char* dst, short* src, unsigned int srcBytes);
    static unsigned int ALawDecode(short* dst, const unsigned char* src, unsigned int count);
    static unsigned int ULawEncode(unsigned char* dst, short* src, unsigned int srcBytes);
    static unsigned int ULawDecode(short* dst, const unsigned char* src, unsigned int count);
    static unsigned int ALawToULaw(unsigned char* dst, const unsigned char* src, unsigned int count);
    static unsigned int ULawToALaw(unsigned char* dst, const unsigned char* src, unsigned int count);
};

// 4-bit IMA ADPCM coder with its state.
//
// A code is 4 bits: 8 is the sign; 4, 2 and 1 stand for the step, half and a quarter of the
// step. In buffers two codes share a byte, the first in the low nibble.
class FRAMIX_API IMA_ADPCM
{
public:
    // The two members are the coder's whole state; decoders set them from the stream's own
    // block header. A stepIndex above the table's last entry (88) is used as 88.
    short predictor = 0;
    unsigned char stepIndex = 0;

    // Sets the state for encoding a stream that starts with these two samples.
    void EncodeInit(short first, short second);
    // The 4-bit code of sample; updates the state.
    unsigned int Encode(short sample);
    // The next sample from the low 4 bits of code; updates the state.
    int Decode(unsigned int code);

    // Codes srcBytes / 2 samples into dst from the nibble at dstBitOffset (bit 2 chooses the
    // high nibble; bits 0-1 are ignored). A code written into a low nibble sets its whole byte,
    // one written into a high nibble keeps the low nibble. Returns the bits written (4 a
    // sample); a negative offset or a null buffer writes nothing and returns 0.
    unsigned int Encode(unsigned char* dst, int dstBitOffset, const short* src, unsigned int srcBytes);
    // Decodes srcBits / 4 codes from the nibble at srcBitOffset, low nibble before high.
    // Returns the bytes written (2 a sample); a negative offset or a null buffer gives 0.
    unsigned int Decode(short* dst, const unsigned char* src, int srcBitOffset, unsigned int srcBits);
};
#endif
