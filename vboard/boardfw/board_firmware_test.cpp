// The board firmware at the memory level: the test plays the host library, writing the host/DSP
// interface's words at their offsets (numbers written here from the interface, not taken from the
// firmware's layout header) and checking the answers and the chips' logs. The
// firmware is stepped: one pass of the lower level (and so of the upper level) per step, on a
// clock the test moves.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

#include "vboard/boardfw/board_firmware.h"
#include "vboard/boardfw/testing/board_host.h"
#include "vboard/dsp/dsp_register_map.h"

namespace vboard::boardfw {
namespace {

using namespace testing;

TEST_F(BoardFirmwareTest, BootPublishesItsBlocksInSdramThenTheVersion)
{
    make("board TOKAQ7 revision=2 assembly=3\nfault boardfw.version=50 board=0\n");
    step();
    const auto& map = fw_->bus().map();
    EXPECT_EQ(sm(20), 2u);
    EXPECT_EQ(sm(24), 3u);
    EXPECT_EQ(sm(12), 0u) << "the version comes last";
    for (uint32_t word = 7; word <= 12; ++word) {
        const uint32_t at = sm(4 * word);
        SCOPED_TRACE(word);
        EXPECT_GE(at, map.sdram_base + kImageEnd + 0x10000) << "clear of the loaded image";
        EXPECT_LT(at, map.sdram_base + map.sdram_size - 256 * 1024) << "clear of the debug-print record";
        if (word > 7) {
            EXPECT_GT(at, sm(4 * (word - 1))) << "blocks do not share an address";
        }
    }
    for (uint32_t w = 0; w < 176; ++w)
        ASSERT_EQ(cb(w), 0u) << "the command block starts cleared, word " << w;
    now_ms_ += 50;
    step();
    EXPECT_EQ(sm(12) >> 28, 1u);
    EXPECT_EQ(board_->stage(), BootStage::fpga);
    EXPECT_EQ(i2c(0), 0u) << "no I2C before the FPGA";
    place_fpga_image("TOKA-FPGA");
    step();
    EXPECT_EQ(sm(8), 0u) << "the FPGA took its image";
    step();
    EXPECT_NE(i2c(0), 0u);
    // FPGA register 0 over the host's I2C request reads the image's version.
    set_i2c(4, 1);
    set_i2c(5, 1);
    set_i2c(6, 0x51);
    set_i2c(7, 0);
    set_i2c(8, 1);
    ASSERT_EQ(exchange(0, 1), 0);
    EXPECT_EQ(i2c(2), 1u);
    EXPECT_EQ(i2c(3), 0u);
    EXPECT_EQ(i2c_data()[0], images::fpga_image_kind("TOKA-FPGA")->version);
}

TEST_F(BoardFirmwareTest, SharedEncDmaIsAnnouncedInTheCommandBlock)
{
    make("board TOKAQ7\n", true);
    step();
    EXPECT_EQ(cb(18), enc_dma_);
    EXPECT_EQ(cb(19), 0x8000u);
    EXPECT_EQ(cb(20), 0u) << "DecDMA was not made a shared block";
}

TEST_F(BoardFirmwareTest, EachBootKnobHoldsItsStage)
{
    struct Case
    {
        const char* fault;
        const char* image;
        BootStage stays;
        uint64_t refusals;
    };
    const Case cases[] = {
        {"boardfw.version=none", "TOKA-FPGA", BootStage::placed, 0},
        {"boardfw.version=never", "TOKA-FPGA", BootStage::placed, 0},
        {"boardfw.fpga=never", "TOKA-FPGA", BootStage::fpga, 0},
        {"boardfw.fpga=reject", "TOKA-FPGA", BootStage::fpga, 1},
        {"", "TOKAS9-FPGA", BootStage::fpga, 1}, // another type's image
        {"boardfw.i2c_ready=never", "TOKA-FPGA", BootStage::i2c, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        make(std::string("board TOKAQ7\n") +
             (*c.fault ? std::string("fault ") + c.fault + " board=0\n" : ""));
        step();
        place_fpga_image(c.image);
        step(5);
        EXPECT_EQ(board_->stage(), c.stays);
        EXPECT_EQ(i2c(0), 0u);
        if (c.stays == BootStage::fpga) {
            EXPECT_EQ(sm(8), images::make_fpga_image(*images::fpga_image_kind(c.image)).size())
                << "the length stays for the host's time-out";
        }
        EXPECT_EQ(board_->fpga_rejections(), c.refusals) << "an image is refused once, not at every pass";
        if (c.stays == BootStage::placed) {
            EXPECT_EQ(sm(12), 0u);
        }
        TearDown();
    }
}

TEST_F(BoardFirmwareTest, CommandBlockAddressCanBePublishedOutsideSdram)
{
    make("board TOKAQ7\nfault boardfw.address=outside board=0\n");
    step();
    const auto& map = fw_->bus().map();
    EXPECT_GE(sm(28), map.sdram_base + map.sdram_size);
}

TEST_F(BoardFirmwareTest, AudioOnlyBoardHasNoFpgaAndGetsReadyOnMinusOne)
{
    make("board TOKANEB\n");
    step();
    set_sm(8, 0xFFFFFFFF);
    step(3);
    EXPECT_EQ(board_->stage(), BootStage::running);
    EXPECT_EQ(board_->fpga(), nullptr);
}

// A late acknowledgement carries the tag of the command it belongs to, so the host that has given
// up on it and sent the next command never takes it for the next one's.
TEST_F(BoardFirmwareTest, LateAcknowledgementNeverCompletesTheNextCommand)
{
    make();
    boot_through();
    FamilyKnobs late;
    late.late_ack_ms = 100;
    board_->set_family_knobs(Family::vga, late);
    send(2, 1);
    step();
    EXPECT_FALSE(answer());
    EXPECT_EQ(cb(2), 0u) << "the command was taken";
    // The host times out, clears the family's word and sends an encoder start.
    set_cb(2, 0);
    send(3, 1, 0);
    step();
    EXPECT_FALSE(answer());
    now_ms_ += 100;
    step();
    EXPECT_EQ(sm(kAck), tag_ - 1) << "the vga command's own tag";
    EXPECT_FALSE(answer());
    EXPECT_EQ(board_->running_encoders(), 0u) << "one command at a time: the late answer takes its pass";
    step();
    EXPECT_EQ(answer(), 0);
    EXPECT_EQ(board_->running_encoders(), 1u);
    EXPECT_EQ(tables_->get(enc_sm_), 1u) << "running mask in EncSM word 0";
}

TEST_F(BoardFirmwareTest, NoAckAndResultKnobs)
{
    make();
    boot_through();
    FamilyKnobs silent;
    silent.no_ack = true;
    board_->set_family_knobs(Family::decoder, silent);
    EXPECT_FALSE(exchange(4, 1));
    EXPECT_TRUE(board_->decoder_running()) << "ran without answering";
    FamilyKnobs forced;
    forced.result = -77;
    board_->set_family_knobs(Family::vga, forced);
    EXPECT_EQ(exchange(2, 1), -77);
    // A host that writes no tag (word 1 left 0) still gets a non-zero acknowledgement.
    set_sm(kTag, 0);
    set_sm(kAck, 0);
    set_cb(2, 2);
    step();
    EXPECT_EQ(sm(kAck), 1u);
}

TEST_F(BoardFirmwareTest, FamiliesAnswerAndKeepTheirState)
{
    make();
    boot_through();
    struct Case
    {
        uint32_t word, command, argument;
        int32_t result;
    };
    const Case cases[] = {
        {3, 1, 2 | 1u << 16, 0}, // encoder 2 start, bit 16 rides along
        {3, 1, 3, 0},
        {3, 1, 4, -1},  // a TOKAQ7 has four chips
        {3, 2, 0x4, 0}, // stop encoder 2 by mask
        {4, 1, 0, 0},
        {4, 4, 289, 0},
        {4, 4, 300, -1}, // no such trick-play code
        {2, 1, 0, 0},
        {9, 1, 0, -1}, // only the audio-only board has the audio engine
        {5, 3, 9, -1}, // no event 9
        {5, 7, 0, -1},
        {1, 1, 0, -1}, // the host registered no "SGBuffer": nothing to set up
        {1, 2, 0, 0},
        {1, 3, 0, -1},
        {7, 9, 0, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(exchange(c.word, c.command, c.argument), c.result)
            << "word " << c.word << " command " << c.command << " argument " << c.argument;
    EXPECT_EQ(board_->running_encoders(), 0x8u);
    EXPECT_EQ(tables_->get(enc_sm_), 0x8u);
    EXPECT_TRUE(board_->decoder_running());
    EXPECT_EQ(board_->decoder_mode(), 289u);
    EXPECT_TRUE(board_->vga_running());
    const auto log = board_->commands();
    ASSERT_EQ(log.size(), std::size(cases));
    EXPECT_EQ(log[0].argument, 2u | 1u << 16);
    EXPECT_EQ(log[0].sequence, 1u);
}

// The I2C request as the host makes it: the area's fields, then command word 0 = 1; the firmware
// acknowledges the request and sets the done word when the transfer ends.
TEST_F(BoardFirmwareTest, I2cTransfersReachTheChipsAndReportFailures)
{
    make("board TOKAQ7 serial=SN0000000042\nfault i2c.0x90=slow:30 board=0\nfault i2c.0xe2=silent board=0\n");
    boot_through();
    auto request = [&](bool read, uint8_t address, int reg, uint32_t length) {
        set_i2c(2, 1); // the last request's done word
        set_i2c(4, read);
        set_i2c(5, reg >= 0);
        set_i2c(6, read ? address | 1 : address & 0xFE);
        set_i2c(7, uint32_t(reg));
        set_i2c(8, length);
        return exchange(0, 1);
    };
    // EEPROM, first half.
    ASSERT_EQ(request(true, 0xA0, 0, 128), 0);
    EXPECT_EQ(i2c(2), 1u);
    EXPECT_EQ(i2c(3), 0u);
    EXPECT_EQ(i2c_data()[10], 2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(i2c_data() + 16), 12), "SN0000000042");
    EXPECT_EQ(uint8_t(std::accumulate(i2c_data(), i2c_data() + 32, 0)), 0);
    // Relays: two bytes, no register byte.
    i2c_data()[0] = 0x0F;
    i2c_data()[1] = 0xA0;
    ASSERT_EQ(request(false, 0x44, -1, 2), 0);
    EXPECT_EQ(board_->relays()->state(), 0xA00F);
    // Nobody at 0x46 on this board: the transfer fails.
    ASSERT_EQ(request(true, 0x46, -1, 2), 0);
    EXPECT_EQ(i2c(2), 1u);
    EXPECT_EQ(int32_t(i2c(3)), -1);
    // A length the area cannot hold fails without touching the bus.
    const uint64_t before = board_->i2c().transfer_count();
    ASSERT_EQ(request(true, 0xA0, 0, 256), 0);
    EXPECT_EQ(int32_t(i2c(3)), -1);
    EXPECT_EQ(board_->i2c().transfer_count(), before);
    // The sensor holds the bus for 30 ms: busy bits meanwhile, done after.
    ASSERT_EQ(request(true, 0x90, 0, 2), 0);
    EXPECT_EQ(i2c(2), 0u) << "done cleared as the request was taken";
    EXPECT_EQ(regs_[0]->read(dsp::reg::i2c_status, 4) & dsp::reg::i2c_busy_bits, dsp::reg::i2c_busy_bits);
    now_ms_ += 30;
    step();
    EXPECT_EQ(i2c(2), 1u);
    EXPECT_EQ(int8_t(i2c_data()[0]), 40);
    EXPECT_EQ(regs_[0]->read(dsp::reg::i2c_status, 4) & dsp::reg::i2c_busy_bits, 0u);
    // The switch never ends its transfer; the host's teardown resets the engine.
    i2c_data()[0] = 1;
    ASSERT_EQ(request(false, 0xE2, -1, 1), 0);
    now_ms_ += 5000;
    step();
    EXPECT_EQ(i2c(2), 0u);
    regs_[0]->write(0x101404, 0x80000, 4);
    EXPECT_EQ(regs_[0]->read(dsp::reg::i2c_status, 4) & dsp::reg::i2c_busy_bits, 0u);
}

TEST_F(BoardFirmwareTest, EventsGoToTheHostsNamedEventsOrThePolledRing)
{
    make();
    const uint32_t instance = 5;
    tables_->publish_name(tables_->next_slot(), 3, instance, "D3E4");
    boot_through();
    const uint32_t signals = tables_->event_dsp_to_host(instance, 0);
    EXPECT_EQ(exchange(5, 3, 4), 0) << "signal before create";
    EXPECT_EQ(tables_->get(signals), 0u);
    EXPECT_EQ(exchange(5, 1, 3), 0);
    EXPECT_EQ(exchange(5, 3, 4), 0);
    EXPECT_EQ(tables_->get(signals), 1u);
    EXPECT_EQ(board_->events_raised(layout::Event::button), 1u);
    // Polled: the id goes to the entry after the write index, which then moves (mod 1023).
    set_cb(30, 1);
    tables_->put(evt_, 1021);
    EXPECT_EQ(exchange(5, 3, 6), 0);
    EXPECT_EQ(exchange(5, 3, 2), 0);
    EXPECT_EQ(tables_->get(evt_), 0u);
    EXPECT_EQ(tables_->get(evt_ + 4 * (1 + 1022)), 6u);
    EXPECT_EQ(tables_->get(evt_ + 4 * 1), 2u);
    EXPECT_EQ(tables_->get(signals), 1u) << "nothing signalled in polled mode";
    // A write index out of range (the block's host-side damage) restarts inside the ring.
    tables_->put(evt_, 5000);
    EXPECT_EQ(exchange(5, 3, 3), 0);
    EXPECT_LT(tables_->get(evt_), 1023u);
}

TEST_F(BoardFirmwareTest, ChipCommandsWaitForTheHardwareSemaphore)
{
    make();
    boot_through();
    std::vector<std::pair<unsigned, std::vector<uint16_t>>> delivered;
    board_->set_chip_command_sink([&](unsigned chip, const std::vector<uint16_t>& words) {
        delivered.emplace_back(chip, words);
        return words[0] == 0xDEAD ? -1 : 0;
    });
    const uint16_t words[] = {0xA80F | 3 << 7, 2, 15, 3};
    std::memcpy(tables_->host(cb_da() + 128), words, sizeof words);
    regs_[0]->write(dsp::reg::hw_semaphore, 0x851, 4); // the host is on the local bus
    send(6, 2u << 16 | 4);
    step(2);
    EXPECT_FALSE(answer());
    EXPECT_TRUE(delivered.empty());
    regs_[0]->write(dsp::reg::hw_semaphore, 0, 4);
    step();
    EXPECT_EQ(answer(), 0);
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].first, 2u);
    EXPECT_EQ(delivered[0].second, std::vector<uint16_t>(std::begin(words), std::end(words)));
    EXPECT_EQ(regs_[0]->read(dsp::reg::hw_semaphore, 4), 0u) << "released after the FIFO write";
    const uint16_t reject = 0xDEAD;
    std::memcpy(tables_->host(cb_da() + 128), &reject, 2);
    EXPECT_EQ(exchange(6, 0u << 16 | 1), -1);
    EXPECT_EQ(exchange(6, 4u << 16 | 1), -1) << "no chip 4";
    EXPECT_EQ(exchange(6, 0u << 16 | 57), -1) << "more words than the area holds";
    EXPECT_EQ(exchange(6, 1u << 16 | 0), -1) << "no words";
    EXPECT_EQ(delivered.size(), 2u);
}

// The whole road of a chip command: the host loads chip 1 through the machine's local-bus window,
// then sends a command through the mailbox; the chip's log and state show it.
TEST_F(BoardFirmwareTest, RelayedCommandsReachTheLoadedChipsFifo)
{
    make("board TOKAQ7\nfault at204x.reject=0xA817 board=0\n");
    boot_through();
    const auto& w = machine_->boards()[0]->windows();
    auto& memory = machine_->memory();
    memory.write32(w.plx_registers + 0x6C, 0x40090000);
    memory.write32(w.plx_registers + 0x6C, 0x00090000);
    EXPECT_EQ(board_->plx()->local_resets(), 1u);
    const uint32_t chip1 = w.plx_local_window + 0x20000;
    memory.write16(chip1 + 0x10000, 2);
    // The build's image, the words of each pair second first as the host writes them.
    const std::vector<uint8_t> file = images::make_mpeg_image();
    for (uint16_t word : images::mpeg_received_words(file.data(), file.size()))
        memory.write16(chip1 + 0x4000, word);
    memory.write16(chip1 + 0x10000, 1);
    now_ms_ += 20;
    ASSERT_EQ(memory.read16(chip1 + 0x8000), 0x8003) << std::hex << memory.read16(chip1 + 0x18000);

    const uint16_t words[] = {0xA80F | 5 << 7, 2, 15, 3};
    std::memcpy(tables_->host(cb_da() + 128), words, sizeof words);
    EXPECT_EQ(exchange(6, 1u << 16 | 4), 0);
    EXPECT_EQ(board_->local_bus()->chip(1).last(0xA80F, 5), (std::vector<uint16_t>{2, 15, 3}));
    const uint16_t rejected[] = {0xA817 | 5 << 7, 3072};
    std::memcpy(tables_->host(cb_da() + 128), rejected, sizeof rejected);
    EXPECT_EQ(exchange(6, 1u << 16 | 2), -1) << "the chip refuses the code";
    EXPECT_EQ(exchange(6, 2u << 16 | 2), -1) << "chip 2 has no firmware";
    EXPECT_EQ(board_->local_bus()->chip(1).commands().size(), 2u);
}

TEST_F(BoardFirmwareTest, MonitorTextIsCutAtTheAreaEnd)
{
    make();
    boot_through();
    std::vector<char> text(200, 'x');
    std::memcpy(tables_->host(cb_da() + 272), text.data(), 84); // no terminator in the area
    set_cb(60, 1);
    set_cb(66, 1); // the DSP draws sizes 1..7 only
    set_cb(67, uint32_t(-1));
    EXPECT_EQ(exchange(7, 5), 0);
    const auto record = board_->commands().back();
    EXPECT_EQ(record.text.size(), 80u);
    EXPECT_EQ(record.values[0], 1u);
    EXPECT_EQ(int32_t(record.values[7]), -1);
}

TEST_F(BoardFirmwareTest, ClockRunsFromTheHostsTimeAcrossMidnight)
{
    make();
    boot_through();
    const uint32_t clock = sm(32);
    tables_->put(clock + 0, (8u << 9) | (2u << 5) | 28u);
    tables_->put(clock + 4, 77'760'000 - 450);
    tables_->put(clock + 8, 1);
    step();
    EXPECT_EQ(tables_->get(clock + 8), 0u) << "the new time was taken";
    EXPECT_EQ(tables_->get(clock + 4), 77'760'000u - 450);
    now_ms_ += 1000;
    step();
    EXPECT_EQ(tables_->get(clock + 0), (8u << 9) | (2u << 5) | 29u);
    EXPECT_EQ(tables_->get(clock + 4), 450u);
}

TEST_F(BoardFirmwareTest, ADspRestartBootsAgainAndForgetsTheLastRun)
{
    make();
    boot_through();
    ASSERT_EQ(exchange(3, 1, 1), 0);
    fw_->stop();
    set_sm(12, 0);
    set_sm(28, 0);
    boot();
    step();
    EXPECT_NE(sm(28), 0u);
    EXPECT_EQ(board_->running_encoders(), 0u);
    EXPECT_FALSE(board_->fpga()->configured()) << "the FPGA loses its configuration";
}

} // namespace
} // namespace vboard::boardfw

