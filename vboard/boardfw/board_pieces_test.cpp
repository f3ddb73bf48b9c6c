// The board firmware's pieces without a DSP: the EEPROM image, the FPGA image check, the clock's
// calendar and the I2C chips' register behaviour.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "vboard/boardfw/board_clock.h"
#include "vboard/boardfw/eeprom_image.h"
#include "vboard/boardfw/fpga_image.h"
#include "vboard/boardfw/i2c_chips.h"

namespace vboard::boardfw {
namespace {

// Adds the first 32 bytes and keeps only the low eight bits of the total, so a zero result means
// the header bytes sum to 0 modulo 256.
uint8_t sum32(const std::array<uint8_t, 256>& image)
{
    return uint8_t(std::accumulate(image.begin(), image.begin() + 32, 0));
}

// Across the cases, byte 10 is 2 except for rev1, bytes 11 and 12 stay 1 and 5, the serial stays
// at bytes 16..27, and only badsum breaks the zero sum of bytes 0..31.
TEST(EepromImage, FactoryImageAndEveryFaultyVariant)
{
    const EepromContents base{0x103, 1, 5, "TK0103020000"};
    struct Case
    {
        const char* variant; // the description's eeprom= value, or "" for a good part
        uint16_t type;
        uint8_t format;
        bool sums_to_zero;
    };
    const Case cases[] = {
        {"", 0x103, 2, true},           {"rev1", 0x103, 1, true},       {"badsum", 0x103, 2, false},
        {"type=0x100", 0x100, 2, true}, {"type=0x2A7", 0x2A7, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variant);
        // A case with no variant text takes the base contents as they are, without calling
        // eeprom_variant.
        auto contents = *c.variant ? eeprom_variant(c.variant, base) : std::optional(base);
        ASSERT_TRUE(contents);
        const auto image = build_eeprom_image(*contents);
        EXPECT_EQ(image[1] << 8 | image[2], c.type); // most significant byte first
        EXPECT_EQ(image[10], c.format);
        EXPECT_EQ(image[11], 1);
        EXPECT_EQ(image[12], 5);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&image[16]), 12), "TK0103020000");
        EXPECT_EQ(sum32(image) == 0, c.sums_to_zero);
        // Bytes 32..37 hold the watchdog record that the board tests read back, and every variant
        // starts it at zero.
        for (int i = 32; i < 38; ++i)
            EXPECT_EQ(image[i], 0) << "no watchdog event recorded";
        // Bytes 128..255 are the user area and read 0xFF in every variant.
        for (int i = 128; i < 256; ++i)
            ASSERT_EQ(image[i], 0xFF) << "user area erased";
    }
    // The blank variant fills all 256 bytes with 0xFF, header included, so its sum is not checked.
    const auto blank = build_eeprom_image(*eeprom_variant("blank", base));
    EXPECT_TRUE(std::all_of(blank.begin(), blank.end(), [](uint8_t b) { return b == 0xFF; }));
    // Each of these is refused: 0x10000 does not fit the 16-bit type, 12x is not a number, and the
    // check is case-sensitive, so Blank fails where blank is taken.
    for (const char* bad : {"", "type=", "type=0x10000", "type=12x", "Blank", "rev2"})
        EXPECT_FALSE(eeprom_variant(bad, base)) << bad;
}

// The serial takes exactly 12 bytes, 16..27: AB leaves byte 18 zero, and the 16-character serial
// is cut after its twelfth character, B, with the header sum still zero.
TEST(EepromImage, ShortSerialIsZeroFilledAndLongOneCut)
{
    EepromContents c{0x100, 2, 0, "AB"};
    auto image = build_eeprom_image(c);
    EXPECT_EQ(image[16], 'A');
    EXPECT_EQ(image[18], 0);
    c.serial = "0123456789ABCDEF";
    image = build_eeprom_image(c);
    EXPECT_EQ(image[27], 'B');
    EXPECT_EQ(sum32(image), 0);
}

// Builds a 32-byte header followed by the body: TKFP at bytes 0..3, the name zero-padded into
// bytes 4..19, 1 at byte 20, the version at byte 22, then the body's length and byte sum
// little-endian at 24..27 and 28..31; for the body below, length 7 and sum 766 = 0x2FE give bytes
// 28 and 29 as 0xFE and 0x02.
std::vector<uint8_t> fpga_image(const char* name, uint8_t version, std::vector<uint8_t> body)
{
    std::vector<uint8_t> image(32, 0);
    std::memcpy(image.data(), "TKFP", 4);
    std::strncpy(reinterpret_cast<char*>(&image[4]), name, 16);
    image[20] = 0x01;
    image[22] = version;
    const uint32_t length = uint32_t(body.size());
    // The 0u start makes the sum 32-bit, so bytes such as 250 add in full instead of wrapping.
    const uint32_t sum = std::accumulate(body.begin(), body.end(), 0u);
    for (int i = 0; i < 4; ++i) {
        image[24 + i] = uint8_t(length >> (8 * i));
        image[28 + i] = uint8_t(sum >> (8 * i));
    }
    image.insert(image.end(), body.begin(), body.end());
    return image;
}

