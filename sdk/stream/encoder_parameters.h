// Encoder parameters: one value per encoder chip, channel (0-15) and kind (0-16), kept for
// QMB_Encoder_GetParm, the recorder and playback, and checked before anything reaches the chip.
// This is the plain half: which values each kind takes in which state, the chip command words a
// set sends, and the defaults. The half that talks to the board sends the words (encoder_control.h).
//
// Departures from the SDK's original parameter table, each mending a fault:
//  - defaults are written for all 16 chip channels: a chip may run more channels than the board
//    has video inputs, and channels left at zero would be loaded with GOP {2, 0, 0} and labelled
//    motion JPEG in recordings;
//  - the bit rate is taken from the whole value, so 65,660 is refused instead of wrapping to 124;
//  - setting mode 0 while rate control is on is refused, which would leave a state the rate
//    control kind itself refuses;
//  - frame-mask mode has a flag of its own instead of living in channel 0's frame mask value;
//  - on the audio-only board the channel check is 0-15 (no chip channel count there), GetParm
//    answers the kept value, the audio rate defaults to 8 (its range is 8..10), and audio enable
//    flags exist only for its four audio inputs: the shared block holds four.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace qmb::stream {

inline constexpr int kEncoderParmKinds = 17;
inline constexpr int kEncoderChannels = 16;
inline constexpr int kEncoderChips = 4;
inline constexpr uint32_t kDefaultPackedFields = 84'166'853; // 0x50448C5

// What the parameters depend on of the board.
struct EncoderFacts
{
    int encoder_count = 4;
    bool audio_only = false;
    std::array<bool, kEncoderChips> has_audio{}; // bit 1 of each encoder's flags word
    std::array<int, kEncoderChips> channels{};   // channels each chip runs (kind 9)
    int max_gop_m = 3;
    int mpeg_default = 3072; // the config key MPEG
    int video_standard = 1;  // 0 NTSC, 1 PAL
    int audio_inputs = 4;
};

// What one accepted set asks of the board, in order: pause the channel, the chip commands, resume;
// on the audio-only board a word of NEBAudioSM and the audio configuration command.
struct ParmPlan
{
    int status = 0;
    std::vector<std::vector<uint16_t>> commands;
    bool pause_channel = false;
    std::optional<uint32_t> neb_channel_enable; // value of the channel's enable flag
    std::optional<uint32_t> neb_block_size;
    bool audio_config = false; // audioCommand 4 after the flag
};

struct WatermarkState
{
    uint8_t on = 0;
    uint8_t level = 0;
    std::array<uint8_t, 16> value{};
};

class EncoderParameters
{
public:
    explicit EncoderParameters(const EncoderFacts& facts);

    const EncoderFacts& facts() const { return facts_; }
    // The video standard in force (0 NTSC, 1 PAL): the frame mask counts its slots.
    void set_video_standard(int standard) { facts_.video_standard = standard; }

    // Checks a set and plans its commands; nothing changes until commit(). `running`: the
    // encoder's bit in the running mask (audio-only board: the audio engine runs).
    ParmPlan plan_set(int encoder, int channel, unsigned kind, double value, bool running) const;
    // Keeps an accepted value (also when the chip refused the command: the chip logs that).
    void commit(int encoder, int channel, unsigned kind, double value);
    // 0, -9001, -9012 or -9017.
    int get(int encoder, int channel, unsigned kind, double* value) const;
    double value(int encoder, int channel, unsigned kind) const { return values_[encoder][channel][kind]; }
    bool frame_mask_mode(int encoder) const { return frame_mask_mode_[encoder]; }

    ParmPlan plan_watermark(int encoder, int on, unsigned level, const uint8_t* value, bool running) const;
    void commit_watermark(int encoder, int on, unsigned level, const uint8_t* value);
    const WatermarkState& watermark(int encoder) const { return watermarks_[encoder]; }

    // The motion mask: the channel paused around (c << 7 | 0xA84F, the 54 bytes one a word).
    ParmPlan plan_mask(int encoder, int channel, const uint8_t* mask) const;

private:
    ParmPlan plan_chip(int encoder, int channel, unsigned kind, double value, bool running) const;
    ParmPlan plan_audio_only(int channel, unsigned kind, double value, bool running) const;
    std::vector<uint16_t> gop_command(int channel, int mode, double n, double m) const;

    EncoderFacts facts_;
    double values_[kEncoderChips][kEncoderChannels][kEncoderParmKinds] = {};
    bool frame_mask_mode_[kEncoderChips] = {};
    WatermarkState watermarks_[kEncoderChips];
};

} // namespace qmb::stream
