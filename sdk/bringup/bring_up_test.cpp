// The bring-up and teardown against the virtual board: the driver, the DSP firmware and the board
// firmware run in this process on a machine the test builds; the firmware images are written here
// in the layouts the board's checkers accept and registered as the library's resources.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "driver/daq/handle_table.h"
#include "driver/host/driver_host.h"
#include "platform/kernel/kernel.h"
#include "platform/win32/windows.h"
#include "sdk/bringup/bring_up.h"
#include "sdk/bringup/encoder_chips.h"
#include "sdk/bringup/pci_access.h"
#include "sdk/core/board_lifecycle.h"
#include "sdk/dspman/dspman.h"
#include "vboard/boardfw/at204x.h"
#include "vboard/boardfw/board_firmware.h"
#include "vboard/boardfw/mpeg_image.h"
#include "vboard/dsp/dsp_registers.h"
#include "vboard/firmware/dsp_firmware.h"
#include "vboard/machine.h"

namespace qmb::bringup {
namespace {

std::vector<uint8_t> fpga_image(const char* name, uint8_t version)
{
    std::vector<uint8_t> body(64);
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<uint8_t>(i * 7 + 1);
    std::vector<uint8_t> image(32, 0);
    std::memcpy(image.data(), "TKFP", 4);
    std::memcpy(image.data() + 4, name, std::strlen(name));
    image[22] = version;
    const uint32_t length = static_cast<uint32_t>(body.size());
    uint32_t sum = 0;
    for (uint8_t b : body)
        sum += b;
    std::memcpy(image.data() + 24, &length, 4);
    std::memcpy(image.data() + 28, &sum, 4);
    image.insert(image.end(), body.begin(), body.end());
    return image;
}

std::vector<uint8_t> mpeg_image()
{
    std::vector<uint16_t> words = {0x4B54, 0x504D, 0, 0, 0, 0};
    for (uint16_t i = 0; i < 58; ++i)
        words.push_back(static_cast<uint16_t>(0x1234 + i * 3));
    const uint32_t bytes = static_cast<uint32_t>(words.size() * 2);
    words[2] = static_cast<uint16_t>(bytes);
    words[3] = static_cast<uint16_t>(bytes >> 16);
    std::vector<uint8_t> file(bytes);
    std::memcpy(file.data(), words.data(), bytes);
    // The chip receives each pair second word first, so file word 4 arrives fifth.
    const std::vector<uint16_t> received = vboard::boardfw::received_order(file);
    words[4] = vboard::boardfw::mpeg_checksum(received, 5);
    std::memcpy(file.data(), words.data(), bytes);
    return file;
}

void register_images()
{
    const win32::ResourceId rcdata(10u);
    for (const char* name : {"TOKA-FPGA", "TOKAS3-FPGA", "TOKAS3W-FPGA", "TOKAS9-FPGA"}) {
        const auto image = fpga_image(name, 0x21);
        win32::register_resource("QMBAPI", rcdata, name, image.data(), image.size());
    }
    const auto mpeg = mpeg_image();
    win32::register_resource("QMBAPI", rcdata, "TOKA-MPEG", mpeg.data(), mpeg.size());
}

// Everything a bring-up may hold, counted process-wide.
struct Live
{
    size_t hlk_handles, hlk_buffers, hlk_mappings, plx_devices, plx_buffers, win32_handles, threads,
        driver_objects, pci_uses;
    bool operator==(const Live&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Live& l)
{
    return out << "hlk " << l.hlk_handles << "/" << l.hlk_buffers << "/" << l.hlk_mappings << " plx "
               << l.plx_devices << "/" << l.plx_buffers << " win32 handles " << l.win32_handles << " threads "
               << l.threads << " driver objects " << l.driver_objects << " pci uses " << l.pci_uses;
}
Live live()
{
    return {hlkpci::open_handles(),        hlkpci::live_dma_buffers(), hlkpci::live_mappings(),
            plx::open_devices(),           plx::live_buffers(),        win32::open_handle_count(),
            win32::running_thread_count(), daq::handle_table().live(), static_cast<size_t>(pci_use_count())};
}

int location_word(const vboard::Board& b)
{
    const vboard::PciAddress a = b.address();
    return static_cast<int>(0x8000u | a.bus << 8 | a.device << 3 | a.function);
}

class BringUp : public ::testing::Test
{
protected:
    void start(const std::string& machine_text)
    {
        win32::debug_output::clear();
        register_images();
        machine_ = std::make_unique<vboard::Machine>(vboard::MachineDescription::parse(machine_text));
        guard_.emplace(*machine_);
        regs_ = vboard::dsp::install(*machine_);
        lower_ = vboard::firmware::install(*machine_, regs_);
        boardfw_ = vboard::boardfw::install(*machine_);
        kernel::NTSTATUS status = 0;
        host_ = daq::DriverHost::start(daq::DriverHost::Options{}, &status);
        ASSERT_NE(host_, nullptr) << std::hex << status;
        scope_.emplace(client_);
        before_ = live();
        ASSERT_EQ(dspmanAttach(), TRUE) << win32::debug_output::joined();
        core::LoadConfig config;
        config.dsp_file = QMB_TOKA_DSP_PATH;
        log_.set_flags(-1);
        bring_up_ = std::make_unique<BoardBringUp>(table_, log_, config);
        lifecycle_ = std::make_unique<core::BoardLifecycle>(table_, log_, *bring_up_);
    }
    void TearDown() override
    {
        lifecycle_.reset();
        bring_up_.reset();
        dspmanDetach();
        scope_.reset();
        host_.reset();
        boardfw_.clear();
        lower_.clear();
        guard_.reset();
    }
    int init(unsigned board) { return lifecycle_->init(location_word(*machine_->boards()[board]), 0); }
    int cleanup() { return lifecycle_->cleanup(0, 0); } // a board named by location is slot 0
    std::string log_text() const { return win32::debug_output::joined(); }
    Live counts_now() const
    {
        Live l = live();
        return l;
    }
    Live attached_counts() const { return attached_; }

