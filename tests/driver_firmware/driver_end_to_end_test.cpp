// The firmware against the real driver and host library, run by the kernel layer on a virtual
// machine: the stand-in image loaded and started, then events, message echo, scatter-gather and
// the debug-print record across the real shared tables and interrupt.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <numeric>

#include <sys/mman.h>

#include "driver/host/driver_host.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/memory.h"
#include "platform/win32/windows.h"
#include "sdk/dspman/dspman.h"
#include "vboard/dsp/dsp_registers.h"
#include "vboard/firmware/dsp_firmware.h"
#include "vboard/machine.h"

namespace vboard::firmware {
namespace {

// Builds a virtual machine from machine_text, installs the DSP registers and firmware, starts the
// driver host, and attaches the library as the client process. It then opens DSP 0 and stops it.
// Each test creates its driver objects first and only then calls load_and_start, so they are in
// place before the firmware boots.
class FirmwareWithDriver : public ::testing::Test
{
protected:
    // This is virtual so ScatterGather can supply its board description. SetUp calls it after
    // construction, so the override is the one that runs.
    virtual std::string machine_text() const { return "board TOKAQ7\n"; }

    void SetUp() override
    {
        machine_ = std::make_unique<Machine>(MachineDescription::parse(machine_text()));
        guard_.emplace(*machine_);
        regs_ = dsp::install(*machine_);
        firmware_ = install(*machine_, regs_);
        fw_ = firmware_[0];
        // Lets the firmware resolve pages of host memory that the kernel layer has locked, which
        // scatter-gather transfers need.
        fw_->set_page_resolver(kernel::locked_page_host);
        kernel::NTSTATUS status = 0;
        host_ = daq::DriverHost::start(daq::DriverHost::Options{}, &status);
        // A fatal assertion here ends SetUp and googletest skips the test body, but TearDown still
        // runs, so TearDown checks dsp_ and event_ before releasing them.
        ASSERT_NE(host_, nullptr) << std::hex << status;
        // Makes client_ the current process for the library and driver calls that follow.
        scope_.emplace(client_);
        event_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        ASSERT_EQ(dspmanAttach(), TRUE);
        ASSERT_EQ(dspmanDSPOpen(0, &dsp_), 0u);
        // The DSP is left stopped so that load_and_start can load the image into it.
        ASSERT_EQ(dspmanDSPStop(dsp_), 0u);
    }
    void TearDown() override
    {
        // dsp_ stays 0 when dspmanDSPOpen failed in SetUp, and then there is nothing to stop or
        // close.
        if (dsp_) {
            dspmanDSPStop(dsp_);
            dspmanDSPClose(dsp_);
        }
        dspmanDetach();
        if (event_)
            CloseHandle(event_);
        // Teardown runs in reverse order of construction: the client scope goes first, then the
        // driver host, then the firmware, and finally the machine install guard.
        scope_.reset();
        host_.reset();
        fw_.reset();
        firmware_.clear();
        guard_.reset();
    }

    void load_and_start()
    {
        // Set before loading, and this clock value is passed on to the firmware in its boot
        // parameters.
        DSPSetClockFreq(177777777);
        ASSERT_EQ(DSPLoadFile(dsp_, 0xFFFFFFFF, QMB_TOKA_DSP_FILE), 0u);
        ASSERT_EQ(dspmanDSPStart(dsp_), 0u);
        ASSERT_TRUE(fw_->wait_booted(std::chrono::seconds(20))) << fw_->boot_error();
    }
    // DSP-to-host pair of event n: {signal, acknowledge}.
    std::pair<uint32_t, uint32_t> event_counts(uint32_t n)
    {
        const SharedTables t = *fw_->tables();
        // The pairs of event n sit after a first block of event_count eight-byte entries. With
        // event_count 4 and n 1, the signal word is at event_block + 40 and the acknowledge word
        // at +44.
        const uint32_t at = t.event_block + 8 * t.event_count + 8 * n;
        return {fw_->bus().load(at).value_or(~0u), fw_->bus().load(at + 4).value_or(~0u)};
    }
    // Waits up to 20 seconds for `done` to hold; whether it did.
    template <class Done> static bool eventually(Done done)
    {
        // done is tested before the deadline, so a condition that already holds returns true even
        // when the check comes late.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            if (done())
                return true;
            if (std::chrono::steady_clock::now() > until)
                return false;
            // Yielding instead of sleeping lets the firmware and driver threads run, while still
            // re-checking quickly.
            std::this_thread::yield();
        }
    }
    // Waits until the driver has acknowledged everything the DSP signalled on event n.
    bool acknowledged(uint32_t n)
    {
        return eventually([&] {
            const auto [signal, ack] = event_counts(n);
            return signal == ack;
        });
    }

