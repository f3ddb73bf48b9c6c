/*
 * Wraps libavcodec's AAC decoder behind status codes. Init copies the configuration into the
 * context's extradata and opens the codec. Decode copies one access unit into a padded buffer,
 * sends it as one packet, and pulls every frame the decoder yields, converting each to interleaved
 * 16-bit samples. Codec owns the context, packet and frame, and the unique_ptr is set only after a
 * successful Init. Close drops it and clears the reported channels and sample rate.
 */
#include "base/mediakit/aac/aac_decoder.h"

#include <cmath>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
}

namespace mediakit::aac {

struct AacDecoder::Codec
{
    AVCodecContext* context = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    std::vector<uint8_t> input; // the unit with the zero padding libavcodec reads past the end

    // Releases whatever Init managed to allocate, so Init's early returns need no cleanup of their
    // own.
    ~Codec()
    {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&context);
    }
};

namespace {

int16_t to_pcm16(float value)
{
    // The same rounding and clipping as the reference conversion of float to 16-bit.
    long scaled = std::lrintf(value * 32768.0f);
    // For example, 0.5 gives 16384, 1.0 gives 32768 and is clipped to 32767, and -1.0 gives
    // -32768.
    return static_cast<int16_t>(scaled < -32768 ? -32768 : scaled > 32767 ? 32767 : scaled);
}

// Planar formats keep one array per channel. Interleaved formats keep one array with channels side
// by side: with FLT and two channels, sample 3 of channel 1 is element 3 × 2 + 1 = 7.
int16_t sample_at(const AVFrame* frame, int channel, int index, int channels)
{
    switch (frame->format) {
    case AV_SAMPLE_FMT_FLTP:
        return to_pcm16(reinterpret_cast<const float*>(frame->extended_data[channel])[index]);
    case AV_SAMPLE_FMT_FLT:
        return to_pcm16(reinterpret_cast<const float*>(frame->extended_data[0])[index * channels + channel]);
    case AV_SAMPLE_FMT_S16P:
        return reinterpret_cast<const int16_t*>(frame->extended_data[channel])[index];
    case AV_SAMPLE_FMT_S16:
        return reinterpret_cast<const int16_t*>(frame->extended_data[0])[index * channels + channel];
    default:
        return 0;
    }
}

// These are exactly the formats sample_at converts. Decode refuses the others, so sample_at's
// default is not reached from Decode.
bool supported_format(int format)
{
    return format == AV_SAMPLE_FMT_FLTP || format == AV_SAMPLE_FMT_FLT || format == AV_SAMPLE_FMT_S16P ||
           format == AV_SAMPLE_FMT_S16;
}

} // namespace

AacDecoder::AacDecoder() = default;
AacDecoder::~AacDecoder() = default;

void AacDecoder::Close()
{
    codec_.reset();
    channels_ = 0;
    sampleRate_ = 0;
}

int AacDecoder::Init(const uint8_t* config, size_t configSize)
{
    // Closing first means a failed Init leaves no decoder, and Decode then returns
    // kErrNotInitialized.
    Close();
    if (config == nullptr || configSize == 0)
        return kErrNullPointer;
    if (configSize > 64)
        return kErrInvalidParams;
    const AVCodec* decoder = avcodec_find_decoder(AV_CODEC_ID_AAC);
    if (decoder == nullptr)
        return kErrFailed;
    auto codec = std::make_unique<Codec>();
    codec->context = avcodec_alloc_context3(decoder);
    codec->packet = av_packet_alloc();
    codec->frame = av_frame_alloc();
    if (!codec->context || !codec->packet || !codec->frame)
        return kErrAlloc;
    // av_mallocz zeroes the padding libavcodec may read past the configuration. The context frees
    // extradata itself when it is freed.
    codec->context->extradata = static_cast<uint8_t*>(av_mallocz(configSize + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!codec->context->extradata)
        return kErrAlloc;
    std::memcpy(codec->context->extradata, config, configSize);
    codec->context->extradata_size = static_cast<int>(configSize);
    if (avcodec_open2(codec->context, decoder, nullptr) < 0)
        return kErrInvalidParams;
    // The codec is kept only after it opened.
    codec_ = std::move(codec);
    return kOk;
}

int AacDecoder::Decode(const uint8_t* unit, size_t size, int16_t* out, size_t room)
{
    if (!codec_)
        return kErrNotInitialized;
    if (unit == nullptr || out == nullptr)
        return kErrNullPointer;
    // An empty packet would put libavcodec into draining; an access unit is never empty.
    if (size == 0 || size > (1u << 20))
        return kErrInvalidStream;
    Codec& c = *codec_;
    // The padding bytes are zeroed after the unit.
    c.input.assign(unit, unit + size);
    c.input.resize(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    // The previous packet's fields are cleared before the packet is pointed at this call's buffer.
    av_packet_unref(c.packet);
    c.packet->data = c.input.data();
    c.packet->size = static_cast<int>(size);
    if (avcodec_send_packet(c.context, c.packet) < 0)
        return kErrInvalidStream;

    size_t written = 0;
    int status = kOk;
    // Frames are pulled until the decoder asks for more input. After a failure, later frames are
    // still received and released, so none remain queued for the next unit.
    for (;;) {
        int got = avcodec_receive_frame(c.context, c.frame);
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF)
            break;
        if (got < 0) {
            status = kErrInvalidStream;
            break;
        }
        int channels = c.frame->ch_layout.nb_channels;
        int samples = c.frame->nb_samples;
        if (channels <= 0 || samples < 0 || !supported_format(c.frame->format)) {
            status = kErrInvalidStream;
        } else {
            size_t bytes = size_t(samples) * size_t(channels) * sizeof(int16_t);
            // written never exceeds room, so the subtraction cannot wrap. For example, a mono
            // frame of 1024 samples needs 2048 bytes, and a room of 2047 is refused.
            if (room - written < bytes) {
                status = kErrNotEnoughBuffer;
            } else if (status == kOk) {
                int16_t* pcm = out + written / sizeof(int16_t);
                for (int i = 0; i < samples; ++i)
                    for (int ch = 0; ch < channels; ++ch)
                        *pcm++ = sample_at(c.frame, ch, i, channels);
                written += bytes;
                // Only a frame that was written updates the reported channels and sample rate.
                channels_ = channels;
                sampleRate_ = c.frame->sample_rate;
            }
        }
        av_frame_unref(c.frame);
    }
    if (status != kOk)
        return status;
    // The byte count has to fit the int return.
    if (written > size_t(INT32_MAX))
        return kErrFailed;
    return static_cast<int>(written);
}

} // namespace mediakit::aac
