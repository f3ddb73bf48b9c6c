// The algorithm behind the export FRAMIX_DecodeAudio.
#pragma once

namespace framix::voice {

// One IMA ADPCM block into 16-bit PCM. The block: predictor (int16, little-endian) at bytes
// 0-1, step index at byte 2 (above 88 it counts as 88), byte 3 unused, then 4-bit codes from
// byte 4, low nibble first. Writes 2 * (length - 4) samples and returns their byte count,
// 4 * (length - 4). Returns -1 (FRAMIX_ERR_SHORT_BLOCK) for length < 4, for a null pointer and
// for a block whose byte count would not fit an int. out must have room for the samples.
int DecodeAudioBlock(short* out, const unsigned char* block, int length);

} // namespace framix::voice
