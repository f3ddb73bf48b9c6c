// m4core: the library's own MPEG-4 part 2 video decoder (rectangular, half-sample, video
// packets without data partitioning), used on the watermark-verifying path of FRAMIX.
//
// One entry, m4core(handle, option, param1, param2), over parameter records; an instance's whole
// state lives in the blocks that M4coreParams names (the caller allocates them zero-filled in
// the sizes M4CORE_OPTION_MEMORY answers) and in the watermark verifier its set-up names
// (watermark_hooks.h). Instances share nothing: they may be used in turn, and from different
// threads at once; calls on one instance (or on instances that name one verifier) must never
// overlap.
//
// M4coreDecoder below owns the blocks and buffers of one instance for C++ callers.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

struct M4coreState;     // headers, counters, prediction stores, watermark settings
struct M4coreTables;    // scans, quantiser matrices, VLC lookup tables
struct M4coreBitstream; // bit reader, coefficient block, watermark capture

inline constexpr int M4CORE_OPTION_DECODE = 0;
inline constexpr int M4CORE_OPTION_MEMORY = 0x4000;
inline constexpr int M4CORE_OPTION_INIT = 0x8000;
inline constexpr int M4CORE_OPTION_RELEASE = 0x10000;
inline constexpr int M4CORE_OPTION_WATERMARK_STATUS = 0x100000;
inline constexpr int M4CORE_OPTION_WATERMARK_SETUP = 0x200000;

inline constexpr int M4CORE_OK = 0;
inline constexpr int M4CORE_REFUSED = 1;    // MEMORY/INIT: a size the stores cannot hold, bad records
inline constexpr int M4CORE_BAD_HANDLE = 2; // handle 0, every option
inline constexpr int M4CORE_NO_VOP = 3;     // DECODE: no picture decoded (no VOP, refused header)
inline constexpr int M4CORE_WATERMARK_OK = 4;
inline constexpr int M4CORE_WATERMARK_MISMATCH = 5;

inline constexpr int M4CORE_DECODER_KIND = 4;
inline constexpr int M4CORE_OUTPUT_PLANAR = 3; // Y, then Cr (V), then Cb (U)

// Largest picture the stores hold: 45 x 36 macroblocks.
inline constexpr int M4CORE_MAX_MB_COLUMNS = 45;
inline constexpr int M4CORE_MAX_MB_ROWS = 36;

struct M4coreParams
{
    int32_t decoder_kind;  // 4
    int32_t width;         // pixels, 1..720
    int32_t height;        // pixels, 1..576
    int32_t output_format; // 3: planar copy
    uint8_t* picture[3];   // reconstruction buffers, M4coreMemorySizes::picture bytes each
    M4coreState* state;
    M4coreTables* tables;
    M4coreBitstream* bitstream;
};

struct M4coreMemorySizes
{
    int32_t picture[3];
    int32_t state;
    int32_t tables;
    int32_t bitstream;
};

struct M4coreFrame
{
    uint8_t* output;          // height + (height + 1) / 2 rows of output_pitch bytes
    const uint8_t* bitstream; // one compressed frame
    int32_t length;           // bytes
    int32_t render;           // 1: copy the shown picture into output
    int32_t output_pitch;     // bytes, at least width rounded up to even
    int32_t error;            // out: 1 when the last picture hit a decoding error
};

class M4coreWatermarkHooks;

struct M4coreWatermarkSetup
{
    int32_t enable;  // bit 0: verify; enable >> 1: early report
    int32_t level;   // 0..4
    int32_t key[16]; // byte values
    // Follows the instance's stream and answers its status; it gets the decode errors of I, P
    // and S pictures also while verification is off. Null: none (status 4, words 0).
    M4coreWatermarkHooks* verifier;
};

// The verification result words of an instance.
struct M4coreWatermarkStatus
{
    int32_t frameWord;
    int32_t positionWord;
};

// Options and their records:
//   MEMORY           (M4coreParams* with width, height;  M4coreMemorySizes* out)
//   INIT             (M4coreParams* complete;            int32_t* low-delay flag or null)
//   WATERMARK_SETUP  (M4coreParams*;                     M4coreWatermarkSetup*)
//   DECODE           (M4coreFrame*;                      M4coreParams*) -> 0 or 3
//   WATERMARK_STATUS (M4coreParams*;                     M4coreWatermarkStatus* out) -> 4 or 5
//   RELEASE          (unused; does nothing)
// A handle of 0 answers 2. Null or inconsistent records answer 1 (3 for DECODE). Never throws.
extern "C" int m4core(int handle, int option, void* param1, void* param2);

// The picture a decode call showed, where it lies in the instance's reconstruction buffer:
// width x height luma samples and (width + 1) / 2 x (height + 1) / 2 of each chroma plane. It
// stays there, unchanged, until the next decode call.
struct M4corePicture
{
    const uint8_t* y;
    const uint8_t* cb;
    const uint8_t* cr;
    int luma_pitch;
    int chroma_pitch;
};

// One decoder instance with its own buffers and blocks.
class M4coreDecoder
{
public:
    M4coreDecoder();
    ~M4coreDecoder();
    M4coreDecoder(const M4coreDecoder&) = delete;
    M4coreDecoder& operator=(const M4coreDecoder&) = delete;

    // MEMORY, allocation and INIT; M4CORE_OK or M4CORE_REFUSED.
    int init(int width, int height, bool low_delay);
    int setup_watermark(const M4coreWatermarkSetup& setup);
    // WATERMARK_STATUS: the answer of the verifier the set-up named (4 or 5).
    int watermark_status(int32_t* frameWord, int32_t* positionWord);
    // DECODE into the given planar buffer (may be null when render is false).
    int decode(const uint8_t* data, size_t length, uint8_t* output, int output_pitch, bool render,
               int* error_out = nullptr);

    // The picture the last decode call showed hit a decoding error, or lacks macroblocks.
    bool shown_picture_damaged() const;
    // The picture the last decode call showed (rendered or not), without a copy; false before
    // any was shown.
    bool shown_picture(M4corePicture& picture) const;

    int width() const { return m4coreParams_.width; }
    int height() const { return m4coreParams_.height; }
    M4coreParams& m4coreParams() { return m4coreParams_; }

private:
    M4coreParams m4coreParams_{};
    std::vector<std::unique_ptr<uint8_t[]>> blocks_;
};
