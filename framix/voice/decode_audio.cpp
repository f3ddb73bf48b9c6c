#include "framix/voice/decode_audio.h"

#include <climits>

#include "qmb/FRAMIX.h"

namespace framix::voice {

int DecodeAudioBlock(short* out, const unsigned char* block, int length)
{
    if (length < 4 || block == nullptr || out == nullptr)
        return -1;
    // The byte count is returned as an int.
    if (length - 4 > INT_MAX / 4)
        return -1;
    // Every block carries its own starting state, so a state per call is all there is to keep;
    // it also lets calls run on several threads at once.
    IMA_ADPCM state;
    state.predictor = static_cast<short>(block[0] | block[1] << 8);
    state.stepIndex = block[2];
    unsigned int codes = 2u * static_cast<unsigned int>(length - 4);
    state.Decode(out, block + 4, 0, codes * 4);
    return 4 * (length - 4);
}

} // namespace framix::voice
