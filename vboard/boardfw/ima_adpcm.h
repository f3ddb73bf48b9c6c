// The board's audio coder: IMA ADPCM, 4 bits a sample, in blocks that start with the coder's
// state so each block decodes on its own: int16 predictor (little-endian), step index, a spare
// byte, then two codes a byte, the earlier sample in the low nibble. A block of (1 << rate) + 4
// bytes holds 2 << rate samples. Written from the IMA algorithm (step table, index table, the
// three-bit magnitude search), as the board's DSP codes its audio inputs.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace vboard::boardfw {

class ImaAdpcmEncoder
{
public:
    // One block of the samples given (an even number); the state carries on to the next block.
    std::vector<uint8_t> encode_block(std::span<const int16_t> samples);

    // The standard decoder's step for one code, for the board's own round trip: updates the
    // state and answers the sample.
    static int16_t decode_step(uint8_t code, int& predictor, int& index);

private:
    uint8_t encode_sample(int16_t sample);

    int predictor_ = 0;
    int index_ = 0;
};

// A tone of `hz` on the board's audio input, at `rate` samples a second and an amplitude of about
// a quarter of full scale, sample `first` onwards (so consecutive blocks join without a seam).
std::vector<int16_t> tone_samples(double hz, uint32_t rate, uint64_t first, size_t count);

} // namespace vboard::boardfw
