/*
 * Board I/O helpers that work on the shared DSP words, the I2C bus and the device record. They
 * cover digital inputs, the per-input alarm trigger tables that clients write and the packet
 * thread reads, relay words, the temperature sensor, the watchdog time and LED argument checks.
 * They also set defaults for the audio, relay, record and encoder parameter tables. None of them
 * keeps state of its own.
 */
#include "sdk/board/board_io.h"

#include <atomic>
#include <cstring>

#include "sdk/board/board_clock.h"
#include "sdk/board/shared_layout.h"

namespace qmb::board {

namespace sm = layout::shared;

uint32_t din_state(const WordBlock& shared, int input)
{
    if (input == kDinButton)
        return shared.load(sm::kButton);
    const uint32_t word = shared.load(sm::kDinState) & 0xFFFF;
    // Only the low 16 bits are inputs. For a word of 0x0005, input 2 gives 1, input 1 gives 0 and
    // kDinAll gives 0x0005.
    return input == kDinAll ? word : (word >> input) & 1;
}

int set_alarm_trigger(core::DeviceRecord& record, int input, int polarity, int count, const int* indices)
{
    // The button (-2) has no trigger table: the header repair matches alarm inputs only.
    if (input < 0 || input >= record.info.alarmIn.count || input >= core::kAlarmInputs)
        return QMB_ERR_CHANNEL;
    if (count < 0)
        return QMB_ERR_VALUE;
    if (count > 0 && indices == nullptr)
        return QMB_ERR_NULL_POINTER;
    // Every index is checked before anything is stored, so a refused call leaves the table as it
    // was.
    for (int i = 0; i < count; ++i)
        if (indices[i] < 0 || indices[i] >= core::kTriggerIndices)
            return QMB_ERR_CHANNEL;
    // The header repair reads the table on the thread that takes packets (the streamer's while
    // the device records): every byte is stored whole.
    core::AlarmTrigger& t = record.triggers[input];
    // The new table is built here first. Unlisted indices are cleared and duplicates set the same
    // byte, so count 0 clears the input's whole table. While the store loop runs, a reader may see
    // a mix of old and new bytes.
    uint8_t next[core::kTriggerIndices] = {};
    for (int i = 0; i < count; ++i)
        next[indices[i]] = 1;
    for (int i = 0; i < core::kTriggerIndices; ++i)
        std::atomic_ref<uint8_t>(t.indices[i]).store(next[i], std::memory_order_relaxed);
    std::atomic_ref<uint8_t>(t.polarity).store(polarity != 0 ? 1 : 0, std::memory_order_relaxed);
    return 0;
}

bool alarm_triggers(const core::DeviceRecord& record, uint32_t din_word, unsigned trigger_index)
{
    if (trigger_index >= static_cast<unsigned>(core::kTriggerIndices))
        return false;
    const int inputs =
        record.info.alarmIn.count < core::kAlarmInputs ? record.info.alarmIn.count : core::kAlarmInputs;
    for (int i = 0; i < inputs; ++i) {
        // Read while a client may replace the table (set_alarm_trigger stores whole bytes).
        auto& t = const_cast<core::AlarmTrigger&>(record.triggers[i]);
        const uint8_t polarity = std::atomic_ref<uint8_t>(t.polarity).load(std::memory_order_relaxed);
        const uint8_t set =
            std::atomic_ref<uint8_t>(t.indices[trigger_index]).load(std::memory_order_relaxed);
        // An input fires when its bit equals its polarity and the trigger index is set in its
        // table. The first such input decides.
        if (((din_word >> i) & 1) == polarity && set != 0)
            return true;
    }
    return false;
}

int next_relay_word(uint32_t word, int output, int state, int relay_outputs, uint32_t* next)
{
    if (output < -1 || output >= relay_outputs)
        return QMB_ERR_CHANNEL;
    // -1 replaces the whole word with the low 16 bits of state, and that value is not checked
    // against 0 and 1.
    if (output == -1) {
        *next = static_cast<uint32_t>(state) & 0xFFFF;
        return 0;
    }
    if (state != 0 && state != 1)
        return QMB_ERR_VALUE;
    *next = (word & ~(1u << output)) | static_cast<uint32_t>(state) << output;
    return 0;
}

int write_relays(I2cBus& bus, uint32_t word)
{
    const uint8_t bytes[2] = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8)};
    return bus.write(kRelayExpanderAddress, kNoRegister, 2, bytes);
}

