// G.711 A-law and mu-law converters for 16-bit linear PCM (exported class of libframix.so).
#pragma once

#include "framix/voice/voice_export.h"

class FRAMIX_VOICE_EXPORT G711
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
