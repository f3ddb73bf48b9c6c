// The host library against the real driver, run by the kernel layer on a virtual machine whose
// boards have DSP firmware: attach, open, stop, shared memories and an event, image load, start;
// the firmware boots from the parameters the load wrote and signals the host's event.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "driver/host/driver_host.h"
#include "platform/ddraw/ddraw.h"
#include "platform/kernel/kernel.h"
#include "platform/win32/windows.h"
#include "sdk/dspman/dspman.h"
#include "vboard/dsp/dsp_registers.h"
#include "vboard/firmware/dsp_firmware.h"
#include "vboard/machine.h"

namespace dspman::testing {
namespace {

// Given to DSPSetClockFreq before each load and expected back as the firmware's clock_freq boot
// parameter.
constexpr uint32_t kClock = 177777777;

// Builds a machine with two boards, the second on bus 9, starts the driver and checks that both
// boards started, then attaches the library as the client process. Debug output is cleared first,
// so the text joined into failure messages is this test's alone.
class WithDriver : public ::testing::Test
{
protected:
    void SetUp() override
    {
        win32::debug_output::clear();
        machine_ = std::make_unique<vboard::Machine>(
            vboard::MachineDescription::parse("board TOKAQ7\nboard TOKAR5 bus=9\n"));
        guard_.emplace(*machine_);
        regs_ = vboard::dsp::install(*machine_);
        firmware_ = vboard::firmware::install(*machine_, regs_);
        kernel::NTSTATUS status = 0;
        host_ = daq::DriverHost::start(daq::DriverHost::Options{}, &status);
        ASSERT_NE(host_, nullptr) << std::hex << status;
        ASSERT_EQ(host_->boards_started(), 2u);
        scope_.emplace(client_);
        ASSERT_EQ(dspmanAttach(), TRUE) << win32::debug_output::joined();
    }
    // No DSP handles are closed here, because each test closes its own.
    void TearDown() override
    {
        dspmanDetach();
        scope_.reset();
        host_.reset();
        firmware_.clear();
        guard_.reset();
    }

