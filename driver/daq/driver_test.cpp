/*
 * Runs the driver against a virtual machine of boards. Each test calls the fixture's boot with
 * board lines and optional registry text, starts boards through the PnP manager, and then checks
 * the driver's board records and HAL objects, the virtual DSP's stored registers and access log,
 * the traced debugger text and live resource counts. The tests cover start, sleep and wake, the
 * interrupt handshake, PnP queries and removals, unload, fault injection on the start path, range
 * checks on registry settings, SDRAM mapped on demand, a board behind a bridge, and HAL
 * validation. Tests that boot several configurations in one body call TearDown and reset the
 * fixture's members themselves between cases.
 */
#include <chrono>
#include <future>

#include "driver/daq/channel.h"
#include "driver/daq/hal_registers.h"
#include "driver/daq/memory_manager.h"
#include "driver/daq/os_layer.h"
#include "driver/daq/settings.h"
#include "driver/daq/target_log.h"
#include "driver/daq/testing/driver_fixture.h"

#include "vboard/dsp/dsp_register_map.h"
#include <cstring>

namespace daq::testing {
namespace {

using namespace kernel;
namespace reg = vboard::dsp::reg;

// Reads one 32-bit dword of PCI configuration space from the first function listed for the board.
// The tests use it for the command word at 0x04 (low 16 bits) and the BAR at 0x10.
uint32_t config32(vboard::Machine& m, const vboard::Board& b, uint32_t offset)
{
    const vboard::PciAddress a = b.functions().front().address;
    return m.pci().config_read(a.bus, a.device, a.function, offset, 4);
}

// A handler context that counts calls and sets an event for the test to wait on. The count is
// atomic because the handler may run on a thread other than the test's.
struct Signal
{
    KEVENT event;
    std::atomic<int> calls{0};
};

// Handler passed to halInstallHandler with a Signal as its context. It increments the count before
// setting the event, so a test woken by the event already sees the new count.
void count_and_signal(void* context)
{
    auto* s = static_cast<Signal*>(context);
    s->calls++;
    KeSetEvent(&s->event, 0, FALSE);
}

// Returns true only when the event is signalled before the timeout. A timeout fails the caller's
// ASSERT instead of hanging the test.
bool wait_event(KEVENT* e)
{
    LARGE_INTEGER timeout;
    // A negative value is a relative timeout in 100 ns units: 10 * 1000 * 1000 * 10 = 10^8 units.
    timeout.QuadPart = -10LL * 1000 * 1000 * 10; // 10 s: generous, never reached when it works
    return KeWaitForSingleObject(e, Executive, KernelMode, FALSE, &timeout) == STATUS_SUCCESS;
}

TEST_F(DriverFixture, StartsEveryBoardWithItsWindowsMappedAndProgrammed)
{
    // Two boards of different models, so the checks below hold for more than one board kind.
    boot("board TOKAQ7\nboard TOKAR5\n");
    ASSERT_EQ(pnp_->count(), 2u);
    start_all();
    DSPManGlobal* global = dspman_global();
    ASSERT_EQ(global->BoardCount, 2u);
    for (uint32_t n = 0; n < 2; ++n) {
        SCOPED_TRACE(n);
        DSPManDevice* d = board(n);
        ASSERT_NE(d, nullptr);
        const vboard::Board& b = *machine_->boards()[n];
        HalObject* hal = d->Hal;
        EXPECT_EQ(hal->SDRAMAddrKernel, b.sdram());
        EXPECT_EQ(hal->SDRAMAddrPhysical, b.sdram_phys());
        EXPECT_EQ(hal->SDRAMLength, b.sdram_size());
        EXPECT_EQ(hal->TMDeviceVendorID, 0x54021131u);
        // Creation set up the bus interface (byte-reversed) and the SDRAM limits.
        EXPECT_EQ(regs_[n]->stored(reg::biu_control), 0x00000A03u);
        EXPECT_EQ(regs_[n]->stored(reg::sdram_limit_a), b.sdram_phys() + b.sdram_size());
        EXPECT_EQ(regs_[n]->stored(reg::dsp_interrupt_mask), 0xFFFFFFFFu);
        // The board's SharedDataAddress must be the physical address of its kernel SharedData. The
        // HAL and memory shared areas sit at fixed offsets of 220 and 1804 bytes inside that area.
        EXPECT_EQ(d->SharedDataAddress, uint64_t(MmGetPhysicalAddress(d->SharedData).QuadPart));
        EXPECT_EQ(d->HalSharedAddress, d->SharedDataAddress + 220);
        EXPECT_EQ(d->MemorySharedAddress, d->SharedDataAddress + 1804);
        EXPECT_EQ(d->MemoryBlockSize, 0x100000u);
        EXPECT_NE(d->VIntrSharedAddress, 0u);
        // The board record is registered in the handle table under the DSP tag, and its handle
        // resolves back to the same record.
        EXPECT_EQ(handle_table().lookup(d->Handle, kDspHandleTag), d);
    }
    // Start and stop of the DSP through the hardware layer.
    ASSERT_EQ(halStartDSP(board(0)->Hal), statusSuccess);
    EXPECT_TRUE(regs_[0]->running());
    ASSERT_EQ(halStopDSP(board(0)->Hal), statusSuccess);
    EXPECT_FALSE(regs_[0]->running());
}

// The entry point's own lines are printed by the kernel's print routine before the driver's
// trace exists: the key's path is shown as text and the status in lower-case hexadecimal.
TEST_F(DriverFixture, EntryPrintsItsPathsAndTheMissingServiceKey)
{
    boot("board TOKAQ7\n", "");
    const std::string key = kServiceKey;
    EXPECT_TRUE(traced("\nRegistryPath[" + key + "]\n")) << debugger_text();
    EXPECT_TRUE(traced("UserName[\\DosDevices\\TALVODAQ]\n"));
    EXPECT_TRUE(traced("KernelName[\\Device\\TALVODAQ]\n"));
    EXPECT_TRUE(traced("dspman:ZwCreateKey(" + key + "):FAIL[c0000034]\n")) << debugger_text();
    EXPECT_TRUE(traced("dspman:Host Debug Type: 0\n"));
    EXPECT_EQ(dspman_global()->Settings.MapSDRAM, 1u); // the defaults stay
}

TEST_F(DriverFixture, StopSequenceWritesThePeripheralResetsInOrder)
{
    boot("board TOKAQ7\n");
    start_all();
    // With the reset byte never acknowledging, the stop runs its retry loop to the end. Clearing
    // the log first leaves only the stop's own accesses.
    regs_[0]->set_reset_ack_never(true);
    regs_[0]->clear_log();
    ASSERT_EQ(halStopDSP(board(0)->Hal), statusSuccess);
    std::vector<std::pair<uint32_t, uint32_t>> writes;
    // Writes to the bus interface control and to one more offset are left out. Only the order and
    // values of the remaining writes are compared.
    for (const auto& a : regs_[0]->log())
        if (a.write && a.offset != reg::biu_control && a.offset != 0x10340C)
            writes.emplace_back(a.offset, a.value);
    std::vector<std::pair<uint32_t, uint32_t>> expected = {
        {0x102004, 0x80000000}, {0x102204, 0x80000000}, {0x101C04, 0x80000000}, {0x101E04, 0x80000000},
        {0x101404, 0x00080000}, {0x101604, 0x00080000}, {0x101804, 0x80000000}, {0x104C04, 0x80000000},
        {0x103410, 0x00200000}, {0x102800, 0x00000401}, {0x106040, 6},          {0x101484, 0x80000000},
        {0x101684, 0x80000000}};
    for (int i = 0; i < 10; ++i) // the reset byte never answers: exactly ten tries
        expected.emplace_back(0x102414, 0x80);
    // After the ten retries come three final writes, to 0x103800, 0x103804 and 0x103808.
    expected.insert(expected.end(), {{0x103800, 0}, {0x103804, 0}, {0x103808, 4}});
    EXPECT_EQ(writes, expected);
}

TEST_F(DriverFixture, InterruptHandshakeClaimsAcknowledgesAndDefersToTheHandler)
{
    boot("board TOKAQ7\n");
    start_all();
    HalObject* hal = board(0)->Hal;
    Signal signal;
    KeInitializeEvent(&signal.event, NotificationEvent, FALSE);
    // The handler receives the Signal, so every claimed interrupt that reaches the handler is
    // counted.
    ASSERT_EQ(halInstallHandler(hal, count_and_signal, &signal), statusSuccess);
    ASSERT_EQ(halSwapEndianess(hal, 1), statusSuccess); // the flags then travel byte-swapped
    const unsigned line = machine_->boards()[0]->interrupt_line();
    ASSERT_TRUE(regs_[0]->dsp_raise_host_interrupt(0, &board(0)->HalSharedKernel->HostFlag, true));
    ASSERT_TRUE(wait_event(&signal.event));
    EXPECT_EQ(signal.calls.load(), 1);
    // After the handshake, the low byte of the host interrupt register is cleared, the line is
    // deasserted, the shared HostFlag is back to zero and no handshake timeout was counted.
    EXPECT_EQ(regs_[0]->stored(reg::host_interrupt) & 0xFFu, 0u);
    EXPECT_FALSE(machine_->interrupts().is_asserted(line));
    EXPECT_EQ(board(0)->HalSharedKernel->HostFlag, 0u);
    EXPECT_EQ(hal->HandshakeTimeouts, 0u);
    // The host raises the DSP's interrupt source.
    ASSERT_EQ(halGenerateInterrupt(hal), statusSuccess);
    // One call to halGenerateInterrupt raises the DSP's interrupt source 28 exactly once.
    EXPECT_EQ(regs_[0]->dsp_interrupts_raised(28), 1u);
    halRemoveHandler(hal);
}

TEST_F(DriverFixture, InterruptOfAnotherDeviceOnTheLineIsNotClaimed)
{
    // Both boards share IRQ 9, so each board's ISR is called for the other board's interrupt and
    // must tell the two apart.
    boot("board TOKAQ7 irq=9\nboard TOKAQ7 irq=9\n");
    start_all();
    Signal s0, s1;
    KeInitializeEvent(&s0.event, NotificationEvent, FALSE);
    KeInitializeEvent(&s1.event, NotificationEvent, FALSE);
    halInstallHandler(board(0)->Hal, count_and_signal, &s0);
    halInstallHandler(board(1)->Hal, count_and_signal, &s1);
    // Board 0 has only one bit of its pair set; board 1 raises its interrupt properly.
    regs_[0]->write(reg::host_interrupt, 0x01, 4);
    ASSERT_TRUE(regs_[1]->dsp_raise_host_interrupt(0, &board(1)->HalSharedKernel->HostFlag, false));
    ASSERT_TRUE(wait_event(&s1.event));
    // Running all queued DPCs first means board 0's zero count is a real result and not deferred
    // work that has not run yet.
    KeFlushQueuedDpcs();
    EXPECT_EQ(s0.calls.load(), 0);
    EXPECT_EQ(s1.calls.load(), 1);
    // Board 0's half-set interrupt bits are not acknowledged, because the driver did not claim
    // that interrupt.
    EXPECT_EQ(regs_[0]->stored(reg::host_interrupt), 0x01u); // left alone
    halRemoveHandler(board(0)->Hal);
    halRemoveHandler(board(1)->Hal);
}

TEST_F(DriverFixture, StuckDspFlagEndsTheAcknowledgeAfterItsBound)
{
    boot("board TOKAQ7\n");
    start_all();
    HalObject* hal = board(0)->Hal;
    uint32_t* shared = &board(0)->HalSharedKernel->HostFlag;
    // Sets the DSP's side of the shared handshake flag and leaves it stuck, so the acknowledge can
    // only give up once its bound is reached.
    vboard::dsp::DspRegisters::dsp_set_handshake_flag(shared, false, true);
    regs_[0]->dsp_set_host_interrupt(0); // claimed: the acknowledge gives up, clears, logs
    EXPECT_EQ(hal->HandshakeTimeouts, 1u);
    EXPECT_FALSE(machine_->interrupts().is_asserted(machine_->boards()[0]->interrupt_line()));
    EXPECT_TRUE(traced("dspman:halAcknowledgeInterrupt:DSP flag stuck:FAIL"));
    // Clears the stuck flag again before the fixture tears down.
    vboard::dsp::DspRegisters::dsp_set_handshake_flag(shared, false, false);
}

TEST_F(DriverFixture, SleepAndWakeStopTheDspSaveAndRestoreTheBoard)
{
    boot("board TOKAQ7\nboard TOKAQ5\n");
    start_all();
    uint32_t command[2];
    for (uint32_t n = 0; n < 2; ++n) {
        // Creation set the virgin bus interface up with its own value.
        EXPECT_EQ(regs_[n]->stored(reg::biu_control), 0x00000A03u);
        halStartDSP(board(n)->Hal);
        // Saves the low 16 bits of each board's command word while powered, to compare after the
        // wake.
        command[n] = config32(*machine_, *machine_->boards()[n], 0x04) & 0xFFFF;
    }
    // The system sleep state takes every started board to D3. The board record must show D3 with
    // PowerChanged set, and the saved MMIO values must include the SDRAM limit programmed at
    // start.
    ASSERT_EQ(pnp_->set_system_power(PowerSystemSleeping3), STATUS_SUCCESS);
    for (uint32_t n = 0; n < 2; ++n) {
        SCOPED_TRACE(n);
        const vboard::Board& b = *machine_->boards()[n];
        EXPECT_EQ(regs_[n]->power_state(), 4);
        EXPECT_FALSE(regs_[n]->running());
        EXPECT_EQ(board(n)->PowerState, uint32_t(PowerDeviceD3));
        EXPECT_EQ(board(n)->PowerChanged, 1u);
        EXPECT_EQ(board(n)->Hal->SavedMMIO[0], b.sdram_phys() + b.sdram_size());
        EXPECT_EQ(board(n)->Hal->SavedMMIO[3], 0xFFFFFFFFu);
        // In D3 the virtual board loses its BAR; the wake below must write it back.
        EXPECT_EQ(config32(*machine_, b, 0x10) & ~0xFu, 0u); // D3 took the BAR with it
    }
    // While powered down the board answers all ones: a delivery on its line is not its own.
    const uint64_t unclaimed = interrupts_unclaimed();
    // Pulses the shared line high then low from a source of its own. Since the board reads all
    // ones while powered down, its ISR must not claim the pulse, and the unclaimed count must
    // rise.
    machine_->interrupts().set_level(machine_->boards()[0]->interrupt_line(), 4242, true);
    machine_->interrupts().set_level(machine_->boards()[0]->interrupt_line(), 4242, false);
    EXPECT_GT(interrupts_unclaimed(), unclaimed);

    board(0)->PowerChanged = 0;
    for (uint32_t n = 0; n < 2; ++n)
        regs_[n]->clear_log();
    ASSERT_EQ(pnp_->set_system_power(PowerSystemWorking), STATUS_SUCCESS);
    for (uint32_t n = 0; n < 2; ++n) {
        SCOPED_TRACE(n);
        const vboard::Board& b = *machine_->boards()[n];
        EXPECT_EQ(regs_[n]->power_state(), 1);
        EXPECT_EQ(board(n)->PowerChanged, 1u);
        EXPECT_EQ(config32(*machine_, b, 0x10) & ~0xFu, b.sdram_phys());
        EXPECT_EQ(config32(*machine_, b, 0x04) & 0xFFFF, command[n]);
        // The return of power has a value of its own, also written byte-reversed.
        std::vector<uint32_t> biu_writes;
        for (const auto& a : regs_[n]->log())
            if (a.write && a.offset == reg::biu_control)
                biu_writes.push_back(a.value);
        // Exactly one bus interface write is expected. 0x010A0000 with its bytes reversed is
        // stored as 0x00000A01, which differs from the 0x00000A03 written at creation.
        EXPECT_EQ(biu_writes, std::vector<uint32_t>{0x010A0000u});
        EXPECT_EQ(regs_[n]->stored(reg::biu_control), 0x00000A01u);
        EXPECT_EQ(regs_[n]->stored(reg::sdram_limit_b), b.sdram_phys() + b.sdram_size());
        EXPECT_EQ(regs_[n]->stored(reg::dsp_interrupt_mask), 0xFFFFFFFFu);
    }
    EXPECT_TRUE(traced("dspman:Power:virgin biu control"));
    // A second D0 changes nothing.
    regs_[0]->clear_log();
    board(0)->PowerChanged = 0;
    ASSERT_EQ(pnp_->set_device_power(0, PowerDeviceD0), STATUS_SUCCESS);
    EXPECT_TRUE(regs_[0]->log().empty());
    EXPECT_EQ(board(0)->PowerChanged, 0u);
    // And the board works again: its interrupt is claimed.
    Signal s;
    KeInitializeEvent(&s.event, NotificationEvent, FALSE);
    halInstallHandler(board(0)->Hal, count_and_signal, &s);
    ASSERT_TRUE(regs_[0]->dsp_raise_host_interrupt(0, &board(0)->HalSharedKernel->HostFlag, false));
    EXPECT_TRUE(wait_event(&s.event));
    halRemoveHandler(board(0)->Hal);
}

TEST_F(DriverFixture, QueryRemoveIsRefusedWhileTheDspIsOpenAndRemoveWaitsForTheClose)
{
    boot("board TOKAQ7\n");
    start_all();
    DSPManDevice* d = board(0);
    // What a DSP open does to the board record.
    auto open = [d] {
        if (InterlockedIncrement(&d->References) == 1) {
            KeClearEvent(&d->RemoveEvent);
            KeClearEvent(&d->StopEvent);
        }
    };
    // The removal's event goes last: the removal that wakes on it deletes the record.
    auto close = [d] {
        if (InterlockedDecrement(&d->References) <= 0) {
            KeSetEvent(&d->StopEvent, 0, FALSE);
            KeSetEvent(&d->RemoveEvent, 0, FALSE);
        }
    };
    // While a reference is held, both query-remove and query-stop are refused and the board stays
    // started.
    open();
    EXPECT_EQ(pnp_->query_remove(0), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(d->PnpState, uint32_t(DEVICE_STATE_STARTED));
    EXPECT_EQ(pnp_->query_stop(0), STATUS_UNSUCCESSFUL);
    // Dropping the last reference sets both events, so the queries below are accepted.
    close();
    // An accepted query leaves the board pending, and its cancel brings it back.
    struct Query
    {
        NTSTATUS (PnpManager::*query)(size_t);
        NTSTATUS (PnpManager::*cancel)(size_t);
        uint32_t pending;
    };
    // Each pair is given as pointers to PnpManager members. The query must move the board to its
    // pending state, and the cancel must bring it back to started.
    for (const Query& q :
         {Query{&PnpManager::query_remove, &PnpManager::cancel_remove, DEVICE_STATE_REMOVEPENDING},
          Query{&PnpManager::query_stop, &PnpManager::cancel_stop, DEVICE_STATE_STOPPENDING}}) {
        EXPECT_EQ((*pnp_.*q.query)(0), STATUS_SUCCESS);
        EXPECT_EQ(d->PnpState, q.pending);
        EXPECT_EQ((*pnp_.*q.cancel)(0), STATUS_SUCCESS);
        EXPECT_EQ(d->PnpState, uint32_t(DEVICE_STATE_STARTED));
    }

    // A removal while the DSP is open waits for the last close.
    open();
    // The removal runs on another thread because it blocks until the last close. The zero-length
    // wait shows it is still blocked while the reference is held.
    auto removal = std::async(std::launch::async, [this] { return pnp_->remove(0); });
    EXPECT_EQ(removal.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    close();
    // The close sets RemoveEvent, which lets the removal finish; 30 s only bounds a hang.
    ASSERT_EQ(removal.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(removal.get(), STATUS_SUCCESS);
    EXPECT_EQ(dspman_global()->BoardCount, 0u);
    EXPECT_EQ(pnp_->fdo(0), nullptr);
}

TEST_F(DriverFixture, SurpriseRemovalGatesTheBoardAndTheRemovalTearsItDown)
{
    boot("board TOKAQ7\nboard TOKAQ7\n");
    start_all();
    // After a surprise removal the PnP state stays STARTED. The board is marked Removed and
    // unpowered, so its HAL no longer touches the hardware.
    ASSERT_EQ(pnp_->surprise_removal(1), STATUS_SUCCESS);
    EXPECT_EQ(board(1)->PnpState, uint32_t(DEVICE_STATE_STARTED));
    EXPECT_EQ(board(1)->Removed, 1u);
    EXPECT_EQ(board(1)->PowerChanged, 1u);
    EXPECT_EQ(board(1)->Hal->Powered, 0);
    // The gone board reads all ones; its line is never claimed by it.
    EXPECT_EQ(halReadRegister(board(1)->Hal, dspreg::HostInterrupt), 0xFFFFFFFFu);
    // Only board 1 is torn down; board 0 keeps its record.
    ASSERT_EQ(pnp_->remove(1), STATUS_SUCCESS);
    EXPECT_EQ(dspman_global()->BoardCount, 1u);
    EXPECT_EQ(board(1), nullptr);
    EXPECT_NE(board(0), nullptr);
}

// A removal that finds the board past an accepted query-stop (the hardware was pulled before
// the stop came) still tears the board down before its device goes.
TEST_F(DriverFixture, RemovalAfterAnAcceptedQueryStopTearsTheBoardDown)
{
    boot("board TOKAQ7\nboard TOKAQ7\n");
    ASSERT_EQ(pnp_->add_device(0), STATUS_SUCCESS);
    // The snapshot is taken after the add but before the start, so it excludes what the starts
    // take.
    const LiveCounts added = live_counts(*machine_);
    ASSERT_EQ(pnp_->start(0), STATUS_SUCCESS);
    ASSERT_EQ(pnp_->add_device(1), STATUS_SUCCESS);
    ASSERT_EQ(pnp_->start(1), STATUS_SUCCESS);
    // The board is left in STOPPENDING when the surprise removal and the removal arrive.
    ASSERT_EQ(pnp_->query_stop(1), STATUS_SUCCESS);
    EXPECT_EQ(fdo_device(1)->PnpState, uint32_t(DEVICE_STATE_STOPPENDING));
    ASSERT_EQ(pnp_->surprise_removal(1), STATUS_SUCCESS);
    ASSERT_EQ(pnp_->remove(1), STATUS_SUCCESS);
    EXPECT_EQ(pnp_->fdo(1), nullptr);
    EXPECT_EQ(board(1), nullptr);
    EXPECT_EQ(dspman_global()->BoardCount, 1u);
    ASSERT_NE(board(0), nullptr);
    ASSERT_EQ(pnp_->remove(0), STATUS_SUCCESS);
    EXPECT_EQ(dspman_global()->BoardCount, 0u);
    // Everything both starts took is back, board 1's tables included.
    ASSERT_EQ(pnp_->add_device(0), STATUS_SUCCESS);
    EXPECT_EQ(live_counts(*machine_), added);
}

TEST_F(DriverFixture, StopThenStartBringsTheBoardBack)
{
    boot("board TOKAQ7\n");
    ASSERT_EQ(pnp_->add_device(0), STATUS_SUCCESS);
    const LiveCounts added = live_counts(*machine_);
    ASSERT_EQ(pnp_->start(0), STATUS_SUCCESS);
    ASSERT_EQ(pnp_->query_stop(0), STATUS_SUCCESS);
    // The stop must free the board's record and its resources, and leave the device ready for
    // another start.
    ASSERT_EQ(pnp_->stop(0), STATUS_SUCCESS);
    EXPECT_EQ(dspman_global()->BoardCount, 0u);
    EXPECT_EQ(live_counts(*machine_), added); // the stop released everything the start took
    EXPECT_EQ(fdo_device(0)->PnpState, uint32_t(DEVICE_STATE_STOPPED));
    ASSERT_EQ(pnp_->start(0), STATUS_SUCCESS);
    EXPECT_EQ(dspman_global()->BoardCount, 1u);
    ASSERT_NE(board(0), nullptr);
    EXPECT_EQ(board(0)->Stopped, 0u);
    EXPECT_EQ(board(0)->PnpState, uint32_t(DEVICE_STATE_STARTED));
}

TEST_F(DriverFixture, BoardsAddedBeforeAnyStartTakeTheNextFreeNames)
{
    boot("board TOKAQ7\nboard TOKAQ7\n");
    ASSERT_EQ(pnp_->add_device(0), STATUS_SUCCESS);
    ASSERT_EQ(pnp_->add_device(1), STATUS_SUCCESS);
    // The second add finds name 0 taken, traces the name clash and takes the next name, MediaDSP1.
    EXPECT_EQ(find_device("\\Device\\MediaDSP0"), pnp_->fdo(0));
    EXPECT_EQ(find_device("\\Device\\MediaDSP1"), pnp_->fdo(1));
    EXPECT_TRUE(traced("dspman:halCreate:IoCreateDevice:STATUS_OBJECT_NAME_EXISTS"));
    // Starting in reverse order must still give board 1 its own SDRAM, so each record follows its
    // device and not the order of the starts.
    ASSERT_EQ(pnp_->start(1), STATUS_SUCCESS);
    ASSERT_EQ(pnp_->start(0), STATUS_SUCCESS);
    EXPECT_EQ(board(1)->Hal->SDRAMAddrPhysical, machine_->boards()[1]->sdram_phys());
}

TEST_F(DriverFixture, BoardBeyondAnEmptyBusIsFound)
{
    // Buses 3 to 8 hold no board, so the search has to continue past them to find the second board
    // on bus 9.
    boot("board TOKAQ7 bus=2\nboard TOKAQ7 bus=9\n");
    start_all();
    EXPECT_EQ(board(1)->Hal->BusNumber, 9u);
}

TEST_F(DriverFixture, UnloadTearsDownBothStartedBoards)
{
    boot("board TOKAQ7\nboard TOKAQ7\n");
    start_all();
    // Unloading directly, with both boards still started, must tear down both and bring the
    // mapping, contiguous block and interrupt counts back to the fixture's snapshot.
    dspmanUnload(driver_);
    EXPECT_EQ(dspman_global(), nullptr);
    EXPECT_EQ(mapping_live().io_mappings, before_.io_mappings);
    EXPECT_EQ(mapping_live().contiguous_blocks, before_.contiguous);
    EXPECT_EQ(interrupts_connected(), before_.interrupts);
    driver_->DriverUnload = nullptr; // done already
}

TEST_F(DriverFixture, UnloadTearsDownTheBoardsLeftAfterAnEarlierRemoval)
{
    boot("board TOKAQ7\nboard TOKAQ7\n");
    start_all();
    ASSERT_EQ(pnp_->remove(0), STATUS_SUCCESS);
    EXPECT_EQ(dspman_global()->BoardCount, 1u);
    ASSERT_NE(board(1), nullptr);
    dspmanUnload(driver_); // board 1 still started
    EXPECT_EQ(dspman_global(), nullptr);
    EXPECT_EQ(mapping_live().io_mappings, before_.io_mappings);
    driver_->DriverUnload = nullptr; // done already
    // The remaining device is removed by the fixture; its board is no longer there to stop.
}

TEST_F(DriverFixture, PendingLowerStartIsWaitedFor)
{
    boot("board TOKAQ7\n");
    ASSERT_EQ(pnp_->add_device(0), STATUS_SUCCESS);
    // The lower driver pends the next start. A start that returns success with a board record
    // shows the driver waited for the pended request.
    pnp_->pend_next_start(0);
    ASSERT_EQ(pnp_->start(0), STATUS_SUCCESS);
    EXPECT_NE(board(0), nullptr);
}

TEST_F(DriverFixture, EveryAllocationAndRequestOfTheStartPathFailsCleanly)
{
    boot("board TOKAQ7\n");
    // Count the injection points of a start that succeeds.
    const LiveCounts loaded = live_counts(*machine_);
    // Resets the fault counter so that passed() counts only the injection points of one successful
    // add and start.
    fault::reset();
    ASSERT_EQ(pnp_->add_device(0), STATUS_SUCCESS);
    ASSERT_EQ(pnp_->start(0), STATUS_SUCCESS);
    const uint64_t points = fault::passed();
    // A lower bound, so the loop below exercises a real number of failure sites.
    ASSERT_GT(points, 10u);
    ASSERT_EQ(pnp_->remove(0), STATUS_SUCCESS);
    EXPECT_EQ(live_counts(*machine_), loaded);

    // Each iteration fails the i-th point. The start is tried only when the add succeeded, since
    // it needs the device the add makes.
    for (uint64_t i = 0; i < points; ++i) {
        fault::arm(static_cast<int64_t>(i));
        const NTSTATUS added = pnp_->add_device(0);
        NTSTATUS started = STATUS_UNSUCCESSFUL;
        if (NT_SUCCESS(added))
            started = pnp_->start(0);
        // The failing site's name is read before disarming, so the tolerated case can be
        // recognised.
        const std::string site = fault::last_failed_site();
        fault::disarm();
        // The per-board key is optional: without it the board starts with the defaults.
        const bool tolerated = site == "ZwCreateKey";
        if (!tolerated) {
            EXPECT_FALSE(NT_SUCCESS(added) && NT_SUCCESS(started)) << "point " << i << " (" << site << ")";
            EXPECT_EQ(dspman_global()->BoardCount, 0u) << "point " << i;
        }
        // Removes any device left from this iteration, so the next one begins in the same state,
        // and then checks that no failure path kept a resource.
        if (pnp_->fdo(0))
            pnp_->remove(0);
        EXPECT_EQ(live_counts(*machine_), loaded) << "point " << i << " (" << site << ")";
    }
}

TEST_F(DriverFixture, LowerDriverRefusingTheStartLeavesTheBoardUnstarted)
{
    boot("board TOKAQ7\n");
    ASSERT_EQ(pnp_->add_device(0), STATUS_SUCCESS);
    // The lower driver's status is passed back unchanged. The device stays NEVERSTARTED with no
    // board record, and a later start succeeds.
    pnp_->fail_next_start(0, STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(pnp_->start(0), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(fdo_device(0)->PnpState, uint32_t(DEVICE_STATE_NEVERSTARTED));
    EXPECT_EQ(board(0), nullptr);
    EXPECT_EQ(pnp_->start(0), STATUS_SUCCESS);
}

// Each process maps MemoryBlock whole through a view of at most kSectionMapLimit bytes: a larger
// setting is cut to what a view reaches, so that every offset the heap gives out is reachable.
TEST_F(DriverFixture, MemorySizeSettingIsClampedToWhatAViewReaches)
{
    struct Case
    {
        uint32_t setting, block;
    };
    // Three cases: above the limit, exactly at it, and well below it. Only the first is clamped
    // and traced; the other two are kept as given.
    for (const Case c : {Case{0x3000000, kSectionMapLimit}, Case{kSectionMapLimit, kSectionMapLimit},
                         Case{0x80000, 0x80000}}) {
        SCOPED_TRACE(c.setting);
        char line[64];
        std::snprintf(line, sizeof(line), "\"MemorySize\"=dword:%08x\n", c.setting);
        boot("board TOKAQ7\n", kTraceToDebugger + line);
        EXPECT_EQ(dspman_global()->Settings.MemorySize, c.block);
        EXPECT_EQ(traced("dspman:DriverEntry:MemorySize[3000000]:Limit[2000000]:CLAMPED\n"),
                  c.setting > kSectionMapLimit);
        start_all();
        ASSERT_NE(board(0), nullptr);
        EXPECT_EQ(board(0)->MemoryBlockSize, c.block);
        // Maps the whole block into the current process. The mapped length must equal the block
        // size, so every offset in it can be reached.
        MDL* mdl = nullptr;
        uint32_t mapped = 0;
        void* view =
            sectionMapPhysicalAddress(board(0)->MemoryBlock, board(0)->MemoryBlockSize, &mdl, &mapped);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(mapped, board(0)->MemoryBlockSize);
        sectionUnmapPhysicalAddress(view, mdl);
        // Tears down and resets the fixture's members by hand, so the next case can boot afresh.
        TearDown();
        driver_ = nullptr;
        pnp_.reset();
        machine_.reset();
    }
}

TEST_F(DriverFixture, SdramSizeSettingIsClampedToTheBar)
{
    struct Case
    {
        uint32_t setting; // 0: absent
        bool half;
    };
    for (const Case c : {Case{0, false}, Case{0x7FFFFFFF, false}, Case{0, true}}) {
        SCOPED_TRACE(c.setting);
        std::string registry = kTraceToDebugger;
        boot("board TOKAQ7\n", registry);
        const uint32_t bar = machine_->boards()[0]->sdram_size();
        const uint32_t setting = c.half ? bar / 2 : c.setting;
        // A zero setting means the value is not written to the per-board key, so the start uses
        // the size of the BAR.
        if (setting)
            kernel::registry::set_dword(
                "\\REGISTRY\\MACHINE\\SOFTWARE\\Talvo Technologies\\TalvoDAQ\\Device0", "SDRAMSize", setting);
        start_all();
        // A setting larger than the BAR, such as 0x7FFFFFFF, is cut to the BAR; half of the BAR is
        // kept as it is. The SDRAM limit register follows the length the start chose.
        const uint32_t expected = c.half ? bar / 2 : bar;
        EXPECT_EQ(board(0)->Hal->SDRAMLength, expected);
        EXPECT_EQ(regs_[0]->stored(reg::sdram_limit_a), machine_->boards()[0]->sdram_phys() + expected);
        TearDown();
        driver_ = nullptr;
        pnp_.reset();
        machine_.reset();
    }
}

TEST_F(DriverFixture, MemoryBlockTooSmallForTheDriversOwnMemoriesFailsTheStart)
{
    // A 4 KB MemoryBlock cannot hold the channel table, so the start fails at that memory's
    // creation and leaves no board record.
    boot("board TOKAQ7\n", kTraceToDebugger + "\"MemorySize\"=dword:00001000\n");
    ASSERT_EQ(pnp_->add_device(0), STATUS_SUCCESS);
    EXPECT_EQ(pnp_->start(0), STATUS_UNSUCCESSFUL);
    EXPECT_TRUE(traced("dspman:dspmanInit:memoryCreate:Channel:FAIL[51]"));
    EXPECT_EQ(board(0), nullptr);
}

// Counts from the registry size the board's tables: one whose table the blocks cannot hold, or
// whose size would wrap in 32 bits (MailboxCount 0x04000000 made the channel block 24 bytes while
// the queues were indexed with the full count), refuses the start and leaves nothing made.
TEST_F(DriverFixture, SettingsOutsideWhatTheBlocksHoldRefuseTheStart)
{
    struct Case
    {
        const char* setting;
        uint32_t value;
        const char* line;
    };
    // The trace prints values in hexadecimal without leading zeros, so 32 appears as 20 and
    // 0x0AAAAAAB as AAAAAAB. By the channel size the next test checks, 2 * 0x04000000 * 32 = 2^32,
    // which wraps to 0, leaving 24 bytes.
    const Case cases[] = {
        {"MailboxCount", 0x04000000, "dspman:dspmanInit:MailboxCount:OUT OF RANGE:FAIL[4000000]\n"},
        {"MailboxCount", 1, "dspman:dspmanInit:MailboxCount:OUT OF RANGE:FAIL[1]\n"},
        {"MailboxCount", 0, "dspman:dspmanInit:MailboxCount:OUT OF RANGE:FAIL[0]\n"},
        {"VIntrCount", 0x10000000, "dspman:dspmanInit:VIntrCount:OUT OF RANGE:FAIL[10000000]\n"},
        {"EventCount", 0x10000000, "dspman:dspmanInit:EventCount:OUT OF RANGE:FAIL[10000000]\n"},
        {"NameSpaceCount", 0x0AAAAAAB, "dspman:dspmanInit:NameSpaceCount:OUT OF RANGE:FAIL[AAAAAAB]\n"},
        {"MemoryCount", 0x20000000, "dspman:dspmanInit:MemoryCount:OUT OF RANGE:FAIL[20000000]\n"},
        {"ChannelCount", 0xFFFFFFFF, "dspman:dspmanInit:ChannelCount:OUT OF RANGE:FAIL[FFFFFFFF]\n"},
        {"MMIOInterruptNumber", 32, "dspman:dspmanInit:MMIOInterruptNumber:OUT OF RANGE:FAIL[20]\n"},
        {"PCIInterruptNumber", 4, "dspman:dspmanInit:PCIInterruptNumber:OUT OF RANGE:FAIL[4]\n"},
        // In range, but the channel block (4 MB) is larger than the 1 MB MemoryBlock.
        {"MailboxCount", kMaximumTableCount, "dspman:dspmanInit:memoryCreate:Channel:FAIL[51]\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.setting) + " " + std::to_string(c.value));
        char line[96];
        // Writes the setting as an 8-digit hexadecimal dword to the service key in the registry
        // text.
        std::snprintf(line, sizeof(line), "\"%s\"=dword:%08x\n", c.setting, c.value);
        boot("board TOKAQ7\n", kTraceToDebugger + line);
        ASSERT_EQ(pnp_->add_device(0), STATUS_SUCCESS);
        EXPECT_EQ(pnp_->start(0), STATUS_UNSUCCESSFUL);
        EXPECT_TRUE(traced(c.line)) << debugger_text();
        EXPECT_EQ(board(0), nullptr);
        TearDown();
        driver_ = nullptr;
        pnp_.reset();
        machine_.reset();
    }
}

// The largest counts the ranges allow start a board whose MemoryBlock holds their tables.
TEST_F(DriverFixture, TheLargestCountsInRangeStart)
{
    // A 16 MB MemoryBlock, so the tables of the largest counts fit.
    std::string registry = kTraceToDebugger + "\"MemorySize\"=dword:01000000\n";
    for (const char* name : {"MailboxCount", "VIntrCount", "EventCount", "NameSpaceCount", "MemoryCount"})
        registry += std::string("\"") + name + "\"=dword:00010000\n";
    boot("board TOKAQ7\n", registry);
    start_all();
    DSPManDevice* d = board(0);
    ASSERT_NE(d, nullptr);
    const auto* channels = static_cast<MemoryObject*>(d->ChannelMemory);
    // 2 * 0x10000 * 32 + 24 = 4,194,328 bytes for the channels. The events take 16 bytes each:
    // 0x10000 * 16 = 1 MB.
    EXPECT_EQ(channels->Size, 2u * 0x10000 * 32 + 24);
    EXPECT_EQ(static_cast<MemoryObject*>(d->EventMemory)->Size, 0x10000u * 16);
    EXPECT_EQ(d->ChannelManager_->MailboxCount, 0x10000u);
}

TEST_F(DriverFixture, SdramIsMappedOnDemandWhenMapSdramIsOff)
{
    boot("board TOKAQ7\n", kTraceToDebugger + "\"MapSDRAM\"=dword:00000000\n");
    start_all();
    HalObject* hal = board(0)->Hal;
    EXPECT_EQ(hal->SDRAMAddrKernel, nullptr);
    const uint64_t io = mapping_live().io_mappings;
    // Mapping is counted: three maps create one I/O mapping.
    EXPECT_TRUE(halMapSDRAM(hal));
    EXPECT_TRUE(halMapSDRAM(hal));
    EXPECT_TRUE(halMapSDRAM(hal));
    EXPECT_EQ(mapping_live().io_mappings, io + 1);
    EXPECT_EQ(hal->SDRAMAddrKernel, machine_->boards()[0]->sdram());
    // The mapping stays until the third unmap matches the third map. A fourth unmap has nothing to
    // undo and returns false.
    EXPECT_TRUE(halUnmapSDRAM(hal));
    EXPECT_TRUE(halUnmapSDRAM(hal));
    EXPECT_NE(hal->SDRAMAddrKernel, nullptr);
    EXPECT_TRUE(halUnmapSDRAM(hal));
    EXPECT_EQ(hal->SDRAMAddrKernel, nullptr);
    EXPECT_FALSE(halUnmapSDRAM(hal));
    EXPECT_EQ(mapping_live().io_mappings, io);
}

TEST_F(DriverFixture, BoardBehindTheBridgeIsSetUpThroughIt)
{
    boot("board TOKAQ7 variant=dec21554\n");
    start_all();
    DSPManDevice* d = board(0);
    HalObject* hal = d->Hal;
    EXPECT_EQ(hal->BridgeDeviceVendorID, kBridgeDeviceVendorID);
    EXPECT_EQ(hal->TMDeviceVendorID, 0x54021131u);
    // Behind the bridge, the DSP sees host memory offset by SystemBaseAddress. The DSP address of
    // 0x00100000 becomes 0x10000000 + 0x00100000 = 0x10100000, and the shared data address is
    // offset the same way.
    EXPECT_EQ(hal->SDRAMAddrPhysical, 0x01000000u);
    EXPECT_EQ(hal->MMIOAddrPhysical, 0xEF000000u);
    EXPECT_EQ(hal->SystemBaseAddress, 0x10000000u);
    EXPECT_EQ(d->SharedDataAddress, uint32_t(MmGetPhysicalAddress(d->SharedData).QuadPart + 0x10000000u));
    EXPECT_EQ(halGetDspAddress(hal, 0x00100000), 0x10100000u);
}

TEST_F(DriverFixture, BadHalObjectIsRefusedByEveryOperation)
{
    boot("board TOKAQ7\n");
    start_all();
    // A zeroed HalObject fails validation on its FourCC, and a null pointer is refused too. Each
    // operation returns statusInvalidHandle without touching the board.
    HalObject fake{};
    uint32_t a = 0, b = 0, c = 0;
    EXPECT_EQ(halStartDSP(&fake), statusInvalidHandle);
    EXPECT_EQ(halStopDSP(nullptr), statusInvalidHandle);
    EXPECT_EQ(halGetTMPCIInfo(&fake, &a, &b, &c), statusInvalidHandle);
    EXPECT_EQ(halGenerateInterrupt(&fake), statusInvalidHandle);
    EXPECT_TRUE(traced("dspman:objectValidate:FourCC[HAL ]:FAIL"));
    EXPECT_TRUE(traced("dspman:halStartDSP:objectValidate:FAIL"));
}

} // namespace
} // namespace daq::testing

namespace daq::testing {
namespace {

using namespace kernel;
namespace reg = vboard::dsp::reg;

TEST_F(DriverFixture, BusInterfaceAlreadySetUpIsLeftAloneAndResetRestoresTheFunction)
{
    boot("board TOKAQ7\n");
    // 0x00020000 with its bytes reversed is stored as 0x00000200. Because this value is already
    // present, the start must not overwrite it.
    regs_[0]->write(reg::biu_control, 0x00020000u, 4); // virgin: taken reversed, 0x200
    ASSERT_EQ(regs_[0]->stored(reg::biu_control), 0x200u);
    start_all();
    EXPECT_EQ(regs_[0]->stored(reg::biu_control), 0x200u);

    // A reset puts the saved configuration back, the command word last.
    HalObject* hal = board(0)->Hal;
    const vboard::Board& b = *machine_->boards()[0];
    const vboard::PciAddress a = b.functions().front().address;
    const uint32_t command = machine_->pci().config_read(a.bus, a.device, a.function, 0x04, 4);
    // Clears the BAR, the command word and the SDRAM limit, so that the reset must restore all
    // three.
    machine_->pci().config_write(a.bus, a.device, a.function, 0x10, 0, 4);
    machine_->pci().config_write(a.bus, a.device, a.function, 0x04, 0, 4);
    regs_[0]->write(reg::sdram_limit_a, 0, 4);
    EXPECT_EQ(halResetDSP(hal), statusSuccess);
    EXPECT_EQ(machine_->pci().config_read(a.bus, a.device, a.function, 0x10, 4) & ~0xFu, b.sdram_phys());
    EXPECT_EQ(machine_->pci().config_read(a.bus, a.device, a.function, 0x04, 4) & 0xFFFF, command & 0xFFFF);
    EXPECT_EQ(regs_[0]->stored(reg::sdram_limit_a), b.sdram_phys() + b.sdram_size());
}

TEST_F(DriverFixture, SwapReversesBytesOnlyWhenSet)
{
    boot("board TOKAQ7\n");
    start_all();
    HalObject* hal = board(0)->Hal;
    // Swapping is off by default. Once set, 0x11223344 comes back as 0x44332211. With no bridge,
    // the DSP address equals the one given.
    EXPECT_EQ(halSwap(hal, 0x11223344u), 0x11223344u);
    ASSERT_EQ(halSwapEndianess(hal, 1), statusSuccess);
    EXPECT_EQ(halSwap(hal, 0x11223344u), 0x44332211u);
    uint32_t swapping = 0;
    EXPECT_EQ(halGetEndianess(hal, &swapping), statusSuccess);
    EXPECT_EQ(swapping, 1u);
    EXPECT_EQ(halGetDspAddress(hal, 0x00100000), 0x00100000u);
}

// The search reads the SDRAM its caller keeps mapped, here on demand.
TEST_F(DriverFixture, DebugPrintRecordIsFoundInTheBoardsSdramWhileMappedOnDemand)
{
    boot("board TOKAQ7\n", kTraceToDebugger + "\"MapSDRAM\"=dword:00000000\n");
    start_all();
    HalObject* hal = board(0)->Hal;
    const vboard::Board& b = *machine_->boards()[0];
    uint8_t* sdram = b.sdram();
    const uint32_t at = 0x4000;
    // The record is built by hand in SDRAM at offset 0x4000: the marker, then the wrapped flag,
    // size and write offset, then the buffer start as a physical address.
    std::memcpy(sdram + at, kTargetLogMarker2, sizeof(kTargetLogMarker2));
    const uint32_t words[4] = {1, 0, 0x100, 0x20}; // wrapped, -, size, write offset
    std::memcpy(sdram + at + kLogRecordWrapped, words, sizeof(words));
    const uint32_t start = b.sdram_phys() + 0x8000;
    std::memcpy(sdram + at + kLogRecordBufferStart, &start, 4);
    LogParts parts;
    // Before halMapSDRAM there is no kernel address to search, so nothing is found.
    EXPECT_EQ(targetLogFind2(hal, &parts), 0); // not mapped: nothing to read
    ASSERT_TRUE(halMapSDRAM(hal));
    EXPECT_EQ(targetLogFind(hal, &parts), 0);
    ASSERT_EQ(targetLogFind2(hal, &parts), 1);
    EXPECT_TRUE(halUnmapSDRAM(hal));
    // The start lies 0x8000 past the SDRAM base. Because the buffer has wrapped, the older part
    // runs from the write offset, 0x8000 + 0x20 = 0x8020, for 0x100 - 0x20 = 0xE0 bytes. The newer
    // part runs from 0x8000 for 0x20 bytes.
    EXPECT_EQ(parts.older_offset, 0x8020u);
    EXPECT_EQ(parts.older_length, 0xE0u);
    EXPECT_EQ(parts.newer_offset, 0x8000u);
    EXPECT_EQ(parts.newer_length, 0x20u);
    // The single unmap matched the single map, so the kernel address and the map count are back to
    // zero.
    EXPECT_EQ(hal->SDRAMAddrKernel, nullptr);
    EXPECT_EQ(hal->SDRAMMapCount, 0);
}

} // namespace
} // namespace daq::testing