    std::unique_ptr<Machine> machine_;
    std::optional<Machine::Install> guard_;
    std::vector<std::shared_ptr<dsp::DspRegisters>> regs_;
    std::vector<std::shared_ptr<DspFirmware>> firmware_;
    std::shared_ptr<DspFirmware> fw_;
    std::unique_ptr<daq::DriverHost> host_;
    kernel::Process client_{"client"};
    std::optional<kernel::ProcessScope> scope_;
    // 0 means no DSP is open.
    uint32_t dsp_ = 0;
    // The host event the tests hand to the driver's objects; owned here so a failed assertion
    // does not leak it.
    HANDLE event_ = nullptr;
};

TEST_F(FirmwareWithDriver, AnEventSignalledKTimesSetsTheHostEventOnceWithEqualCounts)
{
    uint32_t handle = 0;
    // The event is created before load_and_start and is then found by name in the booted
    // firmware's table.
    ASSERT_EQ(dspmanEventCreate(dsp_, "D0E0", event_, 2, &handle), 0u);
    load_and_start();
    const auto entry = fw_->find_name(layout::NameType::event, "D0E0");
    ASSERT_TRUE(entry);

    // The DPC may run once the interrupt is in: hold the flag so all five land first.
    fw_->hold_handshake_flag(true);
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(fw_->signal_host_event("D0E0"), SignalResult::ok);
    EXPECT_EQ(WaitForSingleObject(event_, 0), WAIT_TIMEOUT);
    fw_->hold_handshake_flag(false);
    // Once the flag is released, one DPC pass sets the auto-reset event. This wait consumes it, so
    // the zero-timeout wait afterwards sees a second setting if one happened.
    ASSERT_EQ(WaitForSingleObject(event_, 20000), WAIT_OBJECT_0);
    ASSERT_TRUE(acknowledged(entry->instance));
    EXPECT_EQ(event_counts(entry->instance), std::make_pair(5u, 5u));
    EXPECT_EQ(WaitForSingleObject(event_, 0), WAIT_TIMEOUT) << "set once for five signals";

    // And the other way: the host's signals reach the DSP.
    ASSERT_EQ(dspmanEventSignal(handle), 0u);
    ASSERT_EQ(dspmanEventSignal(handle), 0u);
    // The result of eventually is not checked here, because the exact count of 2 below fails both
    // on a timeout and on an extra signal.
    eventually([&] { return fw_->host_event_signals(entry->instance) >= 2; });
    EXPECT_EQ(fw_->host_event_signals(entry->instance), 2u);

    EXPECT_EQ(dspmanEventDestroy(handle), 0u);
}

TEST_F(FirmwareWithDriver, MessagesComeBackFromTheEchoInOrder)
{
    uint32_t message = 0;
    ASSERT_EQ(dspmanMessageCreate(dsp_, "echo", event_, 2, &message), 0u);
    load_and_start();

    // More than a mailbox queue holds: a full queue to the DSP (210) is retried after replies.
    constexpr uint32_t count = 300;
    // Each round sends until the queue to the DSP is full or all 300 have gone, waits for the
    // auto-reset event, and drains every reply, repeating until all 300 replies have arrived.
    uint32_t sent = 0, received = 0;
    while (received < count) {
        while (sent < count) {
            const uint32_t packet[6] = {sent * 10, 1, 2, 3, 4, sent};
            const uint32_t status = dspmanMessageSend(message, packet);
            if (status == 210)
                break;
            ASSERT_EQ(status, 0u);
            ++sent;
        }
        ASSERT_EQ(WaitForSingleObject(event_, 20000), WAIT_OBJECT_0) << received << " of " << count;
        uint32_t packet[6];
        while (dspmanMessageReceive(message, packet) == 0) {
            // The echo adds 1 to word 0 and leaves word 5 alone, so packet 7, sent as {70, …, 7},
            // must come back as {71, …, 7}, in order.
            ASSERT_EQ(packet[0], received * 10 + 1);
            ASSERT_EQ(packet[5], received);
            ++received;
        }
    }
    EXPECT_EQ(fw_->stats().packets_dropped, 0u);
    EXPECT_EQ(dspmanMessageDestroy(message), 0u);
}

TEST_F(FirmwareWithDriver, AHostThatDoesNotReceiveKeeps2047RepliesAndDropsThe2048th)
{
    uint32_t message = 0;
    ASSERT_EQ(dspmanMessageCreate(dsp_, "idle", event_, 2, &message), 0u);
    load_and_start();
    constexpr uint32_t count = 2048;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // A packet counts as sent only on status 0. The full-queue status 210 means retry, and any
    // other status fails the test. The overall deadline is 60 seconds.
    for (uint32_t sent = 0; sent < count;) {
        const uint32_t packet[6] = {sent, 0, 0, 0, 0, 0};
        const uint32_t status = dspmanMessageSend(message, packet);
        if (status == 0)
            ++sent;
        else
            ASSERT_EQ(status, 210u);
        ASSERT_LT(std::chrono::steady_clock::now(), until) << sent;
        std::this_thread::yield();
    }
    // Every packet echoed and taken by the driver from the queue to the host.
    const SharedTables t = *fw_->tables();
    // The loop waits until all 2048 packets are echoed and the two words at from_dsp and from_dsp
    // + 4 agree. The differing fallbacks, 0 and 1, keep a failed load from passing as agreement.
    const uint32_t from_dsp = t.channel_block + 12 + t.mailbox_count * 32;
    while (fw_->stats().packets_echoed < count ||
           fw_->bus().load(from_dsp).value_or(0) != fw_->bus().load(from_dsp + 4).value_or(1)) {
        ASSERT_LT(std::chrono::steady_clock::now(), until);
        std::this_thread::yield();
    }
    uint32_t packet[6];
    // Reply i carries i + 1 because the echo adds one, so the 2047 kept replies end with 2047,
    // from packet 2046. The 2048th receive must then return 97 instead of 0.
    for (uint32_t i = 0; i < count - 1; ++i) {
        ASSERT_EQ(dspmanMessageReceive(message, packet), 0u) << i;
        ASSERT_EQ(packet[0], i + 1);
    }
    EXPECT_EQ(dspmanMessageReceive(message, packet), 97u);
    EXPECT_EQ(dspmanMessageDestroy(message), 0u);
}

TEST_F(FirmwareWithDriver, HandshakeUnderContentionLosesNoSignal)
{
    uint32_t handle = 0;
    ASSERT_EQ(dspmanEventCreate(dsp_, "D0E0", event_, 2, &handle), 0u);
    load_and_start();
    const auto entry = fw_->find_name(layout::NameType::event, "D0E0");
    ASSERT_TRUE(entry);

    fw_->set_handshake_contention(true, 20);
    // Every one of the 200 signals must be acknowledged with no handshake failure while contention
    // is on.
    constexpr uint32_t signals = 200;
    for (uint32_t i = 0; i < signals; ++i)
        ASSERT_EQ(fw_->signal_host_event("D0E0"), SignalResult::ok) << i;
    fw_->set_handshake_contention(false);
    ASSERT_EQ(WaitForSingleObject(event_, 20000), WAIT_OBJECT_0);
    ASSERT_TRUE(acknowledged(entry->instance));
    EXPECT_EQ(event_counts(entry->instance), std::make_pair(signals, signals));
    EXPECT_EQ(fw_->stats().handshake_failures, 0u);
    EXPECT_EQ(regs_[0]->stored(0x103038) & 0x11, 0u);

    EXPECT_EQ(dspmanEventDestroy(handle), 0u);
}

// On a board whose DSP sits on the PCI bus, and on one behind a DEC 21554, where the DSP reaches
// host memory only through the bridge's window.
class ScatterGather : public FirmwareWithDriver, public ::testing::WithParamInterface<const char*>
{
protected:
    // The board description comes from the test parameter, and SetUp builds the machine from it.
    std::string machine_text() const override { return GetParam(); }
};

TEST_P(ScatterGather, TheDspReachesTheProcessBuffer)
{
    // A process buffer at an address the request's 32-bit word holds.
    constexpr size_t length = 4 * 4096;
    // Four pages are mapped. The buffer starts at offset 50 and runs for 12288 bytes, ending at
    // 12338, so it touches all four pages. Anonymous memory starts zero-filled, which is what lets
    // the bytes on either side be checked as 0 afterwards.
    void* mapped =
        mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    // The range is registered with the client process so the driver can find and lock its pages.
    client_.map_user(reinterpret_cast<uintptr_t>(mapped), length);
    uint8_t* buffer = static_cast<uint8_t*>(mapped);
    uint32_t sg = 0;
    ASSERT_EQ(dspmanSGBufferCreate(dsp_, "frames", buffer + 50, 3 * 4096, 0, &sg), 0u);
    load_and_start();
    std::vector<uint8_t> pattern(3 * 4096);
    // The pattern runs 3, 4, …, 255, 0, … as uint8_t wraps, so a misplaced page shows as a
    // mismatch.
    std::iota(pattern.begin(), pattern.end(), uint8_t(3));
    ASSERT_EQ(fw_->sg_write("frames", 0, pattern.data(), pattern.size()), TransferResult::ok);
    EXPECT_EQ(std::memcmp(buffer + 50, pattern.data(), pattern.size()), 0);
    EXPECT_EQ(buffer[49], 0);
    EXPECT_EQ(buffer[50 + 3 * 4096], 0);
    std::vector<uint8_t> back(100);
    // Offset 4000 of the buffer is byte 4050 of the mapping, so this 100-byte read spans the 4096
    // page boundary.
    ASSERT_EQ(fw_->sg_read("frames", 4000, back.data(), back.size()), TransferResult::ok);
    EXPECT_EQ(std::memcmp(back.data(), pattern.data() + 4000, back.size()), 0);
    EXPECT_EQ(dspmanSGBufferDestroy(sg), 0u);
    // The range is unregistered from the client before the memory is unmapped.
    client_.unmap_user(reinterpret_cast<uintptr_t>(mapped));
    munmap(mapped, length);
}

INSTANTIATE_TEST_SUITE_P(Boards, ScatterGather,
                         ::testing::Values("board TOKAQ7\n", "board TOKAQ7 variant=dec21554\n"),
                         [](const auto& info) {
                             // The instance names follow the order of Values: index 0 is the
                             // direct board and index 1 the bridged one.
                             return std::string(info.index == 0 ? "Direct" : "BehindTheBridge");
                         });

TEST_F(FirmwareWithDriver, TheDriversLocatorFindsTheDebugPrint)
{
    load_and_start();
    fw_->print("hello from the DSP\n");
    void *older = nullptr, *newer = nullptr;
    uint32_t older_length = 0, newer_length = 0;
    // After a single print, the text appears only in the newer part of the log and the older part
    // stays empty.
    ASSERT_EQ(dspmanTargetLogFind(dsp_, &older, &older_length, &newer, &newer_length), 0u);
    ASSERT_NE(newer, nullptr);
    const std::string text(static_cast<const char*>(newer), newer_length);
    EXPECT_NE(text.find("hello from the DSP"), std::string::npos) << text;
    EXPECT_EQ(older_length, 0u);
}

} // namespace
} // namespace vboard::firmware
