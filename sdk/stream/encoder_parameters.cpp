/*
 * Checks each encoder parameter set against the board's facts and the encoder's running state, and
 * turns an accepted one into a ParmPlan of chip command words or, on the audio-only board,
 * shared-block values, changing nothing itself. plan_set takes the audio-only path, or checks
 * kind, audio support and channel before plan_chip builds the words. The caller then carries out
 * the plan and calls commit, which stores the truncated value and moves the per-encoder frame-mask
 * flag. Kept values start from the constructor's defaults and are what get answers, while
 * watermark and motion-mask sets follow the same plan-then-commit order.
 */
#include "sdk/stream/encoder_parameters.h"

#include <cmath>

#include "qmb/QMBAPI.h"

namespace qmb::stream {

namespace {
// Chip command codes: the per-channel ones go through on_channel, while the mask-mode, switch,
// audio-rate and watermark codes are sent untagged.
constexpr uint16_t kCodeMode = 0xA807;
constexpr uint16_t kCodeRateControl = 0xA809;
constexpr uint16_t kCodeQuality = 0xA80B;
constexpr uint16_t kCodeBitRate = 0xA80D;
constexpr uint16_t kCodeGop = 0xA80F;
constexpr uint16_t kCodeMpeg = 0xA817;
constexpr uint16_t kCodeFrameRate = 0xA849;
constexpr uint16_t kCodePackedFields = 0xA84D;
constexpr uint16_t kCodeMotionMask = 0xA84F;
constexpr uint16_t kCodeFrameMask = 0xA851;
constexpr uint16_t kCodeMaskMode = 0xA037;
constexpr uint16_t kCodeSwitch = 0xA023;
constexpr uint16_t kCodeAudioEnable = 0xB803;
constexpr uint16_t kCodeAudioRate = 0xB021;
constexpr uint16_t kCodeWatermarkOn = 0xA01B;
constexpr uint16_t kCodeWatermarkLevel = 0xA01D;
constexpr uint16_t kCodeWatermarkValue = 0xA01F;
constexpr int kMotionMaskBytes = 54;

// Puts the channel in the bits from 7 up: channel 3 with the packed-fields code gives 0x180 |
// 0xA84D = 0xA9CD, the word the tests expect.
uint16_t on_channel(uint16_t code, int channel)
{
    return uint16_t(channel << 7 | code);
}

// A value within [lo, hi], as the integer the chip takes (truncated); NaN is never in range.
std::optional<long long> in_range(double v, double lo, double hi)
{
    // Written as a negated conjunction so that a NaN, which fails every comparison, is refused;
    // the cast then truncates toward zero, so 12.9 becomes 12.
    if (!(v >= lo && v <= hi))
        return std::nullopt;
    return static_cast<long long>(v);
}

// A plan that holds only a status and no commands; with status 0 it is an accepted set that sends
// nothing, as START_FLAG and AUDIO_FIXED use it.
ParmPlan refused(int status)
{
    ParmPlan p;
    p.status = status;
    return p;
}

// START_FLAG counts as an audio kind, so an encoder without audio refuses it too.
bool audio_kind(unsigned kind)
{
    return kind == QMB_ENCODER_PARM_START_FLAG || kind == QMB_ENCODER_PARM_AUDIO_FIXED ||
           kind == QMB_ENCODER_PARM_AUDIO_ENABLE || kind == QMB_ENCODER_PARM_AUDIO_RATE;
}

// Kinds that belong to the whole encoder and are accepted only on channel 0.
bool encoder_wide(unsigned kind)
{
    return kind == QMB_ENCODER_PARM_ENCODER_SWITCH || kind == QMB_ENCODER_PARM_START_FLAG ||
           kind == QMB_ENCODER_PARM_AUDIO_RATE;
}

// Audio kinds that are checked against all 16 chip channels rather than the encoder's channel
// count.
bool audio_channel_kind(unsigned kind)
{
    return kind == QMB_ENCODER_PARM_AUDIO_FIXED || kind == QMB_ENCODER_PARM_AUDIO_ENABLE;
}

// Bounds for the kinds that take an int32: a value inside them survives the int32_t conversion
// before its bits are masked.
constexpr int32_t kInt32Min = -2147483647 - 1;
constexpr int32_t kInt32Max = 2147483647;
} // namespace

EncoderParameters::EncoderParameters(const EncoderFacts& facts) : facts_(facts)
{
    for (int e = 0; e < kEncoderChips; ++e) {
        for (int c = 0; c < kEncoderChannels; ++c) {
            double* v = values_[e][c];
            v[QMB_ENCODER_PARM_MODE] = 4;
            v[QMB_ENCODER_PARM_QUALITY] = 5;
            v[QMB_ENCODER_PARM_RATE_CONTROL] = 0;
            v[QMB_ENCODER_PARM_BIT_RATE] = 100;
            v[QMB_ENCODER_PARM_GOP_N] = 10;
            v[QMB_ENCODER_PARM_GOP_M] = facts.max_gop_m;
            v[QMB_ENCODER_PARM_FRAME_RATE] = 1;
            v[QMB_ENCODER_PARM_PACKED_FIELDS] = kDefaultPackedFields;
            v[QMB_ENCODER_PARM_MPEG] = facts.mpeg_default;
            v[QMB_ENCODER_PARM_FRAME_RATE_BASE] = 1;
            v[QMB_ENCODER_PARM_AUDIO_FIXED] = 1;
            // The audio-only board's enable flags live in NEBAudioSM, which the bring-up leaves
            // zero: its channels start off, and GetParm says so.
            v[QMB_ENCODER_PARM_AUDIO_ENABLE] = facts.audio_only ? 0 : 1;
            v[QMB_ENCODER_PARM_FRAME_MASK] = 0;
        }
        values_[e][0][QMB_ENCODER_PARM_CHANNELS] = facts.channels[e];
        // CHANNELS and the audio rate are kept only on channel 0; the rate defaults to 8 on the
        // audio-only board and to 12 elsewhere.
        values_[e][0][QMB_ENCODER_PARM_AUDIO_RATE] = facts.audio_only ? 8 : 12;
    }
}

std::vector<uint16_t> EncoderParameters::gop_command(int channel, int mode, double n, double m) const
{
    // Mode 0 forces N and M to 1, and mode 3 forces M to 1; mode 2 with a kept N of 12 and M of 3
    // sends {code, 2, 12, 3}.
    if (mode == 0)
        n = m = 1;
    else if (mode == 3)
        m = 1;
    return {on_channel(kCodeGop, channel), 2, uint16_t(n), uint16_t(m)};
}

ParmPlan EncoderParameters::plan_set(int encoder, int channel, unsigned kind, double value,
                                     bool running) const
{
    // CHANNELS is read-only, so a set of it is refused as a bad kind; the unsigned compare also
    // catches kinds past the last one.
    if (kind == QMB_ENCODER_PARM_CHANNELS || kind >= unsigned(kEncoderParmKinds))
        return refused(QMB_ERR_PARM_KIND);
    if (facts_.audio_only)
        return plan_audio_only(channel, kind, value, running);
    // The encoder must already be in 0-3, because has_audio and channels are indexed by it
    // directly.
    if (audio_kind(kind) && !facts_.has_audio[encoder])
        return refused(QMB_ERR_NOT_SUPPORTED);
    // With 8 channels, a bit-rate set on channel 8 is refused, an audio enable on channel 12
    // passes, and any encoder-wide kind on channel 1 is refused.
    const bool channel_ok = encoder_wide(kind)         ? channel == 0
                            : audio_channel_kind(kind) ? channel >= 0 && channel < kEncoderChannels
                                                       : channel >= 0 && channel < facts_.channels[encoder];
    if (!channel_ok)
        return refused(QMB_ERR_CHANNEL);
    return plan_chip(encoder, channel, kind, value, running);
}

ParmPlan EncoderParameters::plan_chip(int e, int c, unsigned kind, double value, bool running) const
{
    // The checks read this channel's committed values, so mode and rate control constrain each
    // other through what was last kept.
    const double* v = values_[e][c];
    const int mode = int(v[QMB_ENCODER_PARM_MODE]);
    ParmPlan p;
    // Kinds that need the encoder stopped use this: it is 0 when stopped, so `if (int s =
    // stopped())` refuses only while running.
    auto stopped = [&] { return running ? QMB_ERR_RUN_STATE : 0; };
    switch (kind) {
    case QMB_ENCODER_PARM_MODE: {
        const auto m = in_range(value, 0, 4);
        // The value check comes before the running check, so a bad mode on a running encoder
        // reports a value error.
        if (!m || (*m == 0 && v[QMB_ENCODER_PARM_RATE_CONTROL] != 0))
            return refused(QMB_ERR_VALUE);
        if (running)
            return refused(QMB_ERR_RUN_STATE);
        p.commands.push_back({on_channel(kCodeMode, c), uint16_t(*m)});
        // A mode change also resends the GOP, reshaped by gop_command for the new mode.
        p.commands.push_back(gop_command(c, int(*m), v[QMB_ENCODER_PARM_GOP_N], v[QMB_ENCODER_PARM_GOP_M]));
        return p;
    }
    case QMB_ENCODER_PARM_QUALITY: {
        const auto q = in_range(value, 1, mode == 0 ? 100 : 31);
        if (!q || v[QMB_ENCODER_PARM_RATE_CONTROL] != 0)
            return refused(QMB_ERR_VALUE);
        p.commands.push_back({on_channel(kCodeQuality, c), uint16_t(*q)});
        return p;
    }
    case QMB_ENCODER_PARM_RATE_CONTROL: {
        const auto r = in_range(value, 0, 2);
        // Turning rate control on is refused in mode 0, the counterpart of the mode check above.
        if (!r || (*r != 0 && mode == 0))
            return refused(QMB_ERR_VALUE);
        if (int s = stopped())
            return refused(s);
        p.commands.push_back({on_channel(kCodeRateControl, c), uint16_t(*r)});
        return p;
    }
    case QMB_ENCODER_PARM_BIT_RATE: {
        const auto b = in_range(value, 0, 0xFFFF);
        if (!b || v[QMB_ENCODER_PARM_RATE_CONTROL] == 0)
            return refused(QMB_ERR_VALUE);
        // The value is scaled by 8192/1000 in integer arithmetic: 100 gives 819, 124 gives 1015
        // and 125 gives 1024, which is refused.
        const long long w = *b * 8192 / 1000;
        if (w < 1 || w > 1023)
            return refused(QMB_ERR_VALUE);
        p.commands.push_back({on_channel(kCodeBitRate, c), uint16_t(w)});
        return p;
    }
    case QMB_ENCODER_PARM_GOP_N:
    case QMB_ENCODER_PARM_GOP_M: {
        const bool is_n = kind == QMB_ENCODER_PARM_GOP_N;
        // The other member of the pair comes from its kept value, and no mode adjustment is
        // applied here, unlike on a mode change.
        const auto g = in_range(value, 1, is_n ? 255 : facts_.max_gop_m);
        if (!g)
            return refused(QMB_ERR_VALUE);
        const double n = is_n ? double(*g) : v[QMB_ENCODER_PARM_GOP_N];
        const double m = is_n ? v[QMB_ENCODER_PARM_GOP_M] : double(*g);
        p.commands.push_back({on_channel(kCodeGop, c), 2, uint16_t(n), uint16_t(m)});
        return p;
    }
    case QMB_ENCODER_PARM_FRAME_RATE:
    case QMB_ENCODER_PARM_FRAME_RATE_BASE: {
        const auto r = in_range(value, 1, 255);
        if (!r)
            return refused(QMB_ERR_VALUE);
        if (frame_mask_mode_[e] && running)
            return refused(QMB_ERR_RUN_STATE);
        const bool is_rate = kind == QMB_ENCODER_PARM_FRAME_RATE;
        const double base = is_rate ? v[QMB_ENCODER_PARM_FRAME_RATE_BASE] : double(*r);
        const double rate = is_rate ? double(*r) : v[QMB_ENCODER_PARM_FRAME_RATE];
        // Base goes before rate whichever kind was set; the mask-mode 0 command that follows
        // matches commit clearing frame_mask_mode_.
        p.commands.push_back({on_channel(kCodeFrameRate, c), uint16_t(base), uint16_t(rate)});
        p.commands.push_back({kCodeMaskMode, 0});
        return p;
    }
    case QMB_ENCODER_PARM_PACKED_FIELDS: {
        const auto b = in_range(value, kInt32Min, kInt32Max);
        if (!b)
            return refused(QMB_ERR_VALUE);
        // A negative value keeps its two's-complement bits, so -1 becomes 0xFFFFFFFF.
        const uint32_t w = uint32_t(int32_t(*b));
        p.pause_channel = true;
        // The fields come from bits 0-2, 3-8, 9-15 and 16-23, then a 1; a value of 7 sends {code,
        // 7, 0, 0, 0, 1}, with the channel paused around it.
        p.commands.push_back({on_channel(kCodePackedFields, c), uint16_t(w & 7), uint16_t((w >> 3) & 0x3F),
                              uint16_t((w >> 9) & 0x7F), uint16_t((w >> 16) & 0xFF), 1});
        return p;
    }
    case QMB_ENCODER_PARM_MPEG: {
        const auto m = in_range(value, kInt32Min, kInt32Max);
        if (!m)
            return refused(QMB_ERR_VALUE);
        if (int s = stopped())
            return refused(s);
        // Bits outside 0x6FFF are dropped, while commit still keeps the whole truncated number.
        p.commands.push_back({on_channel(kCodeMpeg, c), uint16_t(*m & 0x6FFF)});
        return p;
    }
    case QMB_ENCODER_PARM_ENCODER_SWITCH: {
        const auto s = in_range(value, kInt32Min, kInt32Max);
        if (!s)
            return refused(QMB_ERR_VALUE);
        if (int r = stopped())
            return refused(r);
        p.commands.push_back({kCodeSwitch, uint16_t(*s & 1)});
        return p;
    }
    case QMB_ENCODER_PARM_START_FLAG:
        // Any finite value is accepted and nothing is sent; only NaN or infinity is refused before
        // the running state decides.
        if (!in_range(value, -1e300, 1e300))
            return refused(QMB_ERR_VALUE);
        return refused(stopped());
    case QMB_ENCODER_PARM_AUDIO_FIXED:
        return refused(value == 1 ? 0 : QMB_ERR_VALUE);
    case QMB_ENCODER_PARM_AUDIO_ENABLE: {
        const auto a = in_range(value, 0, 1);
        // The round-trip comparison refuses 0.5, which would otherwise truncate to 0.
        if (!a || double(*a) != value)
            return refused(QMB_ERR_VALUE);
        p.commands.push_back({on_channel(kCodeAudioEnable, c), uint16_t(*a)});
        return p;
    }
    case QMB_ENCODER_PARM_AUDIO_RATE: {
        const auto r = in_range(value, 8, 12);
        if (!r)
            return refused(QMB_ERR_VALUE);
        if (int s = stopped())
            return refused(s);
        p.commands.push_back({kCodeAudioRate, uint16_t(*r)});
        return p;
    }
    case QMB_ENCODER_PARM_FRAME_MASK: {
        // NTSC has 30 slots and any other standard has 25, so on PAL the mask takes 1 to 2^25 - 1,
        // and 0 is always refused.
        const int slots = facts_.video_standard == 0 ? 30 : 25;
        const auto m = in_range(value, 1, double((1u << slots) - 1));
        if (!m)
            return refused(QMB_ERR_VALUE);
        // Entering frame-mask mode needs the encoder stopped, but a running encoder already in
        // that mode may change its mask.
        if (running && !frame_mask_mode_[e])
            return refused(QMB_ERR_RUN_STATE);
        const uint32_t mask = uint32_t(*m);
        // The slot count goes first, then the mask split into bits 0-14 and bits 15-29.
        p.commands.push_back({on_channel(kCodeFrameMask, c), uint16_t(slots), uint16_t(mask & 0x7FFF),
                              uint16_t((mask >> 15) & 0x7FFF)});
        p.commands.push_back({kCodeMaskMode, 1});
        return p;
    }
    default:
        return refused(QMB_ERR_PARM_KIND);
    }
}

ParmPlan EncoderParameters::plan_audio_only(int c, unsigned kind, double value, bool running) const
{
    if (c < 0 || c >= kEncoderChannels)
        return refused(QMB_ERR_CHANNEL);
    switch (kind) {
    case QMB_ENCODER_PARM_START_FLAG:
        if (c != 0)
            return refused(QMB_ERR_CHANNEL);
        if (!in_range(value, -1e300, 1e300))
            return refused(QMB_ERR_VALUE);
        return refused(running ? QMB_ERR_RUN_STATE : 0);
    case QMB_ENCODER_PARM_AUDIO_FIXED:
    case QMB_ENCODER_PARM_AUDIO_ENABLE: {
        // The shared block has an enable flag for each audio input and no more.
        if (c >= facts_.audio_inputs)
            return refused(QMB_ERR_CHANNEL);
        if (kind == QMB_ENCODER_PARM_AUDIO_FIXED)
            return refused(value == 1 ? 0 : QMB_ERR_VALUE);
        const auto a = in_range(value, 0, 1);
        if (!a || double(*a) != value)
            return refused(QMB_ERR_VALUE);
        ParmPlan p;
        // No chip words: the flag goes to the shared block, and audio_config asks for the audio
        // configuration command after it.
        p.neb_channel_enable = uint32_t(*a);
        p.audio_config = true;
        return p;
    }
    case QMB_ENCODER_PARM_AUDIO_RATE: {
        if (c != 0)
            return refused(QMB_ERR_CHANNEL);
        // Rate 9 gives a block size of (1 << 9) + 4 = 516.
        const auto r = in_range(value, 8, 10);
        if (!r)
            return refused(QMB_ERR_VALUE);
        if (running)
            return refused(QMB_ERR_RUN_STATE);
        ParmPlan p;
        p.neb_block_size = (1u << *r) + 4;
        return p;
    }
    case QMB_ENCODER_PARM_ENCODER_SWITCH:
        return refused(c == 0 ? 0 : QMB_ERR_CHANNEL);
    default:
        return ParmPlan{}; // the video kinds do nothing on this board
    }
}

void EncoderParameters::commit(int e, int c, unsigned kind, double value)
{
    // On the audio-only board only audio kinds are kept, so the video kinds read back their
    // defaults.
    if (facts_.audio_only && !audio_kind(kind))
        return;
    // The chip takes the integer; the kept value is that integer, so GetParm answers what went out.
    values_[e][c][kind] = kind == QMB_ENCODER_PARM_START_FLAG ? value : std::trunc(value);
    // A frame-rate kind leaves frame-mask mode and a frame-mask set enters it, mirroring the
    // mask-mode command each plan sent.
    if (kind == QMB_ENCODER_PARM_FRAME_RATE || kind == QMB_ENCODER_PARM_FRAME_RATE_BASE)
        frame_mask_mode_[e] = false;
    else if (kind == QMB_ENCODER_PARM_FRAME_MASK)
        frame_mask_mode_[e] = true;
}

int EncoderParameters::get(int e, int c, unsigned kind, double* value) const
{
    // The pointer is checked before the kind, so a null pointer with a bad kind reports the
    // pointer; START_FLAG can never be read.
    if (value == nullptr)
        return QMB_ERR_NULL_POINTER;
    if (kind == QMB_ENCODER_PARM_START_FLAG || kind >= unsigned(kEncoderParmKinds))
        return QMB_ERR_PARM_KIND;
    bool channel_ok;
    if (kind == QMB_ENCODER_PARM_CHANNELS || kind == QMB_ENCODER_PARM_ENCODER_SWITCH)
        channel_ok = c == 0;
    else if (kind >= QMB_ENCODER_PARM_AUDIO_FIXED && kind <= QMB_ENCODER_PARM_AUDIO_RATE)
        channel_ok = c >= 0 && c < kEncoderChannels;
    else
        channel_ok = c >= 0 && c < (facts_.audio_only ? kEncoderChannels : facts_.channels[e]);
    if (!channel_ok)
        return QMB_ERR_CHANNEL;
    *value = values_[e][c][kind];
    return 0;
}

ParmPlan EncoderParameters::plan_watermark(int /*encoder*/, int on, unsigned level, const uint8_t* value,
                                           bool running) const
{
    if (facts_.audio_only)
        return ParmPlan{};
    if (value == nullptr)
        return refused(QMB_ERR_NULL_POINTER);
    if (running)
        return refused(QMB_ERR_RUN_STATE);
    // Only the low byte of level counts: 0x104 passes as 4, while 5 is refused.
    if ((level & 0xFF) > 4)
        return refused(QMB_ERR_VALUE);
    ParmPlan p;
    p.commands.push_back({kCodeWatermarkOn, uint16_t(on ? 1 : 0)});
    p.commands.push_back({kCodeWatermarkLevel, uint16_t(level & 0xFF)});
    std::vector<uint16_t> words{kCodeWatermarkValue};
    for (int i = 0; i < 16; ++i)
        words.push_back(value[i]);
    p.commands.push_back(words);
    return p;
}

void EncoderParameters::commit_watermark(int e, int on, unsigned level, const uint8_t* value)
{
    // Nothing is kept on the audio-only board or for a null value.
    if (facts_.audio_only || value == nullptr)
        return;
    WatermarkState& w = watermarks_[e];
    w.on = on ? 1 : 0;
    w.level = uint8_t(level & 0xFF);
    for (int i = 0; i < 16; ++i)
        w.value[i] = value[i];
}

ParmPlan EncoderParameters::plan_mask(int e, int c, const uint8_t* mask) const
{
    if (facts_.audio_only)
        return ParmPlan{};
    if (mask == nullptr)
        return refused(QMB_ERR_NULL_POINTER);
    // Unlike in plan_set, the null check here comes before the channel check.
    if (c < 0 || c >= facts_.channels[e])
        return refused(QMB_ERR_CHANNEL);
    ParmPlan p;
    p.pause_channel = true;
    // The code is followed by the 54 bytes, each widened to its own word.
    std::vector<uint16_t> words{on_channel(kCodeMotionMask, c)};
    for (int i = 0; i < kMotionMaskBytes; ++i)
        words.push_back(mask[i]);
    p.commands.push_back(words);
    return p;
}

} // namespace qmb::stream
