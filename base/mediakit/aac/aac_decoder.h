// The media kit's AAC decoder: raw AAC access units (no ADTS or LATM framing) into interleaved
// 16-bit PCM, configured by an AudioSpecificConfig. Built on libavcodec's native AAC decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace mediakit::aac {

// Statuses, in the kit's numbering.
inline constexpr int kOk = 0;
inline constexpr int kErrFailed = -999;
inline constexpr int kErrNotInitialized = -998;
inline constexpr int kErrNullPointer = -995;
inline constexpr int kErrNotEnoughBuffer = -896; // the decoded frame does not fit the room given
inline constexpr int kErrAlloc = -883;
inline constexpr int kErrInvalidStream = -881;
inline constexpr int kErrInvalidParams = -876;

class AacDecoder
{
public:
    AacDecoder();
    ~AacDecoder();
    AacDecoder(const AacDecoder&) = delete;
    AacDecoder& operator=(const AacDecoder&) = delete;

    // Opens the decoder for the stream that config (an AudioSpecificConfig) describes.
    // A second Init starts over. Returns kOk or a negative status.
    int Init(const uint8_t* config, size_t configSize);
    // Decodes one access unit into out (room bytes). Returns the PCM bytes written (interleaved
    // 16-bit samples, host order) or a negative status; nothing is written on failure, and a
    // damaged access unit leaves the decoder usable for the next.
    int Decode(const uint8_t* unit, size_t size, int16_t* out, size_t room);
    // Channels and sample rate of the last decoded frame (0 before the first).
    int Channels() const { return channels_; }
    int SampleRate() const { return sampleRate_; }
    void Close();

private:
    struct Codec;
    std::unique_ptr<Codec> codec_;
    int channels_ = 0;
    int sampleRate_ = 0;
};

} // namespace mediakit::aac
