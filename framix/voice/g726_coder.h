// ADPCM coder after ITU-T G.726 at 16, 24, 32 and 40 kbit/s (2 to 5 bits a code), on 16-bit
// linear PCM or on G.711 codes, with buffer forms that pack codes into a bit stream.
//
// Bit stream: codes follow each other without gaps, least significant bit first; the first
// code's bit 0 sits at the bit offset the caller gives (byte offset >> 3, bit offset & 7, bit 0
// being a byte's least significant bit); a code that does not fit its byte continues in the low
// bits of the next one.
#pragma once

#include <cstdint>

namespace framix {

class G726Coder
{
public:
    enum Law : int
    {
        kULaw = 0,
        kALaw = 1,
        kLinear = 2,
    };

    // The reset state, linear samples, 4-bit codes.
    G726Coder();

    // Restores the reset values of the adaptation state; law and code size stay. Returns 0.
    int Reset();
    // false (and nothing changes) for a law other than 0, 1 or 2.
    bool SetLaw(int law);
    // false (and nothing changes) for a size other than 2 to 5: the tables exist only for these.
    bool SetCodeBits(int bits);
    int Law() const { return law_; }
    int CodeBits() const { return codeBits_; }

    // One code from a 16-bit linear sample (law 2; values beyond 16 bits saturate) or from a
    // G.711 code (laws 0 and 1; the low 8 bits).
    int Encode(int sample);
    // One output from the low code-size bits of code: a linear sample from -32768 to 32764
    // (law 2) or a G.711 code (laws 0 and 1).
    int Decode(int code);

    // Codes every input sample of src (law 2: srcBytes / 2 host-order 16-bit samples; laws 0
    // and 1: one code a byte) into the bit stream from dstBitOffset. Bits of the first byte
    // below the offset are kept; bits above the last code in its byte become 0. Returns the bits
    // written; a negative offset or a null buffer writes nothing and returns 0.
    unsigned int Encode(unsigned char* dst, int dstBitOffset, const unsigned char* src,
                        unsigned int srcBytes);
    // Decodes the codes that fit in srcBits bits from srcBitOffset into dst (law 2: host-order
    // 16-bit samples; laws 0 and 1: one byte each). Returns the bytes written; a negative offset
    // or a null buffer gives 0.
    unsigned int Decode(unsigned char* dst, const unsigned char* src, int srcBitOffset, unsigned int srcBits);

    // The adaptation state, in the recommendation's fixed-point forms: A1, A2 and B1..B6 in
    // 16-bit two's complement; DQ1..DQ6, SR1 and SR2 as 11-bit floating words (sign << 10 |
    // exponent << 6 | mantissa).
    struct State
    {
        int32_t a1, a2;
        int32_t ap;
        int32_t b[6];
        int32_t dml, dms;
        int32_t dq[6];
        int32_t pk1, pk2;
        int32_t sr1, sr2;
        int32_t td;
        int32_t yl, yu;
    };
    const State& state() const { return state_; }

protected:
    // Other decoders (ffmpeg's among them) floor the whole mix of the slow and fast scale
    // factors, keeping the slow factor's fraction, where the recommendation truncates the
    // product alone; the scale factor then differs by one now and then. Tests turn this on to
    // compare everything else bit for bit with such a decoder.
    void FloorWholeScaleFactorMix(bool on) { floorWholeMix_ = on; }
    // ffmpeg's 40 kbit/s rendition also leaks the zeros by 2^-8 where the recommendation has
    // 2^-9, and places the decision level between magnitudes 1 and 2 one step higher. Tests turn
    // this on to compare the rest of the 40 kbit/s coder bit for bit with it.
    void FortyKbitLikeFfmpeg(bool on) { fortyLikeFfmpeg_ = on; }

private:
    struct Estimate
    {
        int y;   // quantizer scale factor
        int sez; // estimate from the zeros
        int se;  // signal estimate
    };

    Estimate estimate() const;
    int quantize(int difference, int y) const;
    // Inverse quantizes code, updates the whole state and returns the reconstructed signal.
    int reconstruct_and_adapt(int code, const Estimate& e);
    int synchronous_adjust(int pcm, int code, const Estimate& e) const;

    int32_t law_ = kLinear;
    int32_t codeBits_ = 4;
    State state_{};
    bool floorWholeMix_ = false;
    bool fortyLikeFfmpeg_ = false;
};

} // namespace framix