TEST(FpgaImage, TakesOnlyItsOwnWholeUnchangedImage)
{
    const std::vector<uint8_t> body{1, 2, 3, 250, 251, 252, 7};
    const auto good = fpga_image("TOKAS3-FPGA", 0x42, body);
    auto check = check_fpga_image(good, "TOKAS3-FPGA");
    EXPECT_TRUE(check.ok) << check.error;
    EXPECT_EQ(check.version, 0x42);

    auto corrupt = good;
    // Flipping the low bit of the last body byte changes the sum by one while the stated length
    // stays right.
    corrupt.back() ^= 1;
    auto magic = good;
    magic[0] = 'X';
    auto long_name = good;
    // Sixteen name bytes with no zero after them fill the whole name field.
    std::memset(&long_name[4], 'N', 16);
    struct Case
    {
        const char* what;
        std::vector<uint8_t> image;
        const char* expected;
    };
    const Case cases[] = {
        {"another board's image", good, "TOKAS3W-FPGA"},
        {"a changed bitstream byte", corrupt, "TOKAS3-FPGA"},
        {"cut short", std::vector<uint8_t>(good.begin(), good.end() - 1), "TOKAS3-FPGA"},
        {"only part of the header", std::vector<uint8_t>(good.begin(), good.begin() + 31), "TOKAS3-FPGA"},
        {"no magic", magic, "TOKAS3-FPGA"},
        {"an unterminated name", long_name, "NNNNNNNNNNNNNNNN"},
    };
    // Every bad image must fail with a non-empty error message, not just fail.
    for (const Case& c : cases) {
        check = check_fpga_image(c.image, c.expected);
        EXPECT_FALSE(check.ok) << c.what;
        EXPECT_FALSE(check.error.empty()) << c.what;
    }
    // Padding after the bitstream (a host that rounds the length up) is harmless.
    auto padded = good;
    // The image grows from 39 to 42 bytes while the header still states a length of 7.
    padded.resize(good.size() + 3, 0);
    EXPECT_TRUE(check_fpga_image(padded, "TOKAS3-FPGA").ok);
}

