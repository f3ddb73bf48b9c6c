// Arbitrary packets into AudioDecoder::Decode for each codec. The first byte picks the codec and
// the set-up, the rest is split into packets by 16-bit little-endian lengths, so one input can
// carry several packets and reach the state a coder keeps between them.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "framix/voice/audio_decoder.h"
#include "framix/voice/decode_audio.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

constexpr int kCodecs[] = {FRAMIX_CODEC_G711U, FRAMIX_CODEC_IMA_ADPCM, FRAMIX_CODEC_AAC, FRAMIX_CODEC_G726};
constexpr int kSampleRates[] = {8000, 16000, 32000, 44100, 48000};
constexpr int kBitRates[] = {16000, 24000, 32000, 40000};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    av_log_set_level(AV_LOG_QUIET);
    if (size < 2)
        return 0;
    uint8_t setup = data[0];
    // Room: sometimes generous, sometimes short, to reach the refusals.
    bool shortRoom = (data[1] & 0x80) != 0;
    data += 2;
    size -= 2;

    framix::AudioDecoder decoder;
    int codec = kCodecs[setup & 3];
    if (!decoder.Init(codec, kSampleRates[(setup >> 2) % 5], kBitRates[(setup >> 5) & 3]))
        return 0;

    std::vector<short> out;
    while (size >= 2) {
        size_t length = size_t(data[0] | data[1] << 8);
        data += 2;
        size -= 2;
        if (length > size)
            length = size;
        size_t room = shortRoom ? length : 4 * length + 8 * 1024 * 2;
        out.assign(room / 2 + 1, 0);
        int written = decoder.Decode(out.data(), unsigned(room), data, unsigned(length));
        if (written > int(room))
            __builtin_trap();
        // The export's block decoder on the same bytes.
        std::vector<short> block(2 * length + 1);
        int bytes = framix::voice::DecodeAudioBlock(block.data(), data, int(length));
        if (bytes > int(block.size() * 2))
            __builtin_trap();
        data += length;
        size -= length;
    }
    return 0;
}