int read_temperature(I2cBus& bus, uint32_t features, int device, core::DebugLog& log, int* celsius)
{
    *celsius = 0;
    if ((features & QMB_FEATURE_TEMPERATURE) == 0)
        return 0;
    uint8_t bytes[2] = {};
    if (const int status = bus.read(kTemperatureSensorAddress, kTemperatureRegister, 2, bytes); status != 0)
        return status;
    *celsius = static_cast<int8_t>(bytes[0]);
    log.line(core::kLevelInfo, "%d:Temperature = %d C (%d F)", device, *celsius,
             static_cast<int>(*celsius * 1.8 + 32));
    return 0;
}

int set_temperature_threshold(I2cBus& bus, uint32_t features, int degrees)
{
    if ((features & QMB_FEATURE_TEMPERATURE) == 0)
        return 0;
    // degrees is cut to one byte and the same pair goes to both registers. A failed low write
    // stops before the high one.
    const uint8_t pair[2] = {static_cast<uint8_t>(degrees), 0};
    if (const int status = bus.write(kTemperatureSensorAddress, kThresholdLowRegister, 2, pair); status != 0)
        return status;
    return bus.write(kTemperatureSensorAddress, kThresholdHighRegister, 2, pair);
}

void watchdog_state(const WordBlock& shared, StateTime& out, core::DebugLog& log)
{
    const uint32_t date = shared.load(sm::kWatchdogDate);
    const uint32_t ticks = shared.load(sm::kWatchdogTicks);
    fill_state_time(out, static_cast<uint16_t>(date), static_cast<int32_t>(ticks), kStateTimeYearBase, log);
    // If both words are 0, or both are 255, flag is 0; any other pair gives flag 1. The fields are
    // filled from the pair either way.
    const bool none = (date == 0 && ticks == 0) || (date == 255 && ticks == 255);
    out.zero = 0;
    out.flag = none ? 0 : 1;
}

int check_led(uint32_t features, bool has_bridge, int led_count, int led, int state)
{
    // The checks run in a fixed order, so an unsupported board answers QMB_ERR_NOT_SUPPORTED even
    // for bad arguments. Only the low byte of state and led is looked at, so state 0x101 passes as
    // 1.
    if ((features & QMB_FEATURE_LEDS) == 0 || !has_bridge)
        return QMB_ERR_NOT_SUPPORTED;
    const int s = state & 0xFF;
    if (s != 0 && s != 1)
        return QMB_ERR_VALUE;
    if ((led & 0xFF) >= led_count)
        return QMB_ERR_PARM_KIND;
    return 0;
}

void set_audio_defaults(core::DeviceRecord& record)
{
    for (int i = 0; i < core::kAudioPorts; ++i) {
        record.audio_in_parms[i][0] = record.info.audioIn.word;
        record.audio_in_parms[i][1] = record.info.audioIn.values[0];
        record.audio_out_parms[i][0] = record.info.audioOut.word;
        record.audio_out_parms[i][1] = record.info.audioOut.values[0];
    }
}

int get_audio_parm(const double (&parms)[core::kAudioPorts][core::kAudioParmKinds], int count, int index,
                   int kind, double* value)
{
    // Channel, then pointer, then kind are checked. Kind picks column 0 or 1, which
    // set_audio_defaults fills from the description's word and first value.
    if (index < 0 || index >= count || index >= core::kAudioPorts)
        return QMB_ERR_CHANNEL;
    if (value == nullptr)
        return QMB_ERR_NULL_POINTER;
    if (kind < 0 || kind > 1)
        return QMB_ERR_PARM_KIND;
    *value = parms[index][kind];
    return 0;
}

void set_board_io_defaults(core::DeviceRecord& record)
{
    set_audio_defaults(record);
    record.relay_word = 0xFFFF;
    const bool audio_only = (record.info.encoders.flags[0] & QMB_ENCODER_FLAG_AUDIO_ONLY_BOARD) != 0;
    for (int e = 0; e < core::kEncoderChips; ++e) {
        for (int c = 0; c < core::kRecordChannels; ++c) {
            double* r = record.record_parms[e][c];
            r[4] = r[core::kRecordParmMotionSetCount] = r[core::kRecordParmMotionClearCount] = 1;
            // Every channel gets 1 in slot 4 and in both motion counts. Only channels with a video
            // input, on a board without the audio-only flag, also get -1 in slots 0, 1 and the
            // input slot.
            if (c < record.info.videoIn.count && !audio_only)
                r[0] = r[1] = r[core::kRecordParmInput] = -1;
        }
        for (int c = 0; c < core::kEncoderChannels; ++c) {
            record.encoder_parms[e][c][13] = 1;
            record.encoder_parms[e][c][core::kEncoderParmAudioEnable] = audio_only ? 0 : 1;
        }
    }
}

} // namespace qmb::board
