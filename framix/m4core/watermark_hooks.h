// The calls through which a decoder instance hands its watermark evidence to its verifier.
//
// Each instance names its verifier in its watermark set-up: the chain, the result words, the
// latch and the large-block history are the verifier's, so a stream verifies as it would alone
// whatever other instances decode in turn or on other threads. An instance that names none talks
// to a no-op verifier. A verifier serves the instances that name it one call at a time; calls
// on instances that share one must not overlap.
#pragma once

#include <cstdint>

class M4coreWatermarkHooks;

// Per-instance watermark settings, written by M4CORE_OPTION_WATERMARK_SETUP.
struct M4coreWatermarkSettings
{
    int32_t verify;                 // bit 0 of the enable value
    int32_t early_report;           // enable >> 1 (non-zero: set)
    int32_t level_plus_one;         // level + 1 as stored; the verifier bounds it to its tables
    int32_t key[16];                // only the low byte of each value is used
    M4coreWatermarkHooks* verifier; // null: none
};

class M4coreWatermarkHooks
{
public:
    virtual ~M4coreWatermarkHooks() = default;

    // The first picture an instance verifies, before its begin_picture(): a new stream. The
    // board starts each stream's chain afresh (its first group carries the HMAC of an empty
    // message), so the chain followed so far, if any, is dropped and the next one starts as at
    // load. The result words, the large-block history and the latch run on.
    virtual void begin_stream() {}

    // First macroblock (column 0, row 0) of an I, P or S picture, while verification is on:
    // the failure latch describes the last such picture, so it is cleared here.
    virtual void begin_picture() {}

    // After each macroblock of an I, P or S picture while verification is on. mb_number is the
    // macroblock's number in the picture (from 0), next_column the column after the advance (0
    // after the last macroblock of a row). capture holds the quantised levels in raster order of
    // each block b with bit b of `coded` set (such a block may still be all zero); a block
    // without its bit has no coefficients, its levels are all zero and its capture is not to be
    // read. byte_counts are the whole bytes each block's codes took. vop_counter (pictures
    // decoded before this one) becomes the frame word.
    virtual void watermark_check_macroblock(const M4coreWatermarkSettings& /*settings*/,
                                            int32_t /*vop_counter*/, int32_t /*mb_number*/,
                                            int32_t /*next_column*/, const int16_t (&/*capture*/)[6][64],
                                            const int16_t (&/*byte_counts*/)[6], uint32_t /*coded*/)
    {
    }

    // A macroblock of an I, P or S picture could not be decoded (whether verification is on or
    // not): macroblocks_decoded counts the failing one.
    virtual void decode_error(int32_t /*vop_counter*/, int32_t /*macroblocks_decoded*/) {}

    // M4CORE_OPTION_WATERMARK_STATUS: writes the frame and position words and answers
    // M4CORE_WATERMARK_MISMATCH (5) or M4CORE_WATERMARK_OK (4).
    virtual int status(int32_t* frameWord, int32_t* positionWord)
    {
        *frameWord = 0;
        *positionWord = 0;
        return 4;
    }
};

// The instance's verifier, or a no-op one when it names none.
M4coreWatermarkHooks& m4core_verifier_of(const M4coreWatermarkSettings& settings);
