/*
 * Implements the IMA ADPCM coder declared in ima_adpcm.h, plus a sine generator for test tones.
 * encode_block writes the current predictor and step index into the block header, then codes the
 * samples in pairs through encode_sample. encode_sample picks each 4-bit code and moves the state
 * through decode_step, the same update a decoder applies. predictor_ and index_ carry over from
 * one block to the next, so blocks must be coded in order.
 */
#include "vboard/boardfw/ima_adpcm.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vboard::boardfw {

namespace {
constexpr int16_t step_table[89] = {
    7,    8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,   28,
    31,   34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,  118,
    130,  143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,  494,
    544,  598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878, 2066,
    2272, 2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845, 8630,
    9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
constexpr int index_table[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};
} // namespace

int16_t ImaAdpcmEncoder::decode_step(uint8_t code, int& predictor, int& index)
{
    const int step = step_table[index];
    // diff starts at step/8 and adds step, step/2 and step/4 for magnitude bits 4, 2 and 1. With
    // step 7 and code 5 this gives 0 + 7 + 1 = 8.
    int diff = step >> 3;
    if (code & 4)
        diff += step;
    if (code & 2)
        diff += step >> 1;
    if (code & 1)
        diff += step >> 2;
    predictor = std::clamp(code & 8 ? predictor - diff : predictor + diff, -32768, 32767);
    // The index is clamped so it always stays inside the 89-entry step table.
    index = std::clamp(index + index_table[code & 0xF], 0, 88);
    return int16_t(predictor);
}

uint8_t ImaAdpcmEncoder::encode_sample(int16_t sample)
{
    int diff = int(sample) - predictor_;
    uint8_t code = 0;
    if (diff < 0) {
        code = 8;
        diff = -diff;
    }
    int step = step_table[index_];
    // The magnitude bits, most significant first, each a halving of the step.
    for (uint8_t bit = 4; bit; bit >>= 1) {
        if (diff >= step) {
            code |= bit;
            diff -= step;
        }
        step >>= 1;
    }
    // The state moves as a decoder's does, so coder and decoder never drift apart.
    decode_step(code, predictor_, index_);
    return code;
}

std::vector<uint8_t> ImaAdpcmEncoder::encode_block(std::span<const int16_t> samples)
{
    // Four header bytes plus one byte per pair of samples; an odd last sample is not coded.
    std::vector<uint8_t> block(4 + samples.size() / 2, 0);
    // The header holds the state from before this block's samples: the predictor as a low and a
    // high two's-complement byte. block[3] stays 0.
    block[0] = uint8_t(predictor_);
    block[1] = uint8_t(uint16_t(predictor_) >> 8);
    block[2] = uint8_t(index_);
    for (size_t i = 0; i + 1 < samples.size(); i += 2) {
        const uint8_t low = encode_sample(samples[i]);
        const uint8_t high = encode_sample(samples[i + 1]);
        block[4 + i / 2] = uint8_t(low | high << 4);
    }
    return block;
}

std::vector<int16_t> tone_samples(double hz, uint32_t rate, uint64_t first, size_t count)
{
    std::vector<int16_t> out(count);
    for (size_t i = 0; i < count; ++i) {
        const double t = double(first + i) / rate;
        // The time comes from first + i, so each call continues the wave where the last ended;
        // 8000 is the peak amplitude.
        out[i] = int16_t(std::lround(8000.0 * std::sin(2 * std::numbers::pi * hz * t)));
    }
    return out;
}

} // namespace vboard::boardfw
