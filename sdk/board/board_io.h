// The board's inputs and outputs besides video: alarm inputs and their trigger tables, relay
// outputs, the temperature sensor, the watchdog, the LEDs on the upstream bridge and the kept
// audio parameters. The argument rules and bit arithmetic are plain functions tested without a
// board; the transfers go through the device's I2C bus.
#pragma once

#include <cstdint>

#include "qmb/QMBAPI.h"
#include "sdk/board/dsp_memory.h"
#include "sdk/board/eeprom.h"
#include "sdk/board/i2c_bus.h"
#include "sdk/core/device_table.h"
#include "sdk/core/log.h"

namespace qmb::board {

inline constexpr int kRelayExpanderAddress = 0x44;
inline constexpr int kTemperatureSensorAddress = 0x90;
inline constexpr int kTemperatureRegister = 0;
inline constexpr int kThresholdLowRegister = 2;
inline constexpr int kThresholdHighRegister = 3;
inline constexpr int kWatchdogRecordRegister = 32;
inline constexpr int kWatchdogRecordBytes = 6;
inline constexpr unsigned kMaxWatchdogTime = 1023;
inline constexpr int kDinAll = -1;
inline constexpr int kDinButton = -2;

// ---- Alarm inputs ----

// QMB_Din_GetState/GetStateEx: -1 (all), -2 (the button) or an alarm input; else -9001.
constexpr int check_din_input(int input, int alarm_inputs)
{
    return input < kDinButton || input >= alarm_inputs ? QMB_ERR_CHANNEL : 0;
}
// The state the DSP published: all inputs, the button word or one input's bit.
uint32_t din_state(const WordBlock& shared, int input);

// QMB_Din_Trigger. The list holds trigger indices (video input 0..15, audio channel n as 16 + n),
// which is what the header repair matches. Every index is checked before the table changes, so a
// refused call leaves the input's table as it was.
int set_alarm_trigger(core::DeviceRecord& record, int input, int polarity, int count, const int* indices);

// True when an alarm input below `alarm_inputs` is active (its bit in `din_word` equals its
// polarity) and triggers on `trigger_index`.
bool alarm_triggers(const core::DeviceRecord& record, uint32_t din_word, unsigned trigger_index);

// ---- Relay outputs ----

// The relay word after QMB_Dout_SetState: output -1 takes the low 16 bits of `state`; one
// output takes state 0 or 1 (anything else would switch the neighbouring relays).
int next_relay_word(uint32_t word, int output, int state, int relay_outputs, uint32_t* next);
// Two bytes, bits 0-7 first, without a register byte. The transfer's status.
int write_relays(I2cBus& bus, uint32_t word);

// ---- Temperature sensor ----

// Degrees C: the first byte of register 0, signed. 0 on a board without the sensor.
int read_temperature(I2cBus& bus, uint32_t features, int device, core::DebugLog& log, int* celsius);
// Both thresholds of the sensor's alarm to `degrees` (lower, then upper).
int set_temperature_threshold(I2cBus& bus, uint32_t features, int degrees);

// ---- Watchdog ----

// FPGA register 9 counts in units of 4: (time + 3) / 4, which for 1021..1023 would be 256 and
// not fit the register; those give 255.
constexpr uint8_t watchdog_register(unsigned time)
{
    const unsigned units = (time + 3) / 4;
    return static_cast<uint8_t>(units > 255 ? 255 : units);
}
// StateTime of the watchdog event record in SharedMem words 96 (DateCode) and 95 (ticks); flag 0
// when no event is recorded (both 0 or both 255). The state field is not written.
void watchdog_state(const WordBlock& shared, StateTime& out, core::DebugLog& log);

// ---- LEDs ----

// The bridge dword that drives LED `led` to `state` (0 or 1): two output bits per LED, n + base
// and n + 4 + base; the state's bit is set and the other cleared. The PI7C9X110 keeps them in
// dword 0x78 from bit 14, the other bridges in dword 0x64 from bit 10.
inline constexpr unsigned kLedDwordPi7c9x110 = 0x78;
inline constexpr unsigned kLedDwordOther = 0x64;
constexpr uint32_t led_dword(uint32_t dword, bool pi7c9x110, int led, int state)
{
    const unsigned base = pi7c9x110 ? 14 : 10;
    const unsigned on = static_cast<unsigned>(led) + base + 4 * static_cast<unsigned>(state);
    const unsigned off = static_cast<unsigned>(led) + base + 4 * static_cast<unsigned>(1 - state);
    return (dword & ~(1u << off)) | 1u << on;
}
// QMB_Board_SetLED's checks: the LED feature and a bridge (-9009), state 0/1 in the low byte
// (-9007), the LED below the count (-9012).
int check_led(uint32_t features, bool has_bridge, int led_count, int led, int state);

// ---- Audio parameters ----

// Kinds 0 and 1 of each audio input and output, from the description's audio blocks.
void set_audio_defaults(core::DeviceRecord& record);
// QMB_Ain_GetParm/QMB_Aout_GetParm: index within `count` (-9001), a value pointer (-9017), kind
// 0..1 (-9012).
int get_audio_parm(const double (&parms)[core::kAudioPorts][core::kAudioParmKinds], int count, int index,
                   int kind, double* value);

// ---- Bring-up ----

// What the bring-up sets for the settings above and the channel settings the header repair reads:
// audio parameters, relay word 0xFFFF, record kinds 4, 6 and 7 = 1 on every record channel and
// kinds 0, 1 and 5 = -1 (no window yet) below the video input count, encoder kinds 13 and 14 = 1
// for audio channels 0..15 (14 = 0 on the audio-only board).
void set_board_io_defaults(core::DeviceRecord& record);

} // namespace qmb::board
