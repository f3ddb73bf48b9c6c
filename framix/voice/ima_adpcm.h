// 4-bit IMA ADPCM coder with its state (exported class of libframix.so).
//
// A code is 4 bits: 8 is the sign; 4, 2 and 1 stand for the step, half and a quarter of the
// step. In buffers two codes share a byte, the first in the low nibble.
#pragma once

#include "framix/voice/voice_export.h"

class FRAMIX_VOICE_EXPORT IMA_ADPCM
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
