// The header repair of packets taken from the ring with the device's own settings: the inputs
// and motion counts of the record parameters, the audio enable of the encoder parameters and the
// alarm triggers against the alarm input word the DSP publishes.
#include "sdk/stream/device_repair.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "qmb/QMBAPI.h"
#include "sdk/board/board_io.h"
#include "sdk/board/shared_layout.h"
#include "sdk/stream/encoder_ring.h"
#include "sdk/stream/packet_injector.h"

namespace {

using namespace qmb::stream;
using qmb::stream::testing::PacketInjector;
namespace sm = qmb::board::layout::shared;
namespace core = qmb::core;

struct Device : RingDevice
{
    int command_timeout_ms() override { return 100; }
    void set_clock() override {}
};

class DeviceRepairTest : public ::testing::Test
{
protected:
    DeviceRepairTest()
    {
        record.info.alarmIn.count = 16;
        record.info.encoders.count = 4;
        record.info.videoIn.count = 16;
        qmb::board::set_board_io_defaults(record);
        dsp.set_running(1);
    }

    // Injects one packet and takes it: the status, and the packet's bytes 27 and 28.
    int take(const PacketInjector::Entry& e, uint8_t* flags = nullptr, uint8_t* input = nullptr)
    {
        dsp.inject(e);
        int chip = -1;
        unsigned length = 0;
        const int status = ring.copy(&chip, &length, out.data());
        if (flags != nullptr)
            *flags = out[27];
        if (input != nullptr)
            *input = out[28];
        return status;
    }

    PacketInjector dsp;
    Device device;
    core::DebugLog log{1};
    core::DeviceRecord record{};
    std::vector<uint32_t> shared_words = std::vector<uint32_t>(sm::kWords, 0);
    qmb::board::WordBlock shared{shared_words.data(), qmb::board::layout::word(sm::kWords)};
    qmb::packet::RepairState repair_state;
    DeviceRepairContext repair{1, record, shared, log};
    EncoderRing ring{1, dsp.memory(), log, repair_state, repair, device};
    std::vector<uint8_t> out = std::vector<uint8_t>(kLargestBoardPacket);
};

TEST_F(DeviceRepairTest, VideoNeedsTheInputItsWindowGave)
{
    // After the bring-up no window feeds channel 2 yet: its packets are refused and consumed.
    EXPECT_EQ(take({.stream_id = 0xE2, .chip = 1}), QMB_ERR_PACKET);
    EXPECT_EQ(ring.consumed(), 1u);
    record.record_parms[1][2][core::kRecordParmInput] = 9;
    uint8_t input = 0;
    ASSERT_EQ(take({.stream_id = 0xE2, .chip = 1}, nullptr, &input), 0);
    EXPECT_EQ(input, 1 << 4 | 9);
    // Another chip's channel 2 keeps its own setting.
    EXPECT_EQ(take({.stream_id = 0xE2, .chip = 0}), QMB_ERR_PACKET);
}

TEST_F(DeviceRepairTest, AudioFollowsItsEnable)
{
    uint8_t input = 0;
    ASSERT_EQ(take({.stream_id = 0xC3, .type = 3, .chip = 2}, nullptr, &input), 0);
    EXPECT_EQ(input, 2 << 4 | 3);
    record.encoder_parms[2][3][core::kEncoderParmAudioEnable] = 0;
    EXPECT_EQ(take({.stream_id = 0xC3, .type = 3, .chip = 2}), QMB_ERR_PACKET);
}

TEST_F(DeviceRepairTest, MotionCountsComeFromTheRecordParameters)
{
    record.record_parms[0][0][core::kRecordParmInput] = 0;
    record.record_parms[0][0][core::kRecordParmMotionSetCount] = 3;
    record.record_parms[0][0][core::kRecordParmMotionClearCount] = 2;
    // Descriptor bit 8 clear means motion: the flag comes on the third packet, a fourth restarts
    // the count, and it goes after two set.
    const bool quiet[] = {false, false, false, false, true, true};
    const uint8_t expected[] = {0, 0, 0x80, 0x80, 0x80, 0};
    for (int i = 0; i < 6; ++i) {
        uint8_t flags = 0;
        ASSERT_EQ(take({.stream_id = 0xE0, .motion = quiet[i]}, &flags), 0) << i;
        EXPECT_EQ(flags & 0x80, expected[i]) << i;
    }
}

TEST_F(DeviceRepairTest, AlarmFlagFollowsTheTriggerTableAndTheInputWord)
{
    record.record_parms[0][5][core::kRecordParmInput] = 7; // channel 5 shows input 7
    const int video7[] = {7}, audio2[] = {16 + 2};
    ASSERT_EQ(qmb::board::set_alarm_trigger(record, 4, 1, 1, video7), 0);
    ASSERT_EQ(qmb::board::set_alarm_trigger(record, 6, 0, 1, audio2), 0);
    struct Case
    {
        uint32_t din;
        uint8_t stream_id;
        uint32_t type;
        uint8_t alarm;
    };
    const Case cases[] = {
        {0x0000, 0xE5, 2, 0},  {1u << 4, 0xE5, 2, 0x40}, {1u << 4, 0xE7, 2, 0}, // channel 7 is not input 7
        {1u << 6, 0xC2, 3, 0}, {0x0000, 0xC2, 3, 0x40},  {0x0000, 0xC1, 3, 0},
    };
    record.record_parms[0][7][core::kRecordParmInput] = 3;
    for (const Case& c : cases) {
        shared.store(sm::kDinState, c.din);
        uint8_t flags = 0;
        ASSERT_EQ(take({.stream_id = c.stream_id, .type = c.type}, &flags), 0)
            << std::hex << int(c.stream_id);
        EXPECT_EQ(flags & 0x40, c.alarm) << std::hex << c.din << " " << int(c.stream_id);
    }
}

// A client replaces the trigger list while packets are taken: each packet sees one list or the
// other, never a torn one (and the thread sanitizer sees no race).
TEST_F(DeviceRepairTest, TriggerListReplacedWhilePacketsAreTaken)
{
    record.record_parms[0][1][core::kRecordParmInput] = 1;
    shared.store(sm::kDinState, 1u << 2);
    std::atomic<bool> stop{false};
    std::thread client([&] {
        const int on[] = {1}, off[] = {9};
        for (int i = 0; !stop.load(); ++i)
            qmb::board::set_alarm_trigger(record, 2, 1, 1, (i & 1) ? on : off);
    });
    for (int i = 0; i < 300; ++i) {
        uint8_t flags = 0;
        ASSERT_EQ(take({.stream_id = 0xE1}, &flags), 0);
        EXPECT_EQ(flags & ~0xC0, 0x1C); // the alarm flag or not; motion is the channel's own
    }
    stop = true;
    client.join();
}

} // namespace
