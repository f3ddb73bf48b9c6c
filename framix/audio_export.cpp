// FRAMIX_DecodeAudio: one IMA ADPCM block into PCM, by the voice codecs' block decoder.
#include "framix/voice/decode_audio.h"
#include "qmb/FRAMIX.h"

extern "C" int FRAMIX_DecodeAudio(int16_t* out, const uint8_t* block, int length)
{
    return framix::voice::DecodeAudioBlock(out, block, length);
}