// The 2000 case checks the every-400-years leap rule and the 2100 case the skipped century.
TEST(BoardClock, DaysStepAcrossMonthAndYearEndsByTheGregorianCalendar)
{
    struct Case
    {
        int y, m, d, ny, nm, nd;
    };
    const Case cases[] = {
        {2008, 2, 28, 2008, 2, 29}, {2007, 2, 28, 2007, 3, 1},  {2000, 2, 28, 2000, 2, 29},
        {2100, 2, 28, 2100, 3, 1},  {2009, 12, 31, 2010, 1, 1}, {2010, 4, 30, 2010, 5, 1},
        {2126, 12, 31, 2127, 1, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(next_day(date_code(c.y, c.m, c.d)), date_code(c.ny, c.nm, c.nd))
            << c.y << "-" << c.m << "-" << c.d;
    // A date that names no day stays.
    EXPECT_EQ(next_day(date_code(2010, 13, 1)), date_code(2010, 13, 1));
    EXPECT_EQ(next_day(date_code(2010, 2, 30)), date_code(2010, 2, 30));
}

// Set at host time 1000 ms to 900 ticks before the day's 77,760,000; at 1500 ms, 500 ms at 900
// ticks a second adds 450 ticks.
TEST(BoardClock, RunsFromTheSetTimeAndCarriesPastMidnight)
{
    BoardClock clock;
    clock.set({date_code(2008, 2, 28), 77'759'100}, 1000);
    EXPECT_EQ(clock.at(1000).ticks, 77'759'100u);
    EXPECT_EQ(clock.at(1500).ticks, 77'759'550u);
    const BoardTime after = clock.at(3000); // 2 s = 1800 ticks: 900 past midnight
    EXPECT_EQ(after.date, date_code(2008, 2, 29));
    EXPECT_EQ(after.ticks, 900u);
    // 2008-02-29 23:59:59.999 UTC (Python: datetime(2008, 2, 29, 23, 59, 59, 999000).timestamp()).
    const BoardTime t = board_time_of_utc(1204329599'999'000'000LL);
    // 86,399.999 s into the day times 900 is 77,759,999.1 ticks, and the fraction is dropped.
    EXPECT_EQ(t.date, date_code(2008, 2, 29));
    EXPECT_EQ(t.ticks, 77'759'999u);
}

// The chip starts at -12 degrees, read back as the signed first byte of register 0 with a zero
// second byte.
TEST(I2cChips, TemperatureSensorKeepsSixteenBitRegistersBehindItsPointer)
{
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
    // Register 4 is past the chip's registers, so the write is refused.
    EXPECT_FALSE(chip.write(uint8_t(4), t70));
    ASSERT_TRUE(chip.write(uint8_t(0), t70)); // the temperature is read-only
    chip.set_temperature(71);
    ASSERT_TRUE(chip.read(std::nullopt, two)); // the pointer stayed at 0
    EXPECT_EQ(two[0], 71);
}

// Each camera's first field is whether it has a signal and its second whether it runs at 60 Hz;
// channel c's status is read at register c × 0x40.
TEST(I2cChips, VideoDecoderStatusFollowsEachCameraOfItsFourChannels)
{
    CameraSignal cameras[4] = {{true, false}, {true, true}, {false, false}, {false, true}};
    VideoDecoderChip chip([&](unsigned c) { return cameras[c]; });
    uint8_t status[4];
    for (unsigned c = 0; c < 4; ++c)
        ASSERT_TRUE(chip.read(uint8_t(c * 0x40), std::span(status + c, 1)));
    auto locked = [](uint8_t s) { return (s & 0x0F) == 0x0F; };
    auto sixty = [](uint8_t s) { return (s & 0xE0) >= 0x80; };
    EXPECT_TRUE(locked(status[0]) && !sixty(status[0]));
    EXPECT_TRUE(locked(status[1]) && sixty(status[1]));
    EXPECT_FALSE(locked(status[2]));
    EXPECT_FALSE(locked(status[3]));
    // A register image load writes 55 bytes from register 1 of a block; the status stays live.
    std::vector<uint8_t> image(55, 0x5A);
    // 55 bytes from 0x41 end at 0x77, so 0x78 keeps its zero.
    ASSERT_TRUE(chip.write(uint8_t(0x41), image));
    EXPECT_EQ(chip.get(0x41), 0x5A);
    EXPECT_EQ(chip.get(0x77), 0x5A);
    EXPECT_EQ(chip.get(0x78), 0x00);
    // The status is built from the camera callback at each read, not kept from the image load.
    cameras[1].signal = false;
    ASSERT_TRUE(chip.read(uint8_t(0x40), std::span(status, 1)));
    EXPECT_FALSE(locked(status[0]));
}

// Chips attach at their write address and answer reads at that address plus 1.
TEST(I2cChips, BusLogsEveryTransferAndHonoursItsFaults)
{
    I2cBus bus;
    auto relays = std::make_shared<RelayChip>();
    bus.attach(0x44, relays);
    auto fpga = std::make_shared<FpgaChip>();
    bus.attach(0x50, fpga);
    const uint8_t word[] = {0xFF, 0x00};
    EXPECT_TRUE(bus.write(0x44, std::nullopt, word));
    // The first data byte lands in bits 0-7, giving 0x00FF.
    EXPECT_EQ(relays->state(), 0x00FF); // bits 0-7 first
    EXPECT_FALSE(bus.write(0x44, uint8_t(0), word)) << "the expander takes no register byte";
    uint8_t version = 0;
    EXPECT_FALSE(bus.read(0x51, uint8_t(0), std::span(&version, 1)))
        << "an unconfigured FPGA does not answer";
    fpga->configure(0x17);
    EXPECT_TRUE(bus.read(0x51, uint8_t(0), std::span(&version, 1)));
    EXPECT_EQ(version, 0x17);
    EXPECT_FALSE(bus.read(0x92, std::nullopt, std::span(&version, 1))) << "nobody at 0x92";
    bus.set_faults(0x44, {.nak = true});
    EXPECT_FALSE(bus.write(0x44, std::nullopt, word));
    const auto log = bus.log();
    // The six entries are every transfer tried, failed ones and the unanswered 0x92 included; a
    // read is logged under the write address with a read flag, and log_of(0x45) finds the three
    // transfers to 0x44.
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(log[0].address, 0x44);
    EXPECT_TRUE(log[0].acknowledged);
    EXPECT_EQ(log[3].address, 0x50);
    EXPECT_TRUE(log[3].read);
    EXPECT_EQ(log[3].data, std::vector<uint8_t>{0x17});
    EXPECT_FALSE(log[5].acknowledged);
    EXPECT_EQ(bus.log_of(0x45).size(), 3u);
}

} // namespace
} // namespace vboard::boardfw
