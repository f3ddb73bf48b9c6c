// The I2C chips' register behaviour and the bus's log and faults.
#include <gtest/gtest.h>

#include <vector>

#include "vboard/boardfw/i2c_chips.h"

namespace vboard::boardfw {
namespace {

TEST(I2cChips, TemperatureSensorKeepsSixteenBitRegistersBehindItsPointer)
{
    // The sensor starts at -12 degrees, so the first byte of register 0 is 0xF4, which is -12 when
    // read as signed.
    TemperatureChip chip(-12);
    uint8_t two[2];
    ASSERT_TRUE(chip.read(uint8_t(0), two));
    EXPECT_EQ(int8_t(two[0]), -12);
    EXPECT_EQ(two[1], 0);
    // The host writes each threshold as {degrees, 0}: one register each, never spilling over.
    const uint8_t t70[] = {70, 0}, t65[] = {65, 0};
    ASSERT_TRUE(chip.write(uint8_t(2), t65));
    ASSERT_TRUE(chip.write(uint8_t(3), t70));
    EXPECT_EQ(chip.lower_threshold(), 65);
    EXPECT_EQ(chip.upper_threshold(), 70);
    // Pointer 4 is past the four registers, so the write is refused.
    EXPECT_FALSE(chip.write(uint8_t(4), t70));
    // The write is acknowledged but ignored, and it leaves the pointer at 0, which the read
    // without a register byte below relies on.
    ASSERT_TRUE(chip.write(uint8_t(0), t70)); // the temperature is read-only
    chip.set_temperature(71);
    ASSERT_TRUE(chip.read(std::nullopt, two)); // the pointer stayed at 0
    EXPECT_EQ(two[0], 71);
}

TEST(I2cChips, VideoDecoderStatusFollowsEachCameraOfItsFourChannels)
{
    // Channel 0 is a locked 50 Hz signal and channel 1 a locked 60 Hz one. Channels 2 and 3 have
    // no signal, so their status is 0x00 whatever the ntsc flag says.
    CameraSignal cameras[4] = {{true, false}, {true, true}, {false, false}, {false, true}};
    VideoDecoderChip chip([&](unsigned c) { return cameras[c]; });
    uint8_t status[4];
    for (unsigned c = 0; c < 4; ++c)
        ASSERT_TRUE(chip.read(uint8_t(c * 0x40), std::span(status + c, 1)));
    auto locked = [](uint8_t s) { return (s & 0x0F) == 0x0F; };
    // Keeps bits 5-7: 0xEF gives 0xE0, which counts as 60 Hz, and 0x4F gives 0x40, which does not.
    auto sixty = [](uint8_t s) { return (s & 0xE0) >= 0x80; };
    EXPECT_TRUE(locked(status[0]) && !sixty(status[0]));
    EXPECT_TRUE(locked(status[1]) && sixty(status[1]));
    EXPECT_FALSE(locked(status[2]));
    EXPECT_FALSE(locked(status[3]));
    // A register image load writes 55 bytes from register 1 of a block; the status stays live.
    std::vector<uint8_t> image(55, 0x5A);
    ASSERT_TRUE(chip.write(uint8_t(0x41), image));
    EXPECT_EQ(chip.get(0x41), 0x5A);
    // The 55 bytes written from 0x41 land on 0x41 through 0x77, so 0x78 is the first register left
    // untouched.
    EXPECT_EQ(chip.get(0x77), 0x5A);
    EXPECT_EQ(chip.get(0x78), 0x00);
    cameras[1].signal = false;
    ASSERT_TRUE(chip.read(uint8_t(0x40), std::span(status, 1)));
    // The status is computed from the lambda at read time, so the change to cameras[1] shows at
    // once.
    EXPECT_FALSE(locked(status[0]));
}

TEST(I2cChips, BusLogsEveryTransferAndHonoursItsFaults)
{
    I2cBus bus;
    auto relays = std::make_shared<RelayChip>();
    bus.attach(0x44, relays);
    auto fpga = std::make_shared<FpgaChip>();
    bus.attach(0x50, fpga);
    const uint8_t word[] = {0xFF, 0x00};
    EXPECT_TRUE(bus.write(0x44, std::nullopt, word));
    // Of the bytes {0xFF, 0x00}, the first sets relays 0-7 and the second clears 8-15, turning
    // 0xFFFF into 0x00FF.
    EXPECT_EQ(relays->state(), 0x00FF); // bits 0-7 first
    EXPECT_FALSE(bus.write(0x44, uint8_t(0), word)) << "the expander takes no register byte";
    uint8_t version = 0;
    // 0x51 masks to 0x50, which is the FPGA.
    EXPECT_FALSE(bus.read(0x51, uint8_t(0), std::span(&version, 1)))
        << "an unconfigured FPGA does not answer";
    fpga->configure(0x17);
    EXPECT_TRUE(bus.read(0x51, uint8_t(0), std::span(&version, 1)));
    EXPECT_EQ(version, 0x17);
    EXPECT_FALSE(bus.read(0x92, std::nullopt, std::span(&version, 1))) << "nobody at 0x92";
    bus.set_faults(0x44, {.nak = true});
    EXPECT_FALSE(bus.write(0x44, std::nullopt, word));
    const auto log = bus.log();
    // Six transfers are logged, the failed ones included: two relay writes, two FPGA reads, the
    // read at 0x92 where no device is attached, and the relay write refused by the nak fault.
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(log[0].address, 0x44);
    EXPECT_TRUE(log[0].acknowledged);
    EXPECT_EQ(log[3].address, 0x50);
    EXPECT_TRUE(log[3].read);
    EXPECT_EQ(log[3].data, std::vector<uint8_t>{0x17});
    EXPECT_FALSE(log[5].acknowledged);
    // 0x45 masks to 0x44, which matches the three relay writes.
    EXPECT_EQ(bus.log_of(0x45).size(), 3u);
}

} // namespace
} // namespace vboard::boardfw