    std::unique_ptr<vboard::Machine> machine_;
    std::optional<vboard::Machine::Install> guard_;
    std::vector<std::shared_ptr<vboard::dsp::DspRegisters>> regs_;
    std::vector<std::shared_ptr<vboard::firmware::DspFirmware>> lower_;
    std::vector<std::shared_ptr<vboard::boardfw::BoardFirmware>> boardfw_;
    std::unique_ptr<daq::DriverHost> host_;
    kernel::Process client_{"client"};
    std::optional<kernel::ProcessScope> scope_;
    Live before_{}, attached_{};
    core::DeviceTable table_;
    core::DebugLog log_{-1};
    std::unique_ptr<BoardBringUp> bring_up_;
    std::unique_ptr<core::BoardLifecycle> lifecycle_;
};

TEST_F(BringUp, DefaultBoardComesUpAndCleanupReleasesEverything)
{
    start("board TOKAQ7\n");
    const Live attached = live();
    ASSERT_EQ(init(0), 0) << log_text();
    const SlotState& s = bring_up_->state(0);
    EXPECT_NE(s.dsp, 0u);
    EXPECT_TRUE(s.plx_open);
    EXPECT_EQ(s.enc.source, BufferSource::plx); // 4 MB does not fit the driver's 1 MB block
    EXPECT_NE(table_.slot(0).info.serialNumber[0], 0);
    const auto& chip = boardfw_[0]->local_bus()->chip(0);
    EXPECT_EQ(chip.state(), vboard::boardfw::ChipState::running);
    EXPECT_NE(log_text().find("FPGA version 0x21"), std::string::npos) << log_text();
    ASSERT_EQ(cleanup(), 0);
    EXPECT_EQ(live(), attached) << log_text();
}

} // namespace
} // namespace qmb::bringup
