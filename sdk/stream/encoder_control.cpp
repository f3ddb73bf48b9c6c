/*
 * Drives a board's encoders and audio. set_parm, set_mask and watermark ask the parameter store
 * for a plan, push its chip commands through send, then apply any NEB writes or audio
 * reconfiguration the plan names, and set_parm and watermark then commit the value. start and stop
 * send a command on the encoder command word, fail on a missing acknowledgement, then poll the
 * running mask until the encoder bits follow. When the facts say audio_only, running, start and
 * stop turn to the audio command word and the audio running state.
 */
#include "sdk/stream/encoder_control.h"

#include "platform/win32/clock.h"
#include "qmb/QMBAPI.h"
#include "sdk/board/shared_layout.h"

namespace qmb::stream {

namespace {
namespace command = board::layout::command;
namespace neb = board::layout::neb;

constexpr uint32_t kStart = 1;
constexpr uint32_t kStop = 2;
constexpr uint32_t DSP_CMD_AUDIO_CONFIG = 4; // audioCommand: the channel enables changed
// OR-ed into the start argument above the encoder number: encoder 2 with the flag set gives
// 0x10002.
constexpr uint32_t kStartFlagBit = 1u << 16;
constexpr uint16_t kCodeTime = 0xA041;
constexpr uint16_t kCodePause = 0xA803;
} // namespace

bool EncoderControl::running(int encoder)
{
    if (parameters_.facts().audio_only)
        return board_.audio_running();
    return (board_.running_mask() >> encoder) & 1;
}

// each runs before done on every pass, so done is tested at least once even with a zero timeout. A
// negative timeout waits forever. The unsigned difference of now_ms readings stays right across a
// counter wrap.
bool EncoderControl::wait_for(int timeout_ms, const auto& done, const auto& each)
{
    const uint32_t start = board_.now_ms();
    while (true) {
        each();
        if (done())
            return true;
        if (timeout_ms >= 0 && board_.now_ms() - start > uint32_t(timeout_ms))
            return false;
        board_.sleep_ms(1);
    }
}

// The plan's commands are bracketed by the channel's pause code, with argument 0 before and 1
// after, when the plan asks for it.
void EncoderControl::send(int encoder, int channel, const ParmPlan& plan)
{
    // A chip that refuses a command is not reported here: the command channel logs it and the
    // value is kept all the same.
    if (plan.pause_channel)
        board_.chip_command(encoder, {uint16_t(channel << 7 | kCodePause), 0});
    for (const auto& words : plan.commands)
        board_.chip_command(encoder, words);
    if (plan.pause_channel)
        board_.chip_command(encoder, {uint16_t(channel << 7 | kCodePause), 1});
}

int EncoderControl::set_parm(int encoder, int channel, unsigned kind, double value)
{
    // The plan is built with the encoder's current running state, so the store can refuse or shape
    // the change accordingly.
    const ParmPlan plan = parameters_.plan_set(encoder, channel, kind, value, running(encoder));
    if (plan.status != 0)
        return plan.status;
    send(encoder, channel, plan);
    int status = 0;
    if (plan.neb_block_size)
        board_.write_neb(neb::kBlockSize, *plan.neb_block_size);
    if (plan.neb_channel_enable) {
        // Each channel's enable is 4 bytes apart: channel 3 writes at kChannelEnable + 12.
        board_.write_neb(neb::kChannelEnable + 4 * uint32_t(channel), *plan.neb_channel_enable);
        if (plan.audio_config &&
            board_.exchange(command::audioCommand, DSP_CMD_AUDIO_CONFIG, 0, kAudioStartTimeoutMs) != 0) {
            log_.line(core::kLevelError, "timeout Audio Start\n");
            status = QMB_ERR_TIMEOUT;
        }
    }
    // The commit happens even after an audio timeout, so the stored value matches what was already
    // written to the chip and NEB.
    parameters_.commit(encoder, channel, kind, value);
    return status;
}

int EncoderControl::get_parm(int encoder, int channel, unsigned kind, double* value) const
{
    return parameters_.get(encoder, channel, kind, value);
}

int EncoderControl::set_mask(int encoder, int channel, const uint8_t* mask)
{
    const ParmPlan plan = parameters_.plan_mask(encoder, channel, mask);
    if (plan.status == 0)
        send(encoder, channel, plan);
    return plan.status;
}

int EncoderControl::watermark(int encoder, int on, unsigned level, const uint8_t* value)
{
    const ParmPlan plan = parameters_.plan_watermark(encoder, on, level, value, running(encoder));
    if (plan.status != 0)
        return plan.status;
    send(encoder, 0, plan);
    parameters_.commit_watermark(encoder, on, level, value);
    return 0;
}

int EncoderControl::start(int encoder)
{
    if (parameters_.facts().audio_only)
        return start_audio();
    if (!board_.has_encode_buffer())
        return QMB_ERR_NULL_POINTER;
    if (board_.sequence_channels(encoder) < 1)
        return QMB_ERR_NO_CHANNELS;
    SYSTEMTIME now;
    GetSystemTime(&now);
    // GetSystemTime gives UTC, so the chip is sent the UTC hour, minute and second.
    board_.chip_command(encoder, {kCodeTime, now.wHour, now.wMinute, now.wSecond});
    board_.set_dsp_clock();
    uint32_t argument = uint32_t(encoder);
    if (parameters_.value(encoder, 0, QMB_ENCODER_PARM_START_FLAG) != 0)
        argument |= kStartFlagBit;
    log_.line(core::kLevelInfo, "Encoder %d Starting\n", encoder);
    const int timeout = board_.command_timeout_ms();
    const int acked = board_.exchange(command::encoderCommand, kStart, argument, timeout);
    // Noted whether or not the DSP acknowledged, since the command has already gone out.
    board_.note_start_stop(encoder);
    if (acked != 0) {
        log_.line(core::kLevelError, "timeout Encoder %d Start: No ack from TM\n", encoder);
        return QMB_ERR_TIMEOUT;
    }
    const uint32_t bit = 1u << encoder;
    if (!wait_for(
            timeout, [&] { return (board_.running_mask() & bit) != 0; }, [] {})) {
        log_.line(core::kLevelError, "timeout Encoder %d Start: Running never set\n", encoder);
        return QMB_ERR_TIMEOUT;
    }
    return 0;
}

int EncoderControl::stop(int encoder)
{
    if (parameters_.facts().audio_only)
        return stop_audio();
    uint32_t set;
    // -1 stops all encoders at once: an encoder count of 4 gives the set 0xF. No running check is
    // made here, unlike for a single encoder.
    if (encoder == -1)
        set = (1u << parameters_.facts().encoder_count) - 1;
    else {
        if (!running(encoder))
            return QMB_ERR_RUN_STATE;
        set = 1u << encoder;
    }
    log_.line(core::kLevelInfo, "Encoders 0x%x Stopping\n", set);
    const int timeout = board_.command_timeout_ms();
    const int acked = board_.exchange(command::encoderCommand, kStop, set, timeout);
    // Each encoder in the set is noted, again regardless of the acknowledgement.
    for (int e = 0; e < kEncoderChips; ++e)
        if (set & (1u << e))
            board_.note_start_stop(e);
    if (acked != 0) {
        log_.line(core::kLevelError, "timeout Encoders %x Stop: No ack from TM\n", set);
        return QMB_ERR_TIMEOUT;
    }
    if (!wait_for(
            timeout, [&] { return (board_.running_mask() & set) == 0; }, [] {})) {
        // The log shows only the bits that are still set, which are the encoders that failed to
        // stop.
        log_.line(core::kLevelError, "timeout Encoders %x Stop: Running never cleared\n",
                  board_.running_mask() & set);
        return QMB_ERR_TIMEOUT;
    }
    return 0;
}

int EncoderControl::start_audio()
{
    board_.set_dsp_clock();
    // Logged once: the poll runs every millisecond for up to nine seconds.
    log_.line(core::kLevelInfo, "Audio Starting %d %d %d %d\n", int(board_.read_neb(neb::kChannelEnable)),
              int(board_.read_neb(neb::kChannelEnable + 4)), int(board_.read_neb(neb::kChannelEnable + 8)),
              int(board_.read_neb(neb::kChannelEnable + 12)));
    if (board_.exchange(command::audioCommand, kStart, 0, kAudioStartTimeoutMs) != 0) {
        log_.line(core::kLevelError, "timeout Audio Start\n");
        return QMB_ERR_TIMEOUT;
    }
    return 0;
}

int EncoderControl::stop_audio()
{
    // Stopping audio that is not running is refused before any command is sent.
    if (!board_.audio_running())
        return QMB_ERR_RUN_STATE;
    log_.line(core::kLevelInfo, "Audio Stopping\n");
    if (board_.exchange(command::audioCommand, kStop, 0, kAudioStopTimeoutMs) != 0) {
        log_.line(core::kLevelError, "timeout Audio Stop\n");
        return QMB_ERR_TIMEOUT;
    }
    return 0;
}

} // namespace qmb::stream
