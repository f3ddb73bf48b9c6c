/*
 * Implements a device's decoder side: it owns a decoder ring and a Playback built over that ring,
 * and serves that Playback as its PlaybackDevice by forwarding each query to the optional
 * functions in DevicePlaybackLinks, with a fixed fallback when one is absent. It also keeps a
 * coding-mode table per decoder and channel. set_parm sends a mode to the chip only while the ring
 * reports a stopped decoder, and stores it only once the chip command returns 0; get_parm reads
 * the stored value under the same lock.
 */
#include "sdk/stream/device_playback.h"

#include "qmb/QMBAPI.h"

namespace qmb::stream {

namespace {
// OR-ed with the channel shifted left by 7 to form the first word of the mode command.
constexpr uint16_t kCmdDecoderMode = 0xC803;
}

// ring_ takes the timeout from the links_ member rather than the moved-from argument; this holds
// because links_ is declared before ring_. playback_ is declared after ring_, so the ring it is
// given already exists.
DevicePlayback::DevicePlayback(int device, DecoderRingMemory memory, board::Mailbox& mailbox,
                               core::DebugLog& log, Callbacks& callbacks, DevicePlaybackLinks links)
    : callbacks_(callbacks), links_(std::move(links)),
      ring_(device, memory, mailbox, log, links_.command_timeout), playback_(device, ring_, *this, log)
{
    // Every mode starts at kDefaultDecoderMode, and get_parm returns it until a set_parm succeeds.
    for (auto& decoder : parms_)
        decoder.fill(kDefaultDecoderMode);
}

int DevicePlayback::encoder0_channels()
{
    return links_.encoder_channels ? links_.encoder_channels(0) : 0;
}

int DevicePlayback::standard()
{
    return links_.standard ? links_.standard() : QMB_STANDARD_NTSC;
}

int DevicePlayback::decoder_picture_width()
{
    return links_.decoder_picture_width ? links_.decoder_picture_width() : 0;
}

int DevicePlayback::chip0_command(const std::vector<uint16_t>& words)
{
    return links_.chip_command ? links_.chip_command(0, words) : -1;
}

void DevicePlayback::set_zoom(bool zoom)
{
    if (links_.set_zoom)
        links_.set_zoom(zoom);
}

void DevicePlayback::play_position(const PacketHeaderInfo& info)
{
    PacketHeaderInfo copy = info;
    int result = 0;
    // A local copy is passed so the callback receives a non-const pointer; the result it writes is
    // not used.
    callbacks_.call_ex(QMB_CBEX_PLAY_POSITION, 0, &copy, int(sizeof copy), &result);
}

int DevicePlayback::check_channel(int decoder, int channel, int kind)
{
    // The channel count is asked of the encoder link with the decoder number. With no link the
    // count is 0, so every channel is refused.
    const int channels = links_.encoder_channels ? links_.encoder_channels(decoder) : 0;
    if (channel < 0 || channel >= channels || channel >= kDecoderChannels)
        return QMB_ERR_CHANNEL;
    if (kind != 0)
        return QMB_ERR_PARM_KIND;
    return 0;
}

int DevicePlayback::get_parm(int decoder, int channel, int kind, double* value)
{
    if (decoder < 0 || decoder >= kDecoders)
        return QMB_ERR_DECODER_NUMBER;
    if (const int checked = check_channel(decoder, channel, kind); checked != 0)
        return checked;
    if (!value)
        return QMB_ERR_NULL_POINTER;
    std::lock_guard lock(parm_lock_);
    *value = parms_[size_t(decoder)][size_t(channel)];
    return 0;
}

int DevicePlayback::set_parm(int decoder, int channel, int kind, double value)
{
    if (decoder < 0 || decoder >= kDecoders)
        return QMB_ERR_DECODER_NUMBER;
    if (const int checked = check_channel(decoder, channel, kind); checked != 0)
        return checked;
    // The chip takes a channel's coding mode only while its decoder is stopped.
    if (ring_.state() != 0)
        return QMB_ERR_RUN_STATE;
    uint16_t word = 0;
    if (const int valid = decoder_parm_word(value, &word); valid != 0)
        return valid;
    // Traced for channel 2: 2 << 7 = 0x100, which makes the first word 0xC903; the second word is
    // the validated mode.
    const int sent = links_.chip_command
                         ? links_.chip_command(decoder, {uint16_t(channel << 7 | kCmdDecoderMode), word})
                         : -1;
    if (sent != 0)
        return sent;
    // The value is stored only after the chip accepted it, so the table never holds a mode that
    // was refused.
    std::lock_guard lock(parm_lock_);
    parms_[size_t(decoder)][size_t(channel)] = value;
    return 0;
}

} // namespace qmb::stream
