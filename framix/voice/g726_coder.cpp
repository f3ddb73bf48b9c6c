// The coding step is written block by block as the recommendation draws it, each block with its
// own fixed-point widths, so that a mismatch against the reference sequences can be traced to
// one block.
#include "framix/voice/g726_coder.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "framix/voice/g726_tables.h"
#include "qmb/FRAMIX.h"

namespace framix {
namespace {

using g726::RateTables;

constexpr int32_t kFloatZero = 32; // mantissa 100000b, exponent 0, sign +

int wrap16(int value)
{
    return static_cast<int16_t>(static_cast<uint16_t>(value));
}

// FLOATA / FLOATB: sign and 15-bit magnitude into the 11-bit floating word.
int to_float(bool negative, int magnitude)
{
    int exponent = std::bit_width(static_cast<unsigned>(magnitude));
    int mantissa = magnitude ? (magnitude << 6) >> exponent : 32;
    return (negative ? 1 << 10 : 0) + (exponent << 6) + mantissa;
}

// FMULT: a 16-bit coefficient times an 11-bit floating word, as a 16-bit two's complement value.
int fmult(int coefficient, int word)
{
    bool coefficientNegative = coefficient < 0;
    int magnitude = coefficientNegative ? (-(coefficient >> 2)) & 8191 : coefficient >> 2;
    int exponent = std::bit_width(static_cast<unsigned>(magnitude));
    int mantissa = magnitude ? (magnitude << 6) >> exponent : 32;
    bool wordNegative = ((word >> 10) & 1) != 0;
    int productExponent = ((word >> 6) & 15) + exponent;
    int productMantissa = ((word & 63) * mantissa + 48) >> 4;
    int product = productExponent <= 26 ? (productMantissa << 7) >> (26 - productExponent)
                                        : ((productMantissa << 7) << (productExponent - 26)) & 32767;
    return (wordNegative != coefficientNegative) ? -product : product;
}

// LOG and SUBTB: the difference as a normalized log magnitude with 7 fractional bits.
int normalized_log(int difference, int y)
{
    int magnitude = difference < 0 ? (-difference) & 32767 : difference;
    int exponent = magnitude >= 2 ? std::bit_width(static_cast<unsigned>(magnitude)) - 1 : 0;
    int mantissa = ((magnitude << 7) >> exponent) & 127;
    return (exponent << 7) + mantissa - (y >> 2);
}

int code_magnitude(int code, int bits)
{
    int sign = code >> (bits - 1);
    return sign ? ((1 << bits) - 1) - code : code;
}

// RECONST, ADDA and ANTILOG: the quantized difference as a 15-bit magnitude.
int dequantized_magnitude(const RateTables& t, int magnitude, int y)
{
    int dql = t.reconstruct[magnitude] + (y >> 2);
    if (dql < 0)
        return 0;
    int dex = (dql >> 7) & 15;
    int dqt = 128 + (dql & 127);
    return (dqt << 7) >> (14 - dex);
}

} // namespace

G726Coder::G726Coder()
{
    Reset();
}

int G726Coder::Reset()
{
    state_ = State{};
    std::fill(std::begin(state_.dq), std::end(state_.dq), kFloatZero);
    state_.sr1 = state_.sr2 = kFloatZero;
    state_.yl = 34816;
    state_.yu = 544;
    return 0;
}

bool G726Coder::SetLaw(int law)
{
    if (law < kULaw || law > kLinear)
        return false;
    law_ = law;
    return true;
}

bool G726Coder::SetCodeBits(int bits)
{
    if (bits < g726::kMinCodeBits || bits > g726::kMaxCodeBits)
        return false;
    codeBits_ = bits;
    return true;
}

G726Coder::Estimate G726Coder::estimate() const
{
    const State& s = state_;
    // LIMA and MIX: the speed control mixes the fast and the slow scale factor.
    int al = s.ap >= 256 ? 64 : s.ap >> 2;
    int slow = s.yl >> 6;
    int dif = s.yu - slow;
    int y;
    if (floorWholeMix_) {
        y = ((s.yl + dif * al) >> 6) & 8191;
    } else {
        // Sign and magnitude, as the recommendation multiplies: the product truncates toward 0.
        int product = dif >= 0 ? (dif * al) >> 6 : -((-dif * al) >> 6);
        y = (slow + product) & 8191;
    }

    // FMULT and ACCUM.
    int sezi = 0;
    for (int i = 0; i < 6; ++i)
        sezi += fmult(s.b[i], s.dq[i]);
    sezi = wrap16(sezi);
    int sei = wrap16(sezi + fmult(s.a1, s.sr1) + fmult(s.a2, s.sr2));
    return {y, sezi >> 1, sei >> 1};
}

// QUAN: the code of a difference.
int G726Coder::quantize(int difference, int y) const
{
    const RateTables& t = g726::rate_tables(codeBits_);
    int dln = normalized_log(difference, y);
    int magnitude = 0;
    for (int16_t level : t.decisionLevels) {
        if (fortyLikeFfmpeg_ && codeBits_ == 5 && level == t.decisionLevels[1])
            ++level;
        if (dln >= level)
            ++magnitude;
    }
    int all = (1 << codeBits_) - 1;
    if (difference < 0)
        return all - magnitude;
    if (magnitude == 0 && t.zeroIsNegative)
        return all;
    return magnitude;
}

int G726Coder::reconstruct_and_adapt(int code, const Estimate& e)
{
    const RateTables& t = g726::rate_tables(codeBits_);
    State& s = state_;
    int magnitude = code_magnitude(code, codeBits_);
    bool dqNegative = (code >> (codeBits_ - 1)) != 0;
    int dqMagnitude = dequantized_magnitude(t, magnitude, e.y);
    int dq = dqNegative ? -dqMagnitude : dqMagnitude;

    // ADDB and ADDC.
    int sr = wrap16(e.se + dq);
    int dqsez = wrap16(e.sez + dq);
    int pk0 = dqsez < 0 ? 1 : 0;
    bool sigpk = dqsez == 0;

    // TRANS: a large difference while a tone was seen marks a transition, which resets the
    // predictor (old TD and YL).
    int ylint = s.yl >> 15;
    int ylfrac = (s.yl >> 10) & 31;
    int thr1 = (32 + ylfrac) << ylint;
    int thr2 = ylint > 9 ? 31 << 10 : thr1;
    int dqthr = (thr2 + (thr2 >> 1)) >> 1;
    bool transition = s.td != 0 && dqMagnitude > dqthr;

    // FUNCTW, FILTD, LIMB, FILTE: scale factor adaptation.
    int wi = t.scaleWeight[magnitude];
    int yut = e.y + (((wi << 5) - e.y) >> 5);
    int yu = std::clamp(yut, 544, 5120);
    int yl = (s.yl + yu + ((-s.yl) >> 6)) & 524287;

    // UPA2 and LIMC.
    int pks1 = pk0 ^ s.pk1;
    int pks2 = pk0 ^ s.pk2;
    int fa1 = s.a1 > 8191 ? 32764 : s.a1 < -8191 ? -32764 : s.a1 * 4;
    int fa = pks1 ? fa1 : -fa1;
    int uga2 = sigpk ? 0 : ((pks2 ? -16384 : 16384) + fa) >> 7;
    int a2 = std::clamp(wrap16(s.a2 + uga2 - (s.a2 >> 7)), -12288, 12288);

    // UPA1 and LIMD.
    int uga1 = sigpk ? 0 : (pks1 ? -192 : 192);
    int a1Limit = 15360 - a2;
    int a1 = std::clamp(wrap16(s.a1 + uga1 - (s.a1 >> 8)), -a1Limit, a1Limit);

    // UPB: the 40 kbit/s zeros leak more slowly.
    int b[6];
    int leak = codeBits_ == 5 && !fortyLikeFfmpeg_ ? 9 : 8;
    for (int i = 0; i < 6; ++i) {
        bool pastNegative = ((s.dq[i] >> 10) & 1) != 0;
        int ugb = dqMagnitude == 0 ? 0 : (pastNegative != dqNegative ? -128 : 128);
        b[i] = wrap16(s.b[i] + ugb - (s.b[i] >> leak));
    }

    // TONE: a strongly negative A2 means a narrow-band signal.
    int tdp = a2 < -11776 ? 1 : 0;

    // FUNCTF, FILTA, FILTB, SUBTC, FILTC: adaptation speed control.
    int fi = t.speedFunction[magnitude];
    int dms = (s.dms + (((fi << 9) - s.dms) >> 5)) & 4095;
    int dml = (s.dml + (((fi << 11) - s.dml) >> 7)) & 16383;
    int spread = std::abs((dms << 2) - dml);
    int ax = (e.y >= 1536 && spread < (dml >> 3) && tdp == 0) ? 0 : 1;
    int ap = (s.ap + (((ax << 9) - s.ap) >> 4)) & 1023;

    // TRIGB and the delays.
    if (transition) {
        a1 = a2 = 0;
        std::fill(std::begin(b), std::end(b), 0);
        tdp = 0;
        ap = 256;
    }
    s.a1 = a1;
    s.a2 = a2;
    std::copy(std::begin(b), std::end(b), std::begin(s.b));
    for (int i = 5; i > 0; --i)
        s.dq[i] = s.dq[i - 1];
    s.dq[0] = to_float(dqNegative, dqMagnitude);
    s.sr2 = s.sr1;
    s.sr1 = to_float(sr < 0, sr < 0 ? (-sr) & 32767 : sr);
    s.pk2 = s.pk1;
    s.pk1 = pk0;
    s.td = tdp;
    s.yu = yu;
    s.yl = yl;
    s.dms = dms;
    s.dml = dml;
    s.ap = ap;
    return sr;
}

// SYNC: nudges the decoder's log-PCM output one code toward the value whose requantization
// gives back the received code, so tandem ADPCM-PCM-ADPCM links do not drift.
int G726Coder::synchronous_adjust(int pcm, int code, const Estimate& e) const
{
    bool ulaw = law_ == kULaw;
    int linear = ulaw ? G711::ULawDecode(static_cast<unsigned char>(pcm))
                      : G711::ALawDecode(static_cast<unsigned char>(pcm));
    int requantized = quantize((linear >> 2) - e.se, e.y);
    if (requantized == code)
        return pcm;
    // Codes in biased order: most negative first.
    int sign = 1 << (codeBits_ - 1);
    bool lower = (requantized ^ sign) > (code ^ sign);
    if (ulaw) {
        // mu-law: 0x80 is the largest positive value, 0xFF and 0x7F are zero, 0x00 the
        // largest negative.
        if (pcm & 0x80) {
            if (lower)
                return pcm == 0xFF ? 0x7E : pcm + 1;
            return pcm == 0x80 ? 0x80 : pcm - 1;
        }
        if (lower)
            return pcm == 0x00 ? 0x00 : pcm - 1;
        return pcm == 0x7F ? 0xFE : pcm + 1;
    }
    // A-law: after removing the 0x55 pattern the magnitude grows with the code; 0xD5 and 0x55
    // are the smallest values of either sign, 0xAA and 0x2A the largest.
    int plain = pcm ^ 0x55;
    if (pcm & 0x80) {
        if (lower)
            return pcm == 0xD5 ? 0x55 : ((plain - 1) ^ 0x55);
        return pcm == 0xAA ? 0xAA : ((plain + 1) ^ 0x55);
    }
    if (lower)
        return pcm == 0x2A ? 0x2A : ((plain + 1) ^ 0x55);
    return pcm == 0x55 ? 0xD5 : ((plain - 1) ^ 0x55);
}

int G726Coder::Encode(int sample)
{
    int linear;
    if (law_ == kLinear)
        linear = std::clamp(sample, -32768, 32767);
    else if (law_ == kULaw)
        linear = G711::ULawDecode(static_cast<unsigned char>(sample));
    else
        linear = G711::ALawDecode(static_cast<unsigned char>(sample));
    Estimate e = estimate();
    int code = quantize((linear >> 2) - e.se, e.y);
    reconstruct_and_adapt(code, e);
    return code;
}

int G726Coder::Decode(int code)
{
    code &= (1 << codeBits_) - 1;
    Estimate e = estimate();
    int sr = reconstruct_and_adapt(code, e);
    int limited = std::clamp(sr, -8192, 8191);
    if (law_ == kLinear)
        return limited * 4;
    // mu-law takes sign and magnitude where the encoder takes the ones' complement of a
    // negative value; one lower keeps the magnitude. The result may leave 16 bits and is
    // saturated, which codes the same as the largest negative sample.
    int scaled = (law_ == kULaw && limited < 0) ? (limited - 1) * 4 : limited * 4;
    auto sample = static_cast<short>(std::max(scaled, -32768));
    int pcm = law_ == kULaw ? G711::ULawEncode(sample) : G711::ALawEncode(sample);
    return synchronous_adjust(pcm, code, e);
}

unsigned int G726Coder::Encode(unsigned char* dst, int dstBitOffset, const unsigned char* src,
                               unsigned int srcBytes)
{
    unsigned int count = law_ == kLinear ? srcBytes / 2 : srcBytes;
    if (dstBitOffset < 0 || (count != 0 && (dst == nullptr || src == nullptr)))
        return 0;
    uint64_t position = static_cast<unsigned>(dstBitOffset);
    for (unsigned int i = 0; i < count; ++i) {
        int sample;
        if (law_ == kLinear) {
            int16_t value;
            std::memcpy(&value, src + 2 * size_t{i}, sizeof value);
            sample = value;
        } else {
            sample = src[i];
        }
        unsigned code = static_cast<unsigned>(Encode(sample));
        unsigned char* out = dst + (position >> 3);
        unsigned bit = position & 7;
        // Bits below the code are earlier codes (or the caller's, before the offset); bits
        // above it are cleared, so the stream never carries what the buffer held before.
        *out = static_cast<unsigned char>((*out & ((1u << bit) - 1)) | (code << bit));
        if (bit + codeBits_ > 8)
            out[1] = static_cast<unsigned char>(code >> (8 - bit));
        position += codeBits_;
    }
    return count * codeBits_;
}

unsigned int G726Coder::Decode(unsigned char* dst, const unsigned char* src, int srcBitOffset,
                               unsigned int srcBits)
{
    unsigned int count = srcBits / codeBits_;
    if (srcBitOffset < 0 || (count != 0 && (dst == nullptr || src == nullptr)))
        return 0;
    uint64_t position = static_cast<unsigned>(srcBitOffset);
    unsigned mask = (1u << codeBits_) - 1;
    unsigned char* out = dst;
    for (unsigned int i = 0; i < count; ++i) {
        const unsigned char* in = src + (position >> 3);
        unsigned bit = position & 7;
        unsigned bits = in[0] >> bit;
        if (bit + codeBits_ > 8)
            bits |= unsigned{in[1]} << (8 - bit);
        int value = Decode(static_cast<int>(bits & mask));
        if (law_ == kLinear) {
            auto sample = static_cast<int16_t>(value);
            std::memcpy(out, &sample, sizeof sample);
            out += 2;
        } else {
            *out++ = static_cast<unsigned char>(value);
        }
        position += codeBits_;
    }
    return static_cast<unsigned int>(out - dst);
}

} // namespace framix
