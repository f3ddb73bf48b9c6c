// The encoder chips on the local bus, driven as the host library drives them: the PLX bridge's
// local reset, the firmware load handshake word by word through the chip's registers, and the
// command FIFO.
#include <gtest/gtest.h>

#include <cstring>

#include "vboard/boardfw/at204x.h"
#include "vboard/boardfw/mpeg_image.h"
#include "vboard/boardfw/plx_bridge.h"

namespace vboard::boardfw {
namespace {

// A TOKA-MPEG file as its documentation describes it (written here, not by the image maker).
std::vector<uint8_t> mpeg_file(size_t program_bytes)
{
    std::vector<uint8_t> file(12 + program_bytes);
    const uint32_t length = uint32_t(file.size());
    const uint16_t header[6] = {0x4B54, 0x504D, uint16_t(length), uint16_t(length >> 16), 0, 0};
    std::memcpy(file.data(), header, sizeof header);
    for (size_t i = 12; i < file.size(); ++i)
        file[i] = uint8_t(i * 13 + 5);
    // Checksum over the words in the order the chip receives them (pairs second word first).
    std::vector<uint16_t> words((file.size() + 3) / 4 * 2, 0);
    for (size_t i = 0; i < file.size(); ++i)
        words[i / 2] |= uint16_t(file[i] << (8 * (i % 2)));
    uint16_t c = 0;
    for (size_t r = 0; r < words.size(); ++r) {
        const size_t f = r ^ 1;
        c = uint16_t(((c << 1) | (c >> 15)) ^ (f == 4 ? 0 : words[f]));
    }
    file[8] = uint8_t(c);
    file[9] = uint8_t(c >> 8);
    return file;
}

TEST(MpegImage, ChipTakesItsFirmwareOnlyWholeAndInTheHostsWordOrder)
{
    for (size_t size : {4u, 7u, 1000u, 1001u}) {
        const auto file = mpeg_file(size);
        const auto check = check_mpeg_image(received_order(file));
        EXPECT_TRUE(check.ok) << size << ": " << check.error;
    }
    const auto file = mpeg_file(1000);
    auto changed = file;
    changed[500] ^= 0x10;
    auto too_long = file;
    const uint32_t huge = 300000;
    std::memcpy(&too_long[4], &huge, 4);
    auto magic = file;
    magic[0] = 'X';
    // A host that sends each pair first word first.
    std::vector<uint16_t> straight(file.size() / 2);
    std::memcpy(straight.data(), file.data(), file.size());
    struct Case
    {
        const char* what;
        std::vector<uint16_t> received;
    };
    auto received = received_order(file);
    const Case cases[] = {
        {"a changed byte", received_order(changed)},
        {"length 300000", received_order(too_long)},
        {"no magic", received_order(magic)},
        {"pairs in file order", straight},
        {"cut short", std::vector<uint16_t>(received.begin(), received.end() - 2)},
        {"nothing", {}},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(check_mpeg_image(c.received).ok) << c.what;
    // The host's 32 trailing zero bytes are not part of the image.
    received.insert(received.end(), 16, 0);
    EXPECT_TRUE(check_mpeg_image(received).ok);
}

class LocalBusTest : public ::testing::Test
{
protected:
    // The load as the host makes it: control 2, the file two words at a time (second word first),
    // 32 zero bytes, control 1; the chip's window is n x 0x20000.
    void load(unsigned n, const std::vector<uint8_t>& file)
    {
        const uint32_t w = n * 0x20000;
        bus.write(w + 0x10000, 2, 2);
        std::vector<uint8_t> padded = file;
        padded.resize((file.size() + 3) / 4 * 4, 0);
        padded.insert(padded.end(), 32, 0);
        for (size_t i = 0; i < padded.size(); i += 4) {
            bus.write(w + 0x4000, uint32_t(padded[i + 2] | padded[i + 3] << 8), 2);
            bus.write(w + 0x4000, uint32_t(padded[i] | padded[i + 1] << 8), 2);
        }
        bus.write(w + 0x10000, 1, 2);
    }
    uint32_t status(unsigned n) { return bus.read(n * 0x20000 + 0x18000, 2); }
    uint32_t data(unsigned n) { return bus.read(n * 0x20000 + 0x8000, 2); }

    int64_t now = 0;
    LocalBus bus{4, [this] { return now; }};
    PlxBridge plx{[this] { bus.reset(); }};
};

TEST_F(LocalBusTest, LoadHandshakeThenCommandsUntilTheLocalReset)
{
    load(2, mpeg_file(5000));
    EXPECT_EQ(status(2) & 0x100, 0x100u) << "configuring";
    now += 19;
    EXPECT_EQ(status(2) & 0x100, 0x100u);
    now += 1;
    EXPECT_EQ(status(2) & 0x100, 0u);
    EXPECT_NE(status(2) & 0x4040, 0x4040u);
    EXPECT_EQ(data(2), 0x8003u);
    EXPECT_EQ(bus.chip(2).state(), ChipState::running);
    EXPECT_EQ(bus.chip(0).state(), ChipState::reset) << "only chip 2 was loaded";

    EncoderChip& chip = bus.chip(2);
    EXPECT_TRUE(chip.command({0x8005, 2}));
    EXPECT_TRUE(chip.command({uint16_t(0xA80F | 3 << 7), 2, 15, 3}));
    EXPECT_TRUE(chip.command({uint16_t(0xA80F | 4 << 7), 2, 30, 1}));
    EXPECT_EQ(chip.last(0x8005), std::vector<uint16_t>{2});
    EXPECT_EQ(chip.last(0xA80F, 3), (std::vector<uint16_t>{2, 15, 3}));
    EXPECT_EQ(chip.last(0xA80F, 4), (std::vector<uint16_t>{2, 30, 1}));
    EXPECT_FALSE(chip.last(0xA80F, 5));

    // The bring-up's pulse: bit 30 of 0x6C set, then cleared; bits 16 and 19 alone reset nothing.
    plx.write(0x6C, 0x00080000, 4);
    plx.write(0x6C, 0x00090000, 4);
    EXPECT_EQ(chip.state(), ChipState::running);
    plx.write(0x6C, 0x40090000, 4);
    EXPECT_EQ(chip.state(), ChipState::running) << "held in reset until the bit falls";
    plx.write(0x6C, 0x00090000, 4);
    EXPECT_EQ(plx.local_resets(), 1u);
    EXPECT_EQ(chip.state(), ChipState::reset);
    EXPECT_FALSE(chip.command({0x8005, 2})) << "no firmware after the reset";
    EXPECT_FALSE(chip.last(0x8005));
    EXPECT_EQ(plx.writes().size(), 4u);
    EXPECT_EQ(plx.read(0x6C, 4), 0x00090000u);
}

TEST_F(LocalBusTest, LoadFailuresAsTheKnobsMakeThem)
{
    struct Case
    {
        LoadFailure how;
        uint32_t status_mask, status;
        bool ready_word;
    };
    const Case cases[] = {
        {LoadFailure::never_configures, 0x1FF, 0x140, false},
        {LoadFailure::config_error, 0x4040, 0x4040, false},
        {LoadFailure::wrong_ready, 0x4140, 0x40, false},
    };
    for (const Case& c : cases) {
        bus.reset();
        bus.chip(1).fail_loads(c.how, 2);
        for (int attempt = 0; attempt < 3; ++attempt) {
            load(1, mpeg_file(100));
            now += 200;
            const bool fails = attempt < 2;
            SCOPED_TRACE(int(c.how) * 10 + attempt);
            if (fails) {
                EXPECT_EQ(status(1) & c.status_mask, c.status);
                EXPECT_EQ(data(1) == 0x8003, c.ready_word);
            } else {
                EXPECT_EQ(data(1), 0x8003u) << "the third attempt loads";
            }
        }
    }
    // A bad image fails with the configuration error and no ready message.
    auto bad = mpeg_file(100);
    bad[50] ^= 1;
    load(0, bad);
    now += 200;
    EXPECT_EQ(status(0) & 0x4040, 0x4040u);
    EXPECT_NE(data(0), 0x8003u);
}

TEST_F(LocalBusTest, WindowsWithoutAChipReadAllOnes)
{
    LocalBus one{1, [] { return int64_t(0); }};
    EXPECT_EQ(one.read(0x20000 + 0x18000, 2), 0xFFFFu);
    one.write(0x20000 + 0x10000, 2, 2);
    EXPECT_EQ(one.chip(0).state(), ChipState::reset);
}

} // namespace
} // namespace vboard::boardfw
