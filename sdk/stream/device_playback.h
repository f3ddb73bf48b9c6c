// What a device that is up holds for its decoder: the decoder ring, the playback over it, and the
// decoder parameters (the coding mode of each decoder and channel). Made by the bring-up once the
// mailbox and the data buffers are there and released after the streamer, which calls the
// playback's step from its thread.
#pragma once

#include <array>
#include <functional>
#include <mutex>
#include <vector>

#include "sdk/stream/decoder_ring.h"
#include "sdk/stream/events.h"
#include "sdk/stream/playback.h"

namespace qmb::stream {

inline constexpr int kDecoders = 4;
inline constexpr int kDecoderChannels = 32;
inline constexpr double kDefaultDecoderMode = 4; // MPEG-4

// What the decoder's parts ask of their device beyond the ring's memory and the mailbox.
struct DevicePlaybackLinks
{
    std::function<int()> command_timeout;
    // One command to an encoder chip's receive FIFO: 0 or a status.
    std::function<int(int chip, const std::vector<uint16_t>& words)> chip_command;
    std::function<int(int chip)> encoder_channels; // QMB_ENCODER_PARM_CHANNELS
    std::function<int()> standard;
    std::function<int()> decoder_picture_width; // 0 until the display tables record one
    std::function<void(bool)> set_zoom;
    int decoder_count = 0;
};

class DevicePlayback : private PlaybackDevice
{
public:
    DevicePlayback(int device, DecoderRingMemory memory, board::Mailbox& mailbox, core::DebugLog& log,
                   Callbacks& callbacks, DevicePlaybackLinks links);

    DecoderRing& ring() { return ring_; }
    Playback& playback() { return playback_; }
    int decoder_count() const { return links_.decoder_count; }

    // QMB_Decoder_GetParm / QMB_Decoder_SetParm, after the decoder number was checked.
    int get_parm(int decoder, int channel, int kind, double* value);
    int set_parm(int decoder, int channel, int kind, double value);

private:
    int encoder0_channels() override;
    int standard() override;
    int decoder_picture_width() override;
    int chip0_command(const std::vector<uint16_t>& words) override;
    void set_zoom(bool zoom) override;
    void play_position(const PacketHeaderInfo& info) override;
    int check_channel(int decoder, int channel, int kind);

    Callbacks& callbacks_;
    const DevicePlaybackLinks links_;
    DecoderRing ring_;
    Playback playback_;
    std::mutex parm_lock_;
    std::array<std::array<double, kDecoderChannels>, kDecoders> parms_;
};

} // namespace qmb::stream
