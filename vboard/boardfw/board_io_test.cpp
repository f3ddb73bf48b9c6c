// The board's inputs and outputs at the memory level: what the host library reads in SharedMem,
// the events it is sent, the EEPROM's watchdog record and the LEDs on the upstream bridge.
#include <gtest/gtest.h>

#include "vboard/boardfw/testing/board_host.h"

namespace vboard::boardfw {
namespace {

using namespace testing;

class BoardIoTest : public BoardFirmwareTest
{
protected:
    // Polled events make the order of the board's events visible in one place.
    void polled()
    {
        set_cb(30, 1);
        ring_read_ = tables_->get(evt_);
    }
    std::vector<uint32_t> events()
    {
        std::vector<uint32_t> ids;
        const uint32_t w = tables_->get(evt_);
        while (ring_read_ != w) {
            ring_read_ = (ring_read_ + 1) % 1023;
            ids.push_back(tables_->get(evt_ + 4 * (1 + ring_read_)));
        }
        return ids;
    }
    void set_thresholds(int degrees)
    {
        std::vector<uint8_t> pair{uint8_t(degrees), 0};
        ASSERT_EQ(i2c_transfer(false, 0x90, 2, &pair), 0);
        ASSERT_EQ(i2c_transfer(false, 0x90, 3, &pair), 0);
    }
    uint32_t ring_read_ = 0;
};

TEST_F(BoardIoTest, AlarmChangesCountOnlyOnceStableForTheDebounceTime)
{
    make("board TOKAQ7 alarms=0x8000\n");
    boot_through();
    EXPECT_EQ(sm(344), 0x8000u) << "the inputs as the board found them";
    polled();
    set_cb(28, 20);
    board_->set_alarm(1, true);
    step();
    now_ms_ += 10;
    board_->set_alarm(1, false); // a bounce
    step();
    now_ms_ += 30;
    step();
    EXPECT_EQ(sm(344), 0x8000u);
    EXPECT_TRUE(events().empty());
    board_->set_alarm(1, true);
    step();
    now_ms_ += 19;
    step();
    EXPECT_EQ(sm(344), 0x8000u);
    now_ms_ += 1;
    step();
    EXPECT_EQ(sm(344), 0x8002u);
    EXPECT_EQ(events(), std::vector<uint32_t>{2});
    // The change's time is the board clock's (ticks in word 87, DateCode in word 88).
    const uint32_t clock = sm(32);
    EXPECT_EQ(sm(348), tables_->get(clock + 4));
    EXPECT_EQ(sm(352), tables_->get(clock + 0));
    EXPECT_NE(sm(352), 0u);
}

// The description's script drives the inputs from the DSP's start; the host meets each happening
// as a status word and an event, in time order.
TEST_F(BoardIoTest, ScriptedWorldReachesTheHostInOrder)
{
    make("board TOKAQ7 cameras=1,2,3,4\n"
         "at 4s alarm 2=on\n"
         "at 5s camera 3=lost\n"
         "at 6s temperature 71\n"
         "at 2s button on\n"
         "at 7s temperature 60\n");
    boot_through();
    EXPECT_EQ(sm(356), 0xFFF0u) << "inputs 5..16 have no camera";
    polled();
    set_cb(28, 0);
    set_thresholds(70);
    for (int ms = 0; ms <= 8000; ms += 100) {
        now_ms_ += 100;
        step();
        if (ms == 6500) {
            EXPECT_EQ(sm(372), 1u) << "rising";
        }
    }
    EXPECT_EQ(events(), (std::vector<uint32_t>{4, 2, 3, 5, 5}));
    EXPECT_EQ(sm(368), 1u);
    EXPECT_EQ(sm(344), 0x2u);
    EXPECT_EQ(sm(356), 0xFFF4u);
    EXPECT_EQ(sm(372), 0u) << "fell back below the threshold";
    // The camera's loss is what the video decoder now reports for input 3 (chip 0x70, block 2).
    std::vector<uint8_t> status(1);
    ASSERT_EQ(i2c_transfer(true, 0x70, 0x80, &status), 0);
    EXPECT_NE(status[0] & 0x0F, 0x0F);
    ASSERT_EQ(i2c_transfer(true, 0x70, 0x40, &status), 0);
    EXPECT_EQ(status[0] & 0x0F, 0x0F);
}

// The button pressed at run time, as a world outside the description presses it: word 92 and one
// event a change.
TEST_F(BoardIoTest, TheButtonPressedAtRunTimeReachesTheHost)
{
    make("board TOKAQ7\n");
    boot_through();
    polled();
    EXPECT_EQ(sm(368), 0u);
    board_->set_button(true);
    step();
    EXPECT_EQ(sm(368), 1u);
    EXPECT_EQ(events(), std::vector<uint32_t>{4});
    step();
    EXPECT_TRUE(events().empty()) << "held down is no new change";
    board_->set_button(false);
    step();
    EXPECT_EQ(sm(368), 0u);
    EXPECT_EQ(events(), std::vector<uint32_t>{4});
}

TEST_F(BoardIoTest, BandwidthAndLatencyReportsAndTheIdentityChip)
{
    make("board TOKAQ5\nfault aux=3,0x04 board=0\n");
    boot_through("TOKAS3-FPGA");
    polled();
    board_->report_fpga_bandwidth(0x5);
    board_->report_latency(1234);
    step();
    EXPECT_EQ(sm(376), 0x5u);
    EXPECT_EQ(sm(5512), 1234u);
    EXPECT_EQ(events(), (std::vector<uint32_t>{6, 8}));
    std::vector<uint8_t> id(2);
    ASSERT_EQ(i2c_transfer(true, 0x46, -1, &id), 0);
    EXPECT_EQ(id, (std::vector<uint8_t>{3, 0x04}));
    ASSERT_EQ(i2c_transfer(true, 0x46, 0, &id), -1) << "the chip takes no register byte";
    board_->set_identity(std::nullopt);
    ASSERT_EQ(i2c_transfer(true, 0x46, -1, &id), -1);
    board_->set_identity(std::array<uint8_t, 2>{7, 0x3A});
    ASSERT_EQ(i2c_transfer(true, 0x46, -1, &id), 0);
    EXPECT_EQ(id, (std::vector<uint8_t>{7, 0x3A}));
}

TEST_F(BoardIoTest, CameraStandardShowsInTheDecoderStatus)
{
    make("board TOKAR5\ncamera 2 standard=ntsc\n");
    boot_through("TOKAS3-FPGA");
    std::vector<uint8_t> status(1);
    ASSERT_EQ(i2c_transfer(true, 0x70, 0x00, &status), 0);
    EXPECT_LT(status[0] & 0xE0, 0x80) << "input 1: 50 Hz";
    ASSERT_EQ(i2c_transfer(true, 0x70, 0x40, &status), 0);
    EXPECT_GE(status[0] & 0xE0, 0x80) << "input 2: 60 Hz";
    ASSERT_EQ(i2c_transfer(true, 0x72, 0x00, &status), -1) << "a four-input board has one decoder chip";
}

TEST_F(BoardIoTest, WatchdogThatIsNotRefreshedExpiresIntoTheEepromRecord)
{
    make();
    boot_through();
    // 100 s: register 9 = (100 + 3) / 4 = 25 units of 4 s.
    std::vector<uint8_t> units{25};
    ASSERT_EQ(i2c_transfer(false, 0x50, 9, &units), 0);
    now_ms_ += 50'000;
    step();
    ASSERT_EQ(i2c_transfer(false, 0x50, 9, &units), 0); // refreshed: 100 s from now
    now_ms_ += 99'999;
    step();
    EXPECT_EQ(board_->watchdog_expiries(), 0u);
    EXPECT_EQ(sm(380), 0u);
    now_ms_ += 1;
    step();
    EXPECT_EQ(board_->watchdog_expiries(), 1u);
    const uint32_t ticks = sm(380), date = sm(384);
    EXPECT_NE(date, 0u);
    std::vector<uint8_t> record(6);
    ASSERT_EQ(i2c_transfer(true, 0xA0, 32, &record), 0);
    EXPECT_EQ(record[0] | record[1] << 8 | record[2] << 16 | uint32_t(record[3]) << 24, ticks);
    EXPECT_EQ(uint32_t(record[4] | record[5] << 8), date);
    // The host clears the record; a disarmed watchdog (0) never fires.
    std::vector<uint8_t> zeros(6, 0);
    ASSERT_EQ(i2c_transfer(false, 0xA0, 32, &zeros), 0);
    std::vector<uint8_t> off{0};
    ASSERT_EQ(i2c_transfer(false, 0x50, 9, &units), 0);
    ASSERT_EQ(i2c_transfer(false, 0x50, 9, &off), 0);
    now_ms_ += 1'000'000;
    step();
    EXPECT_EQ(board_->watchdog_expiries(), 1u);
}

TEST_F(BoardIoTest, AudioOnlyBoardTakesItsWatchdogFromTheClockBlock)
{
    make("board TOKANEB\n");
    step();
    set_sm(8, 0xFFFFFFFF);
    step(3);
    const uint32_t clock = sm(32);
    tables_->put(clock + 12, 30);
    tables_->put(clock + 16, 1);
    step();
    EXPECT_EQ(tables_->get(clock + 16), 0u) << "taken";
    now_ms_ += 29'999;
    step();
    EXPECT_EQ(board_->watchdog_expiries(), 0u);
    now_ms_ += 1;
    step();
    EXPECT_EQ(board_->watchdog_expiries(), 1u);
    EXPECT_NE(sm(384), 0u);
}

TEST_F(BoardIoTest, LedsFollowTheBridgesGeneralPurposeOutputs)
{
    struct Case
    {
        const char* bridge;
        uint32_t offset;
        unsigned base;
    };
    for (const Case& c :
         {Case{"pci2050", 0x64, 10}, Case{"pi7c8150", 0x64, 10}, Case{"pi7c9x110", 0x78, 14}}) {
        SCOPED_TRACE(c.bridge);
        make(std::string("board TOKAQ7 bridge=") + c.bridge + "\n");
        auto& pci = machine_->pci();
        const uint32_t old = pci.config_read(1, 0, 0, c.offset, 4);
        // LED 1 on (bit 1 + 4 + base), LED 0 off (bit 0 + base).
        pci.config_write(1, 0, 0, c.offset,
                         (old & ~(0xFFu << c.base)) | 1u << (1 + 4 + c.base) | 1u << c.base, 4);
        EXPECT_EQ(board_->led(0), 0);
        EXPECT_EQ(board_->led(1), 1);
        EXPECT_EQ(board_->led(2), std::nullopt) << "two LEDs";
        TearDown();
    }
}

} // namespace
} // namespace vboard::boardfw
