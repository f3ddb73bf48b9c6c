// Packet-by-packet decoder of the boards' audio codecs: G.711 mu-law, IMA ADPCM with a 32-byte
// packet header, AAC and G.726. No export of libframix.so creates it; an embedding of the
// library may.
#pragma once

#include <array>
#include <memory>

#include "framix/voice/g726_coder.h"

namespace mediakit::aac {
class AacDecoder;
}

// Audio codec bytes.
#ifndef FRAMIX_CODEC_G711U
#define FRAMIX_CODEC_G711U 0x90     // one mu-law byte a sample
#define FRAMIX_CODEC_IMA_ADPCM 0x91 // 32-byte header, then 4-bit codes, low nibble first
#define FRAMIX_CODEC_AAC 0x94       // 00 10, one 16-bit access-unit header, the access unit
#define FRAMIX_CODEC_G726 0x95      // G.726 codes from bit 0 of byte 0, least significant first
#endif

namespace framix {

class AudioDecoder
{
public:
    AudioDecoder();
    ~AudioDecoder();
    AudioDecoder(const AudioDecoder&) = delete;
    AudioDecoder& operator=(const AudioDecoder&) = delete;

    // Sets the decoder up for codec (a codec byte above) and returns true; false for an unknown
    // codec or an AAC decoder that cannot be opened (the object is then closed). sampleRate
    // chooses the AAC configuration (16000, 32000, 44100 or 48000; any other means 8000);
    // bitRate the G.726 code size (40000 and up 5 bits, 24000-31999 3, 16000-23999 2, else 4).
    // Whatever an earlier Init set up is released first.
    bool Init(int codec, int sampleRate, int bitRate);
    // Decodes one packet into out (room bytes). Returns the PCM bytes written, -1 for a refused
    // packet (nothing written), or the AAC decoder's negative status. A G.726 decoder keeps its
    // adaptation from packet to packet.
    int Decode(short* out, unsigned int room, const unsigned char* packet, unsigned int length);
    // Releases the coders; the codec byte becomes 0.
    void Close();

    int codec() const { return codec_; }
    const G726Coder* g726() const { return g726_.get(); }

private:
    std::unique_ptr<mediakit::aac::AacDecoder> aac_;
    unsigned char codec_ = 0;
    std::unique_ptr<G726Coder> g726_;
};

// G.726 code size for a bit rate.
int G726CodeBitsForRate(int bitRate);
// The two-byte AudioSpecificConfig (AAC LC, one channel) given to the AAC decoder for a sample
// rate: 16000, 32000, 44100 and 48000 have their own; any other rate is taken as 8000.
std::array<unsigned char, 2> AacConfigForRate(int sampleRate);

} // namespace framix
