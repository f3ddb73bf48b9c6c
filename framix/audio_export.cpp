// FRAMIX_DecodeAudio: one IMA ADPCM block into PCM, by the voice codecs' block decoder.
#include "framix/FRAMIX.h"
#include "framix/voice/decode_audio.h"

extern "C" int FRAMIX_DecodeAudio(int16_t* out, const uint8_t* block, int length)
{
    return framix::voice::DecodeAudioBlock(out, block, length);
}