namespace vboard::boardfw {
namespace {

TEST(BoardFirmwareInstall, OnePerBoardWithTheChipsAndBridgeItsTypeCarries)
{
    auto machine = Machine::from_text("board TOKAQ7\nboard TOKANEB\n");
    const auto first = install(*machine);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(install(*machine), first) << "installing again keeps them";
    EXPECT_EQ(board_firmware_of(*machine, 1), first[1]);
    EXPECT_EQ(board_firmware_of(*machine, 2), nullptr);
    auto q7 = first[0];
    EXPECT_EQ(q7->local_bus()->chip_count(), 4u);
    EXPECT_EQ(machine->boards()[0]->plx_registers(), q7->plx());
    EXPECT_EQ(machine->boards()[0]->local_bus(), q7->local_bus());
    EXPECT_NE(q7->fpga(), nullptr);
    EXPECT_EQ(q7->i2c().device(0x76) != nullptr, true) << "four video decoders";
    EXPECT_EQ(q7->i2c().device(0x8C) != nullptr, true) << "two monitor outputs";
    auto neb = first[1];
    EXPECT_EQ(neb->plx(), nullptr);
    EXPECT_EQ(neb->fpga(), nullptr);
    EXPECT_EQ(neb->i2c().device(0x70), nullptr);
    EXPECT_EQ(neb->i2c().device(0x88), nullptr);
    EXPECT_NE(neb->i2c().device(0xE2), nullptr) << "the audio-only board's switch";
}

} // namespace
} // namespace vboard::boardfw
