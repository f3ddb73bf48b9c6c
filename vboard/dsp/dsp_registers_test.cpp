/*
 * Drives a DspRegisters through the host's read and write calls and through its DSP-side helpers,
 * then checks stored values, the interrupt line, the start, stop and interrupt hooks, and the
 * SDRAM buffer. Every TEST_F builds a fresh fixture, so each test starts from the power-on state:
 * a virgin bus-interface register, a free semaphore, a low line and an empty log.
 */
#include "vboard/dsp/dsp_registers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "vboard/dsp/dsp_register_map.h"

namespace vboard::dsp {
namespace {

constexpr unsigned kLine = 11;
constexpr uint32_t kSource = 7;

struct DspFixture : ::testing::Test
{
    InterruptLines lines;
    std::vector<uint8_t> sdram = std::vector<uint8_t>(4096, 0);
    // The members are built in declaration order, so lines and sdram exist before regs takes their
    // addresses.
    DspRegisters regs{0xC0000000u, &lines, kLine, kSource, sdram.data(), sdram.size()};
};

TEST_F(DspFixture, BusInterfaceTakesItsFirstWriteByteReversedThenStartsAndStops)
{
    int starts = 0, stops = 0;
    regs.on_start([&] { ++starts; });
    regs.on_stop([&] { ++stops; });
    EXPECT_EQ(regs.read(reg::biu_control, 4), 0u);
    // The virgin register reverses the bytes: 03 0A 00 00 is stored as 00 00 0A 03.
    regs.write(reg::biu_control, 0x030A0000u, 4);
    EXPECT_EQ(regs.read(reg::biu_control, 4), 0x00000A03u);
    // Set up now (0xA03 holds the stop bit): later writes are taken as they are. Start clears
    // the stop bit, then sets the start bit; stop does the reverse.
    regs.write(reg::biu_control, 0x203u, 4);
    // 0x203 has neither the start bit (0x400) nor the stop bit (0x800), so the DSP stays halted.
    EXPECT_FALSE(regs.running());
    // 0x603 is 0x203 with the start bit.
    regs.write(reg::biu_control, 0x603u, 4);
    EXPECT_TRUE(regs.running());
    regs.write(reg::biu_control, 0x203u, 4);
    // 0xA03 is 0x203 with the stop bit; the hooks fire once each, not on every write.
    regs.write(reg::biu_control, 0xA03u, 4);
    EXPECT_FALSE(regs.running());
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(stops, 1);
}

TEST_F(DspFixture, ALittleEndianSwitchWhileVirginStoresOne)
{
    // Reversed, 0x01000000 becomes 1.
    regs.write(reg::biu_control, 0x01000000u, 4);
    EXPECT_EQ(regs.read(reg::biu_control, 4), 1u);
}

TEST_F(DspFixture, HostLineFollowsBothBitsOfAPair)
{
    struct Case
    {
        uint32_t bits;
        bool asserted;
    };
    // The line is high only when both bits of one pair are set: 0x11 is pair 0, 0x22 pair 1 and
    // 0x88 pair 3, while 0x12 and 0x81 mix two pairs. Each write replaces the whole register, so
    // the cases also check that the line drops again.
    const Case cases[] = {{0x01, false}, {0x10, false}, {0x11, true},  {0x12, false},
                          {0x22, true},  {0x88, true},  {0x81, false}, {0x00, false}};
    for (const Case& c : cases) {
        regs.write(reg::host_interrupt, c.bits, 4);
        EXPECT_EQ(lines.is_asserted(kLine), c.asserted) << std::hex << c.bits;
    }
}

TEST_F(DspFixture, PeripheralResetByteAcknowledgesAfterTheFirstWrite)
{
    EXPECT_EQ(regs.read(reg::peripheral_reset_ack, 1) & 1u, 0u);
    regs.write(reg::peripheral_reset_ack, 0x80, 1);
    EXPECT_EQ(regs.read(reg::peripheral_reset_ack, 1) & 1u, 1u);

    // Null interrupts, so this register file has no line.
    DspRegisters stuck(0, nullptr, 0, 0);
    stuck.set_reset_ack_never(true);
    stuck.write(reg::peripheral_reset_ack, 0x80, 1);
    EXPECT_EQ(stuck.read(reg::peripheral_reset_ack, 1) & 1u, 0u);
}

TEST_F(DspFixture, SemaphoreHasOneOwnerUntilReleased)
{
    // A write while the semaphore is free makes the written id the owner.
    regs.write(reg::hw_semaphore, 0x851, 4);
    EXPECT_EQ(regs.read(reg::hw_semaphore, 4), 0x851u);
    regs.write(reg::hw_semaphore, 0x852, 4); // taken: ignored
    EXPECT_EQ(regs.read(reg::hw_semaphore, 4), 0x851u);
    EXPECT_FALSE(regs.dsp_claim_semaphore(0x1));
    regs.write(reg::hw_semaphore, 0, 4);
    // Writing 0 freed the semaphore, so the DSP's claim now succeeds.
    EXPECT_TRUE(regs.dsp_claim_semaphore(0x1));
    regs.write(reg::hw_semaphore, 0x852, 4);
    EXPECT_EQ(regs.read(reg::hw_semaphore, 4), 0x1u);
    regs.dsp_release_semaphore(0x2); // not the owner: nothing
    EXPECT_EQ(regs.read(reg::hw_semaphore, 4), 0x1u);
    regs.dsp_release_semaphore(0x1);
    EXPECT_EQ(regs.read(reg::hw_semaphore, 4), 0u);
}

// The host's teardown polls the engine's busy bits after its two reset writes; either write ends
// a transfer the firmware left running.
TEST_F(DspFixture, EitherI2cResetWriteClearsTheEngineBusyBits)
{
    for (auto [offset, value] :
         {std::pair{reg::i2c_reset_a, 0x80000u}, std::pair{reg::i2c_reset_b, 0x80000000u}}) {
        regs.dsp_set_i2c_busy(true);
        EXPECT_EQ(regs.read(reg::i2c_status, 4) & reg::i2c_busy_bits, reg::i2c_busy_bits);
        // Only the exact reset value resets the engine; any other value leaves the busy bits set.
        regs.write(offset, 0x1, 4); // another bit: no reset
        EXPECT_EQ(regs.read(reg::i2c_status, 4) & reg::i2c_busy_bits, reg::i2c_busy_bits);
        regs.write(offset, value, 4);
        EXPECT_EQ(regs.read(reg::i2c_status, 4) & reg::i2c_busy_bits, 0u) << std::hex << offset;
    }
}

TEST_F(DspFixture, DoorbellCountsSourcesAndKeepsNothing)
{
    uint32_t seen = 0;
    regs.on_dsp_interrupt([&](uint32_t sources) { seen |= sources; });
    // The same source is written twice: the count goes to 2 and the hook sees that source each
    // time.
    regs.write(reg::dsp_interrupt_set, 1u << 28, 4);
    regs.write(reg::dsp_interrupt_set, 1u << 28, 4);
    EXPECT_EQ(regs.dsp_interrupts_raised(28), 2u);
    EXPECT_EQ(seen, 1u << 28);
    // A raise is not stored, so the register reads 0 afterwards.
    EXPECT_EQ(regs.read(reg::dsp_interrupt_set, 4), 0u);
}

TEST_F(DspFixture, SdramBaseRegisterAnswersTheDspView)
{
    EXPECT_EQ(regs.read(reg::sdram_base, 4), 0xC0000000u);
    // The write is ignored; the read still answers the base passed to the constructor.
    regs.write(reg::sdram_base, 0, 4);
    EXPECT_EQ(regs.read(reg::sdram_base, 4), 0xC0000000u);
}

TEST_F(DspFixture, D3LosesEverythingAndAnswersAllOnesUntilPowered)
{
    int stops = 0;
    // The 0xA5 fill tells a cleared SDRAM apart from an untouched one.
    std::fill(sdram.begin(), sdram.end(), uint8_t(0xA5));
    uint8_t sdram_seen_at_stop = 0;
    regs.on_stop([&] {
        ++stops;
        sdram_seen_at_stop = sdram[100];
    });
    // The first write is reversed to 0xA03, after which 0x603 starts the DSP.
    regs.write(reg::biu_control, 0x030A0000u, 4);
    regs.write(reg::biu_control, 0x603u, 4);
    regs.write(reg::sdram_limit_a, 0x1234, 4);
    regs.write(reg::host_interrupt, 0x11, 4);
    ASSERT_TRUE(lines.is_asserted(kLine));
    // Power state 4 is D3.
    regs.set_power_state(4);
    EXPECT_FALSE(lines.is_asserted(kLine));
    EXPECT_FALSE(regs.running());
    EXPECT_EQ(stops, 1);
    // The DSP halts with its program in place, then the program is gone.
    EXPECT_EQ(sdram_seen_at_stop, 0xA5);
    EXPECT_TRUE(std::all_of(sdram.begin(), sdram.end(), [](uint8_t b) { return b == 0; }));
    // A one-byte read of an unpowered function gives all ones at that width.
    EXPECT_EQ(regs.read(reg::host_interrupt, 1), 0xFFu);
    regs.set_power_state(1);
    // Back in D0 the register is virgin again and the other registers are 0.
    EXPECT_EQ(regs.read(reg::biu_control, 4), 0u);
    EXPECT_EQ(regs.read(reg::sdram_limit_a, 4), 0u);
}

TEST_F(DspFixture, RemovedFunctionReadsAllOnesAndDropsItsLine)
{
    regs.write(reg::host_interrupt, 0x11, 4);
    regs.set_present(false);
    EXPECT_FALSE(lines.is_asserted(kLine));
    EXPECT_EQ(regs.read(reg::host_interrupt, 4), 0xFFFFFFFFu);
    // While the function is removed this write is dropped, so nothing of it remains afterwards.
    regs.write(reg::sdram_limit_a, 5, 4);
    regs.set_present(true);
    EXPECT_EQ(regs.read(reg::sdram_limit_a, 4), 0u);
}

TEST_F(DspFixture, HandshakeRaisesWhenTheHostIsIdleAndGivesUpWhileItHoldsItsFlag)
{
    uint32_t hal_shared[12] = {};
    // Host flag word is 0, so the DSP raises pair 0 (bits 0 and 4) at once.
    EXPECT_TRUE(regs.dsp_raise_host_interrupt(0, hal_shared, true));
    EXPECT_EQ(regs.read(reg::host_interrupt, 4) & 0x11u, 0x11u);
    // The DSP's flag is dropped again once the raise is done.
    EXPECT_EQ(hal_shared[1], 0u);
    regs.write(reg::host_interrupt, 0, 4);
    // With swap set, this word is read as host flag 1.
    hal_shared[0] = 0x01000000u; // host flag 1, swapped
    // The host flag never clears, so the bounded wait gives up and returns false.
    EXPECT_FALSE(regs.dsp_raise_host_interrupt(0, hal_shared, true));
    // Having given up, the DSP left the register alone.
    EXPECT_EQ(regs.read(reg::host_interrupt, 4), 0u);
}

TEST_F(DspFixture, LogRecordsEveryAccessInOrder)
{
    regs.clear_log();
    regs.write(0x100824, 0, 4);
    regs.read(0x103038, 1);
    // A read is logged with the value it returned, 0 for a register never written, and with the
    // width the caller passed.
    const std::vector<RegisterAccess> expected = {{0x100824, 0, 4, true}, {0x103038, 0, 1, false}};
    EXPECT_EQ(regs.log(), expected);
}

} // namespace
} // namespace vboard::dsp
