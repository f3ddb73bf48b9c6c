/*
 * Unit tests for the board I/O rules, run against in-memory shared words and a recording I2C bus
 * instead of a device. RecordingBus stores each read or write with its address, register and
 * bytes, and answers reads from a preset byte list, so the tests check both the returned results
 * and the exact transfers. Table-driven cases cover alarm input checks and state, trigger tables,
 * relay words, the temperature sensor, the watchdog register and record, LED bits, audio defaults,
 * and the FPGA write routine's shadow and mirror.
 */
#include "sdk/board/board_io.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "sdk/board/fpga_registers.h"
#include "sdk/board/shared_layout.h"

namespace {

using namespace qmb::board;
namespace sm = qmb::board::layout::shared;

// One recorded bus call; `data` holds the bytes a read returned or the bytes a write was given.
struct Transfer
{
    bool reading;
    int address, reg;
    std::vector<uint8_t> data;
};

// A bus that records every transfer and answers reads from `answer`.
struct RecordingBus : I2cBus
{
    std::vector<Transfer> transfers;
    std::vector<uint8_t> answer;
    // Returned by every read and write, so a test can set it non-zero to make each transfer fail.
    int status = 0;
    // Fills `length` bytes from `answer`, padding with zeros past its end, and records the bytes
    // exactly as the caller received them.
    int read(int address, int reg, int length, uint8_t* data) override
    {
        for (int i = 0; i < length; ++i)
            data[i] = i < static_cast<int>(answer.size()) ? answer[i] : 0;
        transfers.push_back({true, address, reg, std::vector<uint8_t>(data, data + length)});
        return status;
    }
    int write(int address, int reg, int length, const uint8_t* data) override
    {
        transfers.push_back({false, address, reg, std::vector<uint8_t>(data, data + length)});
        return status;
    }
};

// A zeroed record with only the alarm input count set, which is the bound that the trigger and
// alarm checks test inputs against.
qmb::core::DeviceRecord record_with(int alarm_inputs)
{
    qmb::core::DeviceRecord r{};
    r.info.alarmIn.count = alarm_inputs;
    return r;
}

TEST(BoardIo, AlarmInputStateByInput)
{
    std::vector<uint32_t> words(sm::kWords, 0);
    const WordBlock shared(words.data(), layout::word(sm::kWords));
    shared.store(sm::kDinState, 0xABCD0005); // bits above the 16 inputs are not inputs
    shared.store(sm::kButton, 1);
    struct Case
    {
        int input, count, check;
        uint32_t state;
    };
    // With kDinState 0xABCD0005, input -1 yields only the low 16 bits, 0x0005; inputs 0 and 2 read
    // 1 and input 1 reads 0; -2 returns the button word. 16 and -3 fall outside -2..count-1, and
    // input 4 is refused on a board with 4 inputs.
    const Case cases[] = {
        {-1, 16, 0, 0x0005},
        {-2, 16, 0, 1},
        {0, 16, 0, 1},
        {1, 16, 0, 0},
        {2, 16, 0, 1},
        {15, 16, 0, 0},
        {16, 16, QMB_ERR_CHANNEL, 0},
        {-3, 16, QMB_ERR_CHANNEL, 0},
        {4, 4, QMB_ERR_CHANNEL, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(check_din_input(c.input, c.count), c.check) << c.input;
        // The state is compared only for accepted inputs, so the refused cases test the check
        // alone.
        if (c.check == 0) {
            EXPECT_EQ(din_state(shared, c.input), c.state) << c.input;
        }
    }
}

TEST(BoardIo, TriggerListIsCheckedWholeBeforeTheTableChanges)
{
    qmb::core::DeviceRecord r = record_with(16);
    // Input 3 triggers on video input 4 and on audio channel 4 (16 + 4 = 20).
    const int first[] = {4, 20};
    ASSERT_EQ(set_alarm_trigger(r, 3, 1, 2, first), 0);
    // A bad index anywhere in the list refuses the call and leaves the earlier list in force.
    const int bad[] = {5, 40};
    EXPECT_EQ(set_alarm_trigger(r, 3, 0, 2, bad), QMB_ERR_CHANNEL);
    EXPECT_EQ(r.triggers[3].polarity, 1);
    EXPECT_EQ(r.triggers[3].indices[4], 1);
    EXPECT_EQ(r.triggers[3].indices[20], 1);
    EXPECT_EQ(r.triggers[3].indices[5], 0);
    // A new list replaces the old one; any non-zero polarity is 1.
    const int next[] = {5};
    ASSERT_EQ(set_alarm_trigger(r, 3, 7, 1, next), 0);
    EXPECT_EQ(r.triggers[3].polarity, 1);
    // indices[4] is cleared, so a new list replaces the old one instead of merging with it.
    EXPECT_EQ(r.triggers[3].indices[4], 0);
    EXPECT_EQ(r.triggers[3].indices[5], 1);
    struct Case
    {
        int input, count;
        const int* list;
        int expected;
    };
    // -1 and -2 are valid for the state calls but not for triggers; 16 is past the 16 inputs; a
    // negative count gives QMB_ERR_VALUE, and a null list with count 1 gives QMB_ERR_NULL_POINTER.
    const Case refused[] = {
        {-1, 1, next, QMB_ERR_CHANNEL}, {-2, 1, next, QMB_ERR_CHANNEL},        {16, 1, next, QMB_ERR_CHANNEL},
        {0, -1, next, QMB_ERR_VALUE},   {0, 1, nullptr, QMB_ERR_NULL_POINTER},
    };
    for (const Case& c : refused)
        EXPECT_EQ(set_alarm_trigger(r, c.input, 1, c.count, c.list), c.expected) << c.input << " " << c.count;
    // An empty list clears the input's triggers.
    EXPECT_EQ(set_alarm_trigger(r, 3, 1, 0, nullptr), 0);
    // A null list is accepted when the count is 0, and index 5 from the earlier list is gone.
    EXPECT_EQ(r.triggers[3].indices[5], 0);
}

TEST(BoardIo, AlarmTriggersOnActiveInputsOfTheBoardOnly)
{
    // A board with only 4 alarm inputs, so input 5's table must never be consulted.
    qmb::core::DeviceRecord r = record_with(4);
    const int video3[] = {3}, audio1[] = {17};
    ASSERT_EQ(set_alarm_trigger(r, 0, 1, 1, video3), 0); // active while closed
    ASSERT_EQ(set_alarm_trigger(r, 1, 0, 1, audio1), 0); // active while open
    r.triggers[5].indices[3] = 1;                        // an input the board does not have
    struct Case
    {
        uint32_t din;
        unsigned index;
        bool flagged;
    };
    // Input 0 (polarity 1) flags video 3 while bit 0 is set; input 1 (polarity 0) flags 17 only
    // while bit 1 is clear. {0x0, 3} proves the board bound: input 5 has polarity 0 and its bit is
    // clear, so only the 4-input limit keeps it from flagging 3. No input triggers on 4 or 32.
    const Case cases[] = {
        {0x1, 3, true},   {0x0, 3, false},  {0x2, 17, false}, {0x0, 17, true},
        {0x3, 17, false}, {0x20, 3, false}, {0x1, 4, false},  {0x1, 32, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(alarm_triggers(r, c.din, c.index), c.flagged) << std::hex << c.din << " " << c.index;
}

TEST(BoardIo, RelayWordAndItsTwoBytes)
{
    struct Case
    {
        uint32_t word;
        int output, state;
        int expected;
        uint32_t next;
    };
    // Output -1 keeps the low 16 bits of state (0x12345678 gives 0x5678); output 3 with 0 clears
    // bit 3 (0xFFFF gives 0xFFF7); output 15 with 1 sets bit 15. States 2 and -1 are refused;
    // outputs 16 and -2 are out of range, and output 8 is out of range on an 8-relay board.
    const Case cases[] = {
        {0xFFFF, -1, 0x00FF, 0, 0x00FF},
        {0xFFFF, -1, 0x12345678, 0, 0x5678},
        {0xFFFF, 3, 0, 0, 0xFFF7},
        {0x0000, 15, 1, 0, 0x8000},
        {0xFFFF, 3, 2, QMB_ERR_VALUE, 0},
        {0xFFFF, 3, -1, QMB_ERR_VALUE, 0},
        {0xFFFF, 16, 1, QMB_ERR_CHANNEL, 0},
        {0xFFFF, -2, 1, QMB_ERR_CHANNEL, 0},
        {0xFFFF, 8, 1, QMB_ERR_CHANNEL, 0} /* 8 relays */,
    };
    for (const Case& c : cases) {
        uint32_t next = 0;
        // Only the output-8 case runs against an 8-relay board; the rest use 16.
        const int relays = c.output == 8 ? 8 : 16;
        EXPECT_EQ(next_relay_word(c.word, c.output, c.state, relays, &next), c.expected) << c.output;
        if (c.expected == 0) {
            EXPECT_EQ(next, c.next) << c.output;
        }
    }
    RecordingBus bus;
    ASSERT_EQ(write_relays(bus, 0x00FF), 0);
    ASSERT_EQ(bus.transfers.size(), 1u);
    EXPECT_EQ(bus.transfers[0].address, 0x44);
    EXPECT_EQ(bus.transfers[0].reg, kNoRegister);
    // Low byte first: 0x00FF goes out as 0xFF then 0x00.
    EXPECT_EQ(bus.transfers[0].data, (std::vector<uint8_t>{0xFF, 0x00}));
}

TEST(BoardIo, TemperatureIsTheSignedFirstByte)
{
    qmb::core::DebugLog log{1};
    RecordingBus bus;
    bus.answer = {0xFB, 0x80}; // -5 degrees
    int celsius = 99;
    // With the sensor present there is one read of register 0 at 0x90; 0xFB as a signed byte is
    // -5, and the second byte is ignored.
    ASSERT_EQ(read_temperature(bus, QMB_FEATURE_TEMPERATURE, 1, log, &celsius), 0);
    EXPECT_EQ(celsius, -5);
    ASSERT_EQ(bus.transfers.size(), 1u);
    EXPECT_EQ(bus.transfers[0].address, 0x90);
    EXPECT_EQ(bus.transfers[0].reg, 0);
    // Without the sensor: 0 and no transfer; a failed read passes its status on.
    EXPECT_EQ(read_temperature(bus, 0, 1, log, &celsius), 0);
    // Without the feature bit, celsius is still overwritten with 0.
    EXPECT_EQ(celsius, 0);
    EXPECT_EQ(bus.transfers.size(), 1u);
    bus.status = -1;
    EXPECT_EQ(read_temperature(bus, QMB_FEATURE_TEMPERATURE, 1, log, &celsius), -1);

    RecordingBus sensor;
    // Threshold 71 goes to register 2, then to register 3, each as the bytes 71 and 0.
    ASSERT_EQ(set_temperature_threshold(sensor, QMB_FEATURE_TEMPERATURE, 71), 0);
    ASSERT_EQ(sensor.transfers.size(), 2u);
    EXPECT_EQ(sensor.transfers[0].reg, 2);
    EXPECT_EQ(sensor.transfers[1].reg, 3);
    for (const Transfer& t : sensor.transfers) {
        EXPECT_EQ(t.address, 0x90);
        EXPECT_EQ(t.data, (std::vector<uint8_t>{71, 0}));
    }
}

TEST(BoardIo, WatchdogRegisterAndRecord)
{
    struct Case
    {
        unsigned time;
        uint8_t value;
    };
    // (time + 3) / 4 rounds up: 5 gives 2, 100 gives 25, 1020 gives 255, and 1021 gives 256, which
    // is clamped to 255.
    for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{4, 1}, Case{5, 2}, Case{100, 25}, Case{1020, 255},
                          Case{1021, 255}, Case{1023, 255}})
        EXPECT_EQ(watchdog_register(c.time), c.value) << c.time;

    qmb::core::DebugLog log{1};
    std::vector<uint32_t> words(sm::kWords, 0);
    const WordBlock shared(words.data(), layout::word(sm::kWords));
    struct Record
    {
        uint32_t date, ticks, flag;
    };
    // 2026-12-13 (year 26 << 9 | month 12 << 5 | day 13), 10:00:01.5 at 900 Hz.
    const uint32_t date = 26u << 9 | 12u << 5 | 13u;
    // Ticks count at 900 per second: 36001 seconds times 900, plus 450 for half a second, which
    // decodes to 10:00:01 and 500 ms.
    const uint32_t ticks = (10 * 3600 + 1) * 900 + 450;
    // Both words 0, or both 255, mean no event (flag 0); the mixed {0, 255} counts as a recorded
    // event.
    for (const Record& r :
         {Record{0, 0, 0}, Record{255, 255, 0}, Record{date, ticks, 1}, Record{0, 255, 1}}) {
        shared.store(sm::kWatchdogDate, r.date);
        shared.store(sm::kWatchdogTicks, r.ticks);
        StateTime t;
        // The 0x5A fill shows which fields get written: `state` must still hold the fill, while
        // `zero` must have been cleared.
        std::memset(&t, 0x5A, sizeof t);
        watchdog_state(shared, t, log);
        EXPECT_EQ(t.flag, r.flag) << r.date << " " << r.ticks;
        EXPECT_EQ(t.zero, 0);
        EXPECT_EQ(t.state, 0x5A5A5A5A); // not written
        if (r.date == date) {
            EXPECT_EQ(t.year, 2026);
            EXPECT_EQ(t.month, 12);
            EXPECT_EQ(t.day, 13);
            EXPECT_EQ(t.hour, 10);
            EXPECT_EQ(t.second, 1);
            EXPECT_EQ(t.millisecond, 500);
        }
    }
}

TEST(BoardIo, LedBitsOnBothBridgeKinds)
{
    struct Case
    {
        uint32_t dword;
        bool pi7c9x110;
        int led, state;
        uint32_t after;
    };
    // With base 10, LED 0 state 1 sets bit 0 + 10 + 4 = 14 and clears bit 10, and state 0 reverses
    // that. With base 14, LED 0 state 1 sets bit 18, and LED 1 state 0 sets bit 15 and clears bit
    // 19. Bits outside the pair, as in 0x00F00F00, are kept.
    const Case cases[] = {
        {0, false, 0, 1, 1u << 14},
        {1u << 14, false, 0, 0, 1u << 10},
        {0xFFFFFFFF, false, 1, 0, 0xFFFFFFFF & ~(1u << 15)},
        {0, true, 0, 1, 1u << 18},
        {1u << 19, true, 1, 0, 1u << 15},
        {0x00F00F00, false, 1, 1, (0x00F00F00 & ~(1u << 11)) | 1u << 15},
    };
    for (const Case& c : cases)
        EXPECT_EQ(led_dword(c.dword, c.pi7c9x110, c.led, c.state), c.after) << c.led << " " << c.state;

    struct Check
    {
        uint32_t features;
        bool bridge;
        int led, state, expected;
    };
    // Only the low bytes are checked, so 0x101 and 0x100 pass as LED 1 with state 0. A missing
    // feature or bridge gives QMB_ERR_NOT_SUPPORTED, state 2 gives QMB_ERR_VALUE, and LED 2 of 2
    // gives QMB_ERR_PARM_KIND.
    const Check checks[] = {
        {QMB_FEATURE_LEDS, true, 1, 1, 0},
        {QMB_FEATURE_LEDS, true, 0x101, 0x100, 0}, // the low bytes count
        {0, true, 0, 1, QMB_ERR_NOT_SUPPORTED},
        {QMB_FEATURE_LEDS, false, 0, 1, QMB_ERR_NOT_SUPPORTED},
        {QMB_FEATURE_LEDS, true, 0, 2, QMB_ERR_VALUE},
        {QMB_FEATURE_LEDS, true, 2, 1, QMB_ERR_PARM_KIND},
    };
    for (const Check& c : checks)
        EXPECT_EQ(check_led(c.features, c.bridge, 2, c.led, c.state), c.expected) << c.led << " " << c.state;
}

TEST(BoardIo, DefaultsFromTheDescription)
{
    qmb::core::DeviceRecord r{};
    r.info.audioIn = {4, 8, {}, {8000.0, 8000.0, 1, 1, 1, 1}, {}};
    r.info.audioOut = {1, 8, {}, {8000.0, 8000.0, 1}, {}};
    r.info.videoIn.count = 4;
    set_board_io_defaults(r);
    EXPECT_EQ(r.relay_word, 0xFFFFu);
    double v = 0;
    // Kind 0 of input 3 is expected as 8.0, and kind 1 of output 0 as 8000.0, both taken from the
    // blocks set above.
    EXPECT_EQ(get_audio_parm(r.audio_in_parms, 4, 3, 0, &v), 0);
    EXPECT_EQ(v, 8.0);
    EXPECT_EQ(get_audio_parm(r.audio_out_parms, 1, 0, 1, &v), 0);
    EXPECT_EQ(v, 8000.0);
    // Index 4 is past the count of 4 and -1 is below 0 (QMB_ERR_CHANNEL); kind 2 is outside 0..1;
    // a null value pointer is refused.
    EXPECT_EQ(get_audio_parm(r.audio_in_parms, 4, 4, 0, &v), QMB_ERR_CHANNEL);
    EXPECT_EQ(get_audio_parm(r.audio_in_parms, 4, -1, 0, &v), QMB_ERR_CHANNEL);
    EXPECT_EQ(get_audio_parm(r.audio_in_parms, 4, 0, 2, &v), QMB_ERR_PARM_KIND);
    EXPECT_EQ(get_audio_parm(r.audio_in_parms, 4, 0, 0, nullptr), QMB_ERR_NULL_POINTER);
    // Video channels wait for a window layout; every channel counts motion from 1; audio is on.
    EXPECT_EQ(r.record_parms[1][3][qmb::core::kRecordParmInput], -1);
    // Channel 4 equals the video input count of 4, so it keeps 0 rather than -1.
    EXPECT_EQ(r.record_parms[1][4][qmb::core::kRecordParmInput], 0);
    EXPECT_EQ(r.record_parms[3][31][qmb::core::kRecordParmMotionSetCount], 1);
    EXPECT_EQ(r.encoder_parms[0][15][qmb::core::kEncoderParmAudioEnable], 1);
}

} // namespace

// Every FPGA register write goes through one routine: the shadow, and the DSP's copy of the
// standard register, follow only what the chip took; a board without an FPGA is never written.
TEST(FpgaRegisters, ShadowAndStandardMirrorFollowOnlyAcceptedWrites)
{
    struct Case
    {
        bool present;
        int reg;
        int bus_status;
        size_t transfers;
        int status;
        uint8_t shadow;
        uint32_t word25;
    };
    // Word 25 starts at 7, and only an accepted write to the standard register replaces it with
    // the written 1. A failing bus leaves the shadow at 0 and the mirror at 7; register 0x13 never
    // touches the mirror; with no FPGA present there is no transfer and the status is 0.
    const Case cases[] = {
        {true, kFpgaStandardRegister, 0, 1, 0, 1, 1},
        {true, kFpgaStandardRegister, -1, 1, -1, 0, 7},
        {true, 0x13, 0, 1, 0, 1, 7},
        {true, 0x13, -9022, 1, -9022, 0, 7},
        {false, kFpgaStandardRegister, 0, 0, 0, 0, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.present << " " << c.reg << " " << c.bus_status);
        RecordingBus bus;
        bus.status = c.bus_status;
        std::vector<uint32_t> words(64, 0);
        words[layout::command::kFpgaRegister1] = 7;
        std::vector<uint8_t> shadow(257, 0);
        qmb::core::DebugLog log{1};
        const FpgaRegisters fpga{bus, WordBlock(words.data(), 64 * 4), shadow, log, 0, c.present};
        EXPECT_EQ(fpga_write(fpga, c.reg, 1), c.status);
        ASSERT_EQ(bus.transfers.size(), c.transfers);
        if (c.transfers != 0) {
            EXPECT_EQ(bus.transfers[0].address, kFpgaAddress);
            EXPECT_EQ(bus.transfers[0].reg, c.reg);
        }
        EXPECT_EQ(shadow[size_t(c.reg)], c.shadow);
        EXPECT_EQ(words[layout::command::kFpgaRegister1], c.word25);
    }
}
