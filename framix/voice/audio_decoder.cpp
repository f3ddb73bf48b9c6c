#include "framix/voice/audio_decoder.h"

#include <climits>
#include <cstdint>

#include "base/mediakit/aac/aac_decoder.h"
#include "qmb/FRAMIX.h"

namespace framix {
namespace {

constexpr int kRefused = -1;

// Two-byte AudioSpecificConfig: AAC LC, one channel, the rate's frequency index.
struct AacConfig
{
    int sampleRate;
    unsigned char bytes[2];
};
constexpr AacConfig kAacConfigs[] = {
    {16000, {0x14, 0x08}},
    {32000, {0x12, 0x88}},
    {44100, {0x12, 0x08}},
    {48000, {0x11, 0x88}},
};
constexpr unsigned char kAacConfig8000[2] = {0x15, 0x88};

// IMA ADPCM packet: the codec's starting state sits in the last bytes of a 32-byte header.
// In a recorded packet those bytes are the encoder/input byte, the stuffing byte and the date
// code, so recorded packets must be re-framed before they come here; the step index is
// clamped to the table either way.
constexpr unsigned kImaHeaderBytes = 32;
constexpr unsigned kImaPredictorAt = 28;
constexpr unsigned kImaStepIndexAt = 30;

// AAC packet: AU-headers-length of 16 bits (one header), then a 13-bit size and 3-bit index.
constexpr unsigned kAacHeaderBytes = 4;

} // namespace

std::array<unsigned char, 2> AacConfigForRate(int sampleRate)
{
    for (const AacConfig& c : kAacConfigs)
        if (c.sampleRate == sampleRate)
            return {c.bytes[0], c.bytes[1]};
    return {kAacConfig8000[0], kAacConfig8000[1]};
}

int G726CodeBitsForRate(int bitRate)
{
    if (bitRate >= 40000)
        return 5;
    if (bitRate >= 24000 && bitRate < 32000)
        return 3;
    if (bitRate >= 16000 && bitRate < 24000)
        return 2;
    return 4;
}

AudioDecoder::AudioDecoder() = default;

AudioDecoder::~AudioDecoder()
{
    Close();
}

void AudioDecoder::Close()
{
    aac_.reset();
    g726_.reset();
    codec_ = 0;
}

bool AudioDecoder::Init(int codec, int sampleRate, int bitRate)
{
    Close();
    codec_ = static_cast<unsigned char>(codec);
    switch (codec) {
    case FRAMIX_CODEC_AAC: {
        aac_ = std::make_unique<mediakit::aac::AacDecoder>();
        std::array<unsigned char, 2> config = AacConfigForRate(sampleRate);
        if (aac_->Init(config.data(), config.size()) != mediakit::aac::kOk) {
            Close();
            return false;
        }
        return true;
    }
    case FRAMIX_CODEC_G726:
        g726_ = std::make_unique<G726Coder>();
        g726_->SetLaw(G726Coder::kLinear);
        g726_->SetCodeBits(G726CodeBitsForRate(bitRate));
        return true;
    case FRAMIX_CODEC_G711U:
    case FRAMIX_CODEC_IMA_ADPCM:
        return true;
    default:
        Close();
        return false;
    }
}

int AudioDecoder::Decode(short* out, unsigned int room, const unsigned char* packet, unsigned int length)
{
    if (out == nullptr || packet == nullptr || length < 4)
        return kRefused;
    switch (codec_) {
    case FRAMIX_CODEC_G711U: {
        uint64_t bytes = 2 * uint64_t{length};
        if (bytes > room || bytes > INT_MAX)
            return kRefused;
        return static_cast<int>(G711::ULawDecode(out, packet, length));
    }
    case FRAMIX_CODEC_IMA_ADPCM: {
        if (length < kImaHeaderBytes)
            return kRefused;
        uint64_t codes = 2 * uint64_t{length - kImaHeaderBytes};
        uint64_t bytes = 2 * codes;
        if (bytes > room || bytes > INT_MAX)
            return kRefused;
        IMA_ADPCM state;
        state.predictor = static_cast<short>(packet[kImaPredictorAt] | packet[kImaPredictorAt + 1] << 8);
        state.stepIndex = packet[kImaStepIndexAt];
        return static_cast<int>(
            state.Decode(out, packet + kImaHeaderBytes, 0, static_cast<unsigned int>(codes * 4)));
    }
    case FRAMIX_CODEC_AAC: {
        if (!aac_ || packet[0] != 0x00 || packet[1] != 0x10)
            return kRefused;
        unsigned size = unsigned{packet[2]} << 5 | packet[3] >> 3;
        if (size == 0 || length - kAacHeaderBytes < size)
            return kRefused;
        return aac_->Decode(packet + kAacHeaderBytes, size, out, room);
    }
    case FRAMIX_CODEC_G726: {
        if (!g726_)
            return kRefused;
        uint64_t bits = 8 * uint64_t{length};
        uint64_t bytes = 2 * (bits / g726_->CodeBits());
        if (bytes > room || bytes > INT_MAX || bits > UINT_MAX)
            return kRefused;
        return static_cast<int>(
            g726_->Decode(reinterpret_cast<unsigned char*>(out), packet, 0, static_cast<unsigned int>(bits)));
    }
    default:
        return kRefused;
    }
}

} // namespace framix