    std::unique_ptr<vboard::Machine> machine_;
    std::optional<vboard::Machine::Install> guard_;
    std::vector<std::shared_ptr<vboard::dsp::DspRegisters>> regs_;
    std::vector<std::shared_ptr<vboard::firmware::DspFirmware>> firmware_;
    std::unique_ptr<daq::DriverHost> host_;
    kernel::Process client_{"client"};
    std::optional<kernel::ProcessScope> scope_;
};

TEST_F(WithDriver, TableHoldsEveryBoardsWindows)
{
    // Rows are indexed by board number. Row 2, past the two boards, has a zero user address, which
    // is how an unused row appears.
    const DSPMappingRow* table = dspmanDSPMappingTable();
    for (uint32_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const vboard::Board& b = *machine_->boards()[i];
        EXPECT_EQ(table[i].sdram.physical, b.sdram_phys());
        EXPECT_EQ(table[i].sdram.length, b.sdram_size());
        EXPECT_NE(table[i].sdram.user, 0u);
        EXPECT_NE(table[i].mmio.user, 0u);
        EXPECT_NE(table[i].memory_block.user, 0u);
        // 0x100000 is 1 MiB.
        EXPECT_EQ(table[i].memory_block.length, 0x100000u);
    }
    EXPECT_EQ(table[2].sdram.user, 0u);
    EXPECT_EQ(dspmanDSPCount(), 2u);
}

TEST_F(WithDriver, LoadedImageBootsTheFirmwareWhichSignalsTheHostsEvent)
{
    uint32_t dsp = 0;
    ASSERT_EQ(dspmanDSPOpen(0, &dsp), 0u);
    // Stopped before shared memories are created and the image is loaded.
    ASSERT_EQ(dspmanDSPStop(dsp), 0u);

    void* shared = nullptr;
    uint32_t memory = 0;
    ASSERT_EQ(dspmanSharedMemoryCreate(dsp, "SharedMem", 4096, &shared, &memory), 0u);
    // The block is filled through the user address and read back at its DSP address through
    // machine memory, which shows that both names refer to the same bytes.
    std::memset(shared, 0x5A, 4096);
    uint32_t dsp_address = 0;
    ASSERT_EQ(dspmanSharedMemoryAddress(memory, &dsp_address), 0u);
    // The block the host writes is the block the DSP reads.
    uint8_t seen = 0;
    ASSERT_TRUE(machine_->memory().read_block(dsp_address, &seen, 1));
    EXPECT_EQ(seen, 0x5A);

    void* enc = nullptr;
    uint32_t enc_memory = 0;
    // A second, 64 KiB memory must get an address distinct from the first.
    ASSERT_EQ(dspmanSharedMemoryCreate(dsp, "EncSM", 0x10000, &enc, &enc_memory), 0u);
    EXPECT_NE(enc, shared);

    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    uint32_t event_handle = 0;
    ASSERT_EQ(dspmanEventCreate(dsp, "D0E0", event, 2, &event_handle), 0u);

    DSPSetClockFreq(kClock);
    ASSERT_EQ(DSPLoadFile(dsp, 0xFFFFFFFF, QMB_TOKA_DSP_PATH), 0u) << win32::debug_output::joined();
    ASSERT_EQ(dspmanDSPStart(dsp), 0u);
    uint32_t state = 0;
    EXPECT_EQ(dspmanDSPState(dsp, &state), 0u);
    EXPECT_EQ(state, 2u);
    EXPECT_EQ(dspmanIsRestartReq(dsp), 0u);

    vboard::firmware::DspFirmware& fw = *firmware_[0];
    ASSERT_TRUE(fw.wait_booted(std::chrono::seconds(10))) << fw.boot_error();
    DSPInternalInfoRecord internal{};
    ASSERT_EQ(dspmanDSPInternalInfo(dsp, &internal), 0u);
    const vboard::firmware::BootParameters p = fw.parameters();
    // The firmware's dsp_man_shared parameter must equal the shared-data address the driver
    // reports, which shows the load wrote it.
    EXPECT_EQ(p.dsp_man_shared, internal.SharedDataAddress);
    EXPECT_EQ(p.clock_freq, kClock);
    EXPECT_EQ(p.node_number, 0u);
    // Two nodes because the machine has two boards, with board 0 as node 0.
    EXPECT_EQ(p.number_of_nodes, 2u);
    EXPECT_EQ(p.host_type, 5u);
    EXPECT_TRUE(fw.find_block("SharedMem").has_value());

    // The event must not be set before the firmware signals it.
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    ASSERT_EQ(fw.signal_host_event("D0E0", 3), vboard::firmware::SignalResult::ok);
    EXPECT_EQ(WaitForSingleObject(event, 10000), WAIT_OBJECT_0);

    // Stops the DSP, destroys the event and both memories, and only then closes the DSP.
    EXPECT_EQ(dspmanDSPStop(dsp), 0u);
    EXPECT_EQ(dspmanEventDestroy(event_handle), 0u);
    EXPECT_EQ(dspmanSharedMemoryDestroy(enc_memory), 0u);
    EXPECT_EQ(dspmanSharedMemoryDestroy(memory), 0u);
    EXPECT_EQ(dspmanDSPClose(dsp), 0u);
    CloseHandle(event);
}

// The display path: a locked DirectDraw surface translates to the physical address of its first
// pixel, where the board then writes; an ordinary buffer of the process gets a number of its own.
TEST_F(WithDriver, ALockedSurfaceTranslatesToItsOwnPhysicalAddress)
{
    void* object = nullptr;
    ASSERT_EQ(DirectDrawCreateEx(nullptr, &object, IID_IDirectDraw7, nullptr), DD_OK);
    auto* dd = static_cast<IDirectDraw7*>(object);
    ASSERT_EQ(dd->SetCooperativeLevel(GetDesktopWindow(), DDSCL_NORMAL), DD_OK);
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DDSD_CAPS;
    desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
    IDirectDrawSurface7* surface = nullptr;
    ASSERT_EQ(dd->CreateSurface(&desc, &surface, nullptr), DD_OK);
    {
        // The surface's memory is mapped into the client, as a display driver maps video memory.
        DDSURFACEDESC2 whole{};
        whole.dwSize = sizeof whole;
        ASSERT_EQ(surface->Lock(nullptr, &whole, DDLOCK_WAIT, nullptr), DD_OK);
        // The lock spans lPitch × dwHeight bytes, and registering that range lets the driver
        // translate and lock its pages.
        client_.map_user(reinterpret_cast<uintptr_t>(whole.lpSurface), size_t(whole.lPitch) * whole.dwHeight);
        ASSERT_EQ(surface->Unlock(nullptr), DD_OK);
    }
    // Comparing this count after the loop shows that translating the locked surface left no pages
    // locked.
    const uint64_t locked_before = kernel::mapping_live().locked_pages;

    // Whole surface, then a rectangle whose first pixel lies inside a page.
    RECT part{3, 5, 50, 60};
    // With nullptr the whole surface is translated at its full length. With part, the lock returns
    // a pointer 5 rows and 3 pixels in, and only its first 4 bytes are translated.
    for (RECT* rect : {static_cast<RECT*>(nullptr), &part}) {
        DDSURFACEDESC2 locked{};
        locked.dwSize = sizeof locked;
        ASSERT_EQ(surface->Lock(rect, &locked, DDLOCK_WAIT | DDLOCK_NOSYSLOCK, nullptr), DD_OK);
        const uint32_t length = uint32_t(locked.lPitch) * locked.dwHeight;
        uint32_t physical = 0;
        ASSERT_EQ(dspmanXlateAddress(locked.lpSurface, rect ? 4 : length, &physical), 0u);
        const auto expected = machine_->memory().physical_address(locked.lpSurface);
        ASSERT_TRUE(expected.has_value());
        EXPECT_EQ(physical, *expected);
        // Bytes written at the translated physical address appear at the locked pointer, so the
        // translation names the surface's own memory.
        ASSERT_TRUE(machine_->memory().write_block(physical, "\x11\x22\x33\x44", 4));
        EXPECT_EQ(std::memcmp(locked.lpSurface, "\x11\x22\x33\x44", 4), 0);
        EXPECT_EQ(surface->Unlock(nullptr), DD_OK);
    }
    EXPECT_EQ(kernel::mapping_live().locked_pages, locked_before);

    static uint8_t buffer[256];
    client_.map_user(reinterpret_cast<uintptr_t>(buffer), sizeof buffer);
    uint32_t physical = 0;
    ASSERT_EQ(dspmanXlateAddress(buffer, sizeof buffer, &physical), 0u);
    EXPECT_NE(physical, 0u);
    // The buffer is not RAM of the virtual machine, so the machine has no pointer for the number
    // it was given.
    EXPECT_EQ(machine_->memory().ram_pointer(physical, 1), nullptr);

    surface->Release();
    dd->Release();
}

TEST_F(WithDriver, AMissingBoardNumberLeavesAGapNotTheEndOfTheTable)
{
    // The library is detached before board 0 is removed and reattached afterwards, so it rebuilds
    // its table without that board.
    dspmanDetach();
    ASSERT_EQ(host_->pnp().remove(0), kernel::STATUS_SUCCESS);
    ASSERT_EQ(dspmanAttach(), TRUE) << win32::debug_output::joined();
    const DSPMappingRow* table = dspmanDSPMappingTable();
    EXPECT_EQ(table[0].sdram.user, 0u);
    EXPECT_EQ(table[1].sdram.physical, machine_->boards()[1]->sdram_phys());
    EXPECT_NE(table[1].memory_block.user, 0u);
    uint32_t dsp = 0;
    ASSERT_EQ(dspmanDSPOpen(1, &dsp), 0u);
    void* address = nullptr;
    uint32_t memory = 0;
    ASSERT_EQ(dspmanSharedMemoryCreate(dsp, "DecSM", 256, &address, &memory), 0u);
    // Only a lower bound is checked: the memory must lie at or above the start of board 1's memory
    // block.
    EXPECT_GE(static_cast<uint8_t*>(address),
              reinterpret_cast<uint8_t*>(uintptr_t{table[1].memory_block.user}));
    EXPECT_EQ(dspmanSharedMemoryDestroy(memory), 0u);
    EXPECT_EQ(dspmanDSPClose(dsp), 0u);
}

// With board 0 gone the driver counts one DSP, but the one left keeps its number 1: its image is
// placed for node 1 of two nodes and boots.
TEST_F(WithDriver, AnImageLoadsOnTheBoardLeftAfterALowerNumberedBoardIsRemoved)
{
    dspmanDetach();
    ASSERT_EQ(host_->pnp().remove(0), kernel::STATUS_SUCCESS);
    ASSERT_EQ(dspmanAttach(), TRUE) << win32::debug_output::joined();
    // The count drops to 1, but the DSP is still opened by its number 1, not by position.
    ASSERT_EQ(dspmanDSPCount(), 1u);
    uint32_t dsp = 0;
    ASSERT_EQ(dspmanDSPOpen(1, &dsp), 0u);
    ASSERT_EQ(dspmanDSPStop(dsp), 0u);
    DSPSetClockFreq(kClock);
    ASSERT_EQ(DSPLoadFile(dsp, 0xFFFFFFFF, QMB_TOKA_DSP_PATH), 0u) << win32::debug_output::joined();
    ASSERT_EQ(dspmanDSPStart(dsp), 0u);
    // Board 1's firmware is the one that must boot.
    vboard::firmware::DspFirmware& fw = *firmware_[1];
    ASSERT_TRUE(fw.wait_booted(std::chrono::seconds(10))) << fw.boot_error();
    EXPECT_EQ(fw.parameters().node_number, 1u);
    EXPECT_EQ(fw.parameters().number_of_nodes, 2u);
    EXPECT_EQ(dspmanDSPStop(dsp), 0u);
    EXPECT_EQ(dspmanDSPClose(dsp), 0u);
}

// A sleep and wake is reported to every process that had the board, even after another
// process opened the DSP again.
TEST_F(WithDriver, SleepAndWakeIsReportedToThisProcessAfterAnotherOpens)
{
    uint32_t dsp = 0;
    ASSERT_EQ(dspmanDSPOpen(0, &dsp), 0u);
    EXPECT_EQ(dspmanIsRestartReq(dsp), 0u);
    // Sleep and wake happen while this process holds DSP 0 open.
    ASSERT_EQ(host_->pnp().set_system_power(kernel::PowerSystemSleeping3), kernel::STATUS_SUCCESS);
    ASSERT_EQ(host_->pnp().set_system_power(kernel::PowerSystemWorking), kernel::STATUS_SUCCESS);

    kernel::Process other("other");
    {
        kernel::ProcessScope as_other(other);
        HANDLE h = CreateFileA("\\\\.\\TalvoDAQ", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                               nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        // Word 0 of the open record returns the status, and word 2 is the handle that the query
        // below passes back in word 1.
        uint32_t open[3] = {0, 0, 0};
        DWORD returned = 0;
        ASSERT_TRUE(DeviceIoControl(h, ioctl::constIOCTLdspmanDSPOpen, open, sizeof open, open, sizeof open,
                                    &returned, nullptr));
        EXPECT_EQ(open[0], 0u);
        uint32_t query[7] = {0, open[2], 1, 0, 0, 0, 0};
        ASSERT_TRUE(DeviceIoControl(h, ioctl::constIOCTLdspmanGetParameter, query, sizeof query, query,
                                    sizeof query, &returned, nullptr));
        EXPECT_EQ(query[5], 0u); // its own open came after the wake
        CloseHandle(h);
    }
    // The other process's open after the wake must not clear this process's restart flag.
    EXPECT_NE(dspmanIsRestartReq(dsp), 0u);
    EXPECT_EQ(dspmanDSPClose(dsp), 0u);
    // A new open of this process's own clears it.
    ASSERT_EQ(dspmanDSPOpen(0, &dsp), 0u);
    EXPECT_EQ(dspmanIsRestartReq(dsp), 0u);
    EXPECT_EQ(dspmanDSPClose(dsp), 0u);
}

// The driver's table of record sizes and this library's agree: each record of exactly its size
// is served with that byte count, and one word less is refused.
TEST_F(WithDriver, EveryFixedSizeRecordIsServedAtItsSizeAndRefusedShorter)
{
    HANDLE h =
        CreateFileA("\\\\.\\TalvoDAQ", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    for (const ioctl::RequestCode& code : ioctl::kRequestCodes) {
        // Records with size 0 have no fixed length and are skipped. The 32-word arrays hold
        // records of up to 128 bytes.
        if (code.size == 0)
            continue;
        SCOPED_TRACE(code.name);
        uint32_t record[32] = {};
        record[1] = 0x12345; // no DSP, no object: refused by status, not by size
        DWORD returned = 0;
        EXPECT_TRUE(DeviceIoControl(h, code.code, record, code.size, record, code.size, &returned, nullptr));
        // The full size comes back even though the request is refused, because the refusal travels
        // as a status inside the record.
        EXPECT_EQ(returned, code.size);
        uint32_t shorter[32] = {};
        shorter[1] = 0x12345;
        // One word short, the request fails as a call and not through a status inside the record.
        EXPECT_FALSE(DeviceIoControl(h, code.code, shorter, code.size - 4, shorter, code.size - 4, &returned,
                                     nullptr));
    }
    CloseHandle(h);
}

TEST_F(WithDriver, RequestsOnHandlesTheDriverDidNotGiveAreRefused)
{
    // Handles the driver never issued return 1.
    EXPECT_EQ(dspmanDSPStart(0x12345), 1u);
    EXPECT_EQ(dspmanSharedMemoryDestroy(0x777), 1u);
    uint32_t dsp = 0xDEAD;
    // dsp starts out nonzero to show that a refused open writes 0 to it. DSP number 5 does not
    // exist and returns 7.
    EXPECT_EQ(dspmanDSPOpen(5, &dsp), 7u);
    EXPECT_EQ(dsp, 0u);
    void* address = nullptr;
    uint32_t memory = 0;
    EXPECT_EQ(dspmanSharedMemoryCreate(0x12345, "x", 16, &address, &memory), 1u);
}

} // namespace
} // namespace dspman::testing
