// The bring-up and teardown against the virtual board: the driver, the DSP firmware and the board
// firmware run in this process on a machine the test builds; the firmware images are written here
// in the layouts the board's checkers accept and registered as the library's resources.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "driver/daq/handle_table.h"
#include "driver/host/driver_host.h"
#include "platform/ddraw/ddraw.h"
#include "platform/kernel/kernel.h"
#include "platform/win32/windows.h"
#include "sdk/board/shared_layout.h"
#include "sdk/bringup/bring_up.h"
#include "sdk/bringup/display_devices.h"
#include "sdk/bringup/encoder_board.h"
#include "sdk/bringup/encoder_chips.h"
#include "sdk/bringup/pci_access.h"
#include "sdk/core/board_lifecycle.h"
#include "sdk/dspman/dspman.h"
#include "tests/testing/firmware_resources.h"
#include "tests/testing/in_process_boards.h"
#include "vboard/boardfw/at204x.h"
#include "vboard/boardfw/board_firmware.h"
#include "vboard/boardfw/i2c_chips.h"
#include "vboard/dsp/dsp_registers.h"
#include "vboard/firmware/dsp_firmware.h"
#include "vboard/machine.h"

namespace qmb::bringup {
namespace {

// Everything a bring-up may hold, counted process-wide.
struct Live
{
    size_t hlk_handles, hlk_buffers, hlk_mappings, plx_devices, plx_buffers, win32_handles, threads,
        driver_objects, pci_uses, directdraws, surfaces;
    bool operator==(const Live&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Live& l)
{
    return out << "hlk " << l.hlk_handles << "/" << l.hlk_buffers << "/" << l.hlk_mappings << " plx "
               << l.plx_devices << "/" << l.plx_buffers << " win32 handles " << l.win32_handles << " threads "
               << l.threads << " driver objects " << l.driver_objects << " pci uses " << l.pci_uses
               << " directdraw " << l.directdraws << "/" << l.surfaces;
}
Live live()
{
    return {hlkpci::open_handles(),
            hlkpci::live_dma_buffers(),
            hlkpci::live_mappings(),
            plx::open_devices(),
            plx::live_buffers(),
            win32::open_handle_count(),
            win32::running_thread_count(),
            daq::handle_table().live(),
            static_cast<size_t>(pci_use_count()),
            ddraw::live_objects().directdraws,
            ddraw::live_objects().surfaces};
}

class BringUp : public ::testing::Test, protected test_support::InProcessBoards
{
protected:
    void start(const std::string& machine_text)
    {
        win32::debug_output::clear();
        make_machine(machine_text);
        install_firmware();
        ASSERT_NO_FATAL_FAILURE(start_host());
        map_display_memory();
        before_ = live();
        ASSERT_NO_FATAL_FAILURE(attach());
        log_.set_flags(-1);
        make_lifecycle();
    }
    void TearDown() override { stop(); }
    // The client maps the display's frame buffer as a graphics driver maps it into a process, so
    // the translation of a primary surface finds it mapped. The surface held here keeps the frame
    // buffer where it is for the test.
    void map_display_memory()
    {
        ddraw::DisplayConfig config;
        config.devices.clear();
        const vboard::DisplayDescription& d = machine_->description().display;
        for (unsigned i = 0; i < d.count; ++i)
            config.devices.push_back(
                {d.width, d.height,
                 ddraw::display_format_from_name(d.format).value_or(ddraw::DisplayFormat::rgb32), d.overlay});
        ASSERT_TRUE(ddraw::install_display_config(config));
        for (unsigned i = 0; i < d.count && i < screens_.size(); ++i) {
            GUID guid = ddraw::device_guid(i);
            void* object = nullptr;
            ASSERT_EQ(DirectDrawCreateEx(i == 0 ? nullptr : &guid, &object, IID_IDirectDraw7, nullptr),
                      DD_OK);
            Screen& screen = screens_[i];
            screen.ddraw = static_cast<IDirectDraw7*>(object);
            ASSERT_EQ(screen.ddraw->SetCooperativeLevel(GetDesktopWindow(), DDSCL_NORMAL), DD_OK);
            DDSURFACEDESC2 desc{};
            desc.dwSize = sizeof desc;
            desc.dwFlags = DDSD_CAPS;
            desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
            ASSERT_EQ(screen.ddraw->CreateSurface(&desc, &screen.surface, nullptr), DD_OK);
            if (screen.surface->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr) != DD_OK)
                continue; // a display whose lock fails: nothing to map
            client_.map_user(reinterpret_cast<uintptr_t>(desc.lpSurface),
                             size_t(desc.lPitch) * desc.dwHeight);
            screen.surface->Unlock(nullptr);
        }
    }
    void stop()
    {
        for (Screen& screen : screens_) {
            if (screen.surface != nullptr)
                screen.surface->Release();
            if (screen.ddraw != nullptr)
                screen.ddraw->Release();
            screen = Screen{};
        }
        shut_down({});
    }
    int init(unsigned board) { return lifecycle_->init(location_word(board), 0); }
    int cleanup() { return lifecycle_->cleanup(0, 0); } // a board named by location is slot 0
    std::string log_text() const { return win32::debug_output::joined(); }
    Live counts_now() const
    {
        Live l = live();
        return l;
    }
    Live attached_counts() const { return attached_; }

    Live before_{}, attached_{};
    struct Screen
    {
        IDirectDraw7* ddraw = nullptr;
        IDirectDrawSurface7* surface = nullptr;
    };
    std::array<Screen, kMaxDisplayDevices> screens_{};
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
    // The configuration after the load and the standard's picture size reached the chip in order.
    std::vector<uint16_t> codes;
    for (const auto& command : chip.commands())
        if (!command.words.empty())
            codes.push_back(command.words[0]);
    const std::vector<uint16_t> expected_prefix = {0x8003, 0x8005, 0x8007, 0x800B, 0x800D};
    ASSERT_GE(codes.size(), expected_prefix.size());
    EXPECT_TRUE(std::equal(expected_prefix.begin(), expected_prefix.end(), codes.begin()));
    // The default standard is NTSC, but the cameras send PAL: the first live one decides.
    const auto commands = chip.commands();
    EXPECT_EQ(commands.back().words, (std::vector<uint16_t>{0xC009, 335, 22})); // PAL, mode 2
    EXPECT_EQ(table_.slot(0).board_parms[QMB_BOARD_PARM_VIDEO_STANDARD], QMB_STANDARD_PAL);
    EXPECT_NE(log_text().find("INIT: Changing Video Std: DefVidStd=0,CurStd=1"), std::string::npos);
    EXPECT_NE(log_text().find("FPGA version 0x14"), std::string::npos) << log_text(); // TOKA-FPGA's
    EXPECT_EQ(win32::running_thread_count(), attached.threads + 1);                   // the streamer
    // Every relay released, the monitor outputs' encoders programmed for PAL, the PC's display
    // found with its primary surface described at the address the DSP can write.
    const auto& i2c = boardfw_[0]->i2c();
    EXPECT_EQ(i2c.device_as<vboard::boardfw::RelayChip>(0x44)->state(), 0xFFFF);
    EXPECT_EQ(i2c.device_as<vboard::boardfw::RelayChip>(0x44)->writes(), 1u);
    EXPECT_EQ(i2c.device_as<vboard::boardfw::RegisterChip>(0x88)->get(0x5A), 0x3F);
    EXPECT_EQ(i2c.device_as<vboard::boardfw::RegisterChip>(0x88)->get(0x28), 0x21);
    EXPECT_EQ(table_.slot(0).info.display.count, 1);
    // Audio parameters from the description; every input, the decoder's picture too, unrouted on
    // each of the TOKAQ7's seven display outputs (four encoders, two monitors, the PC's display).
    EXPECT_EQ(table_.slot(0).audio_in_parms[15][0], 8.0);
    EXPECT_EQ(table_.slot(0).audio_in_parms[15][1], 8000.0);
    EXPECT_EQ(table_.slot(0).audio_out_parms[0][1], 8000.0);
    for (const auto& record : s.display.records)
        for (const auto& path : record.value)
            EXPECT_EQ(path, (std::array<uint32_t, 7>{16, 16, 16, 16, 16, 16, 16}));
    DisplayDevices::instance().with_devices([this](auto& devices, int count) {
        EXPECT_EQ(count, 1);
        EXPECT_NE(devices[0].primary_record.address, 0u) << log_text();
        EXPECT_EQ(devices[0].primary_record.format, display::kRgb32);
        EXPECT_EQ(devices[0].primary_record.pitch, 4096u);
        return 0;
    });
    // The client's functions go with the device: a later bring-up of the slot calls none of them.
    stream::Callbacks& callbacks = bring_up_->state(0).callbacks;
    ASSERT_EQ(callbacks.set(
                  QMB_CB_DIN, [](void*, int, int) { return 0; }, nullptr),
              0);
    ASSERT_EQ(callbacks.set_ex(
                  QMB_CBEX_PACKET, [](void*, int, int, void*, int) { return 0; }, nullptr),
              0);
    ASSERT_EQ(cleanup(), 0);
    EXPECT_EQ(live(), attached) << log_text();
    EXPECT_FALSE(callbacks.is_set(QMB_CB_DIN));
    EXPECT_FALSE(callbacks.call_ex(QMB_CBEX_PACKET, 0, nullptr, 0, nullptr));
}

TEST_F(BringUp, EncoderControlReachesTheChipsAndStartsThroughTheDsp)
{
    start("board TOKAQ7\n");
    const Live attached = live();
    ASSERT_EQ(init(0), 0) << log_text();
    SlotState& s = bring_up_->state(0);
    ASSERT_TRUE(s.encoder_parameters && s.record_parameters && s.recorder);
    double channels = 0;
    ASSERT_EQ(s.encoder_parameters->get(0, 0, QMB_ENCODER_PARM_CHANNELS, &channels), 0);
    EXPECT_EQ(channels, s.encoder_channels[0]);
    ASSERT_GE(channels, 2);
    SlotEncoderBoard board(0, table_.slot(0), s, log_);
    stream::EncoderControl control(board, *s.encoder_parameters, log_);
    const auto& chip = boardfw_[0]->local_bus()->chip(0);

    ASSERT_EQ(control.set_parm(0, 1, QMB_ENCODER_PARM_GOP_N, 12), 0);
    const double gop_m = s.encoder_parameters->value(0, 1, QMB_ENCODER_PARM_GOP_M);
    EXPECT_EQ(chip.last(0xA80F, 1), (std::vector<uint16_t>{2, 12, uint16_t(gop_m)}));
    EXPECT_EQ(control.start(0), QMB_ERR_NO_CHANNELS) << "no input sequence yet";
    s.display.channels_in_use[0] = 1;
    ASSERT_EQ(control.start(0), 0) << log_text();
    EXPECT_EQ(boardfw_[0]->running_encoders(), 1u);
    EXPECT_TRUE(chip.last(0xA041).has_value()) << "the time went to the chip first";
    EXPECT_EQ(control.set_parm(0, 1, QMB_ENCODER_PARM_MODE, 0), QMB_ERR_RUN_STATE);
    ASSERT_EQ(control.stop(-1), 0) << log_text();
    EXPECT_EQ(boardfw_[0]->running_encoders(), 0u);
    ASSERT_EQ(cleanup(), 0);
    EXPECT_FALSE(s.encoder_parameters || s.record_parameters || s.recorder) << "released at cleanup";
    EXPECT_EQ(live(), attached) << log_text();
}

TEST_F(BringUp, EveryBoardTypeComesUpAtOnceAndGoesDownWithNothingLeft)
{
    start("board TOKAQ7\nboard TOKAQ5 bridge=pi7c8150\nboard TOKAR7 bridge=pi7c9x110\nboard TOKAR5\n"
          "board TOKANEB\n");
    ASSERT_NO_FATAL_FAILURE(number_devices_in_ini());
    const Live attached = live();
    const size_t boards = machine_->boards().size();
    for (unsigned i = 0; i < boards; ++i)
        ASSERT_EQ(lifecycle_->init(static_cast<int>(i + 1), 0), 0) << "board " << i << "\n" << log_text();
    EXPECT_EQ(pci_use_count(), static_cast<int>(boards));
    for (unsigned i = 0; i < boards; ++i) {
        SCOPED_TRACE(i);
        const SlotState& s = bring_up_->state(static_cast<int>(i + 1));
        const bool audio_only = machine_->boards()[i]->description().type_code == 0x104;
        EXPECT_EQ(s.plx_open, !audio_only);
        EXPECT_EQ(s.enc.source, audio_only ? BufferSource::none : BufferSource::plx);
        if (!audio_only) {
            EXPECT_EQ(boardfw_[i]->local_bus()->chip(0).state(), vboard::boardfw::ChipState::running);
        }
    }
    EXPECT_NE(log_text().find("Device 5:FPGA not present"), std::string::npos);
    for (unsigned i = 0; i < boards; ++i)
        EXPECT_EQ(lifecycle_->cleanup(static_cast<int>(i + 1), 0), 0);
    EXPECT_EQ(live(), attached) << log_text();
}

// Each fault on the bring-up's path: the status QMB_Board_Init gives, the line that says why, and
// nothing left behind.
struct FaultCase
{
    const char* fault;
    int status;
    const char* line;
};
const FaultCase kFaultCases[] = {
    {"hlkpci.open=fail", QMB_ERR_INIT, "Couldn't initialize PCI device driver."},
    {"hlkpci.unusable=all", QMB_ERR_INIT, "Couldn't initialize PCI device driver."},
    {"plx.find=on", QMB_ERR_INIT, "plx pci device find"},
    {"plx.open=on", QMB_ERR_INIT, "plx pci device open"},
    {"plx.allocate=on", QMB_ERR_INIT, "Encode DMA buffer alloc"},
    {"plx.map=on", QMB_ERR_INIT, "Encode DMA buffer map"},
    {"boardfw.version=none", QMB_ERR_INIT, "DSP didn't start"},
    {"boardfw.address=outside", QMB_ERR_INIT, "out of range"},
    {"boardfw.fpga=never", QMB_ERR_INIT, "FPGA didn't configure"},
    {"boardfw.fpga=reject", QMB_ERR_INIT, "FPGA didn't configure"},
    {"boardfw.i2c_ready=never", QMB_ERR_INIT, "DSP never set I2CReady"},
    {"eeprom=rev1", QMB_ERR_NOT_SUPPORTED, "EEPROM"},
    {"at204x.fail=configure:3", QMB_ERR_INIT, "didn't configure"},
    {"at204x.fail=error:3", QMB_ERR_INIT, "config error"},
    {"at204x.fail=ready:3", QMB_ERR_INIT, "chip ready message error"},
    {"mailbox.event.ack=none", QMB_ERR_INIT, "event"},
    {"at204x.fail=error:2:0", 0, "MPEG Reset Done, attempt 3"}, // the third attempt loads
    {"at204x.reject=0xA003", 0, "At204x command enc=0 cmd=0xa003 count=5 rejected (-1)"},
    // Chips the board still comes up without, each saying so.
    {"i2c.0x70=nak", 0, "video decoder 0x70: register image not loaded"},
    {"i2c.0x88=nak", 0, "monitor output 0: video encoder not programmed"},
    {"ddraw.lock=on", 0, "Invalid INI file VGA parameters"},
    // What the EEPROM and the identity chip say, or cannot say.
    {"eeprom=blank", QMB_ERR_NOT_SUPPORTED, "Board id FFFF is not currently supported"},
    {"eeprom=type=0x200", QMB_ERR_NOT_SUPPORTED, "Board id 0200 is not currently supported"},
    {"i2c.0xa0=nak", QMB_ERR_INIT, "EEPROM read failed"},
    {"eeprom=badsum", 0, "EEPROM checksum is: BAD"},
    {"switch.none=on", QMB_ERR_AUX_RESET, "Failed to read I2C_AUX_INFO"},
    // A deaf FPGA: every register write says so, and the board still captures.
    {"i2c.0x50=nak", 0, "fpgaWrite(63, 0f) failed"},
};

void PrintTo(const FaultCase& c, std::ostream* out)
{
    *out << c.fault;
}

// A case's name made of the letters and digits of its text, the rest as underscores.
std::string case_name(const char* text)
{
    std::string name(text);
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

class BringUpFault : public BringUp, public ::testing::WithParamInterface<FaultCase>
{
};

INSTANTIATE_TEST_SUITE_P(EachFault, BringUpFault, ::testing::ValuesIn(kFaultCases),
                         [](const ::testing::TestParamInfo<FaultCase>& c) {
                             return case_name(c.param.fault);
                         });

TEST_P(BringUpFault, FailsTheBringUpWithItsStatusAndLeavesNothing)
{
    const FaultCase& c = GetParam();
    start(std::string("board TOKAQ7\nfault ") + c.fault + "\n");
    const Live attached = live();
    win32::debug_output::clear();
    // The bridge's general-purpose outputs pulse once at the bridge step, and once more when
    // neither the identity chip nor the I2C switch answers.
    int pulses = 0;
    const vboard::FunctionInfo* bridge =
        machine_->boards()[0]->function(vboard::FunctionRole::upstream_bridge);
    ASSERT_NE(bridge, nullptr);
    machine_->pci().function(bridge->address)->hook_write(0x64, [&pulses](uint32_t v) {
        pulses += (v & 0xFFFFFF00) == 0x00F00F00;
    });
    EXPECT_EQ(init(0), c.status);
    if (c.status == 0 || c.status == QMB_ERR_AUX_RESET) {
        EXPECT_EQ(pulses, c.status == 0 ? 1 : 2);
    }
    EXPECT_NE(log_text().find(c.line), std::string::npos) << log_text();
    lifecycle_->cleanup(0, 0);
    EXPECT_EQ(live(), attached);
    // A second try on demand releases nothing twice (the chips' faults are used up by then).
    if (std::strncmp(c.fault, "at204x", 6) != 0) {
        EXPECT_EQ(init(0), c.status);
        lifecycle_->cleanup(0, 0);
        EXPECT_EQ(live(), attached);
    }
}

// While the DSP holds the hardware semaphore the encoder chips' bus is left alone: their loads
// fail, and the DSP's claim stays its own.
TEST_F(BringUp, EncoderChipsAreNotLoadedPastTheDspsHardwareSemaphore)
{
    start("board TOKAQ7\n");
    const Live attached = live();
    constexpr uint32_t kDspClaim = 0x999;
    ASSERT_TRUE(regs_[0]->dsp_claim_semaphore(kDspClaim));
    EXPECT_EQ(init(0), QMB_ERR_INIT);
    EXPECT_NE(log_text().find("LoadMPEG: SDRAM_SCH_START failed"), std::string::npos) << log_text();
    EXPECT_NE(boardfw_[0]->local_bus()->chip(0).state(), vboard::boardfw::ChipState::running);
    EXPECT_FALSE(regs_[0]->dsp_claim_semaphore(kDspClaim + 1)); // still the DSP's
    regs_[0]->dsp_release_semaphore(kDspClaim);
    lifecycle_->cleanup(0, 0);
    EXPECT_EQ(live(), attached);
}

TEST_F(BringUp, SerialNumberThatDiffersFromTheEepromIsABoardMismatch)
{
    start("board TOKAQ7 serial=TK7SERIAL01\n");
    ASSERT_NO_FATAL_FAILURE(number_devices_in_ini({}, {{0, "OTHER0001"}}));
    const Live attached = live();
    EXPECT_EQ(lifecycle_->init(1, 0), QMB_ERR_BOARD_MISMATCH);
    EXPECT_NE(log_text().find("INI: \"OTHER0001\" <> EEPROM: \"TK7SERIAL01\""), std::string::npos)
        << log_text();
    lifecycle_->cleanup(1, 0);
    EXPECT_EQ(live(), attached);
}

// A second holder (another process, or the same board named another way) is refused before any
// hardware is touched.
TEST_F(BringUp, BoardAlreadyUpElsewhereIsInUse)
{
    start("board TOKAQ7\n");
    ASSERT_EQ(init(0), 0) << log_text();
    core::DeviceTable other_table;
    BoardBringUp other_bring_up(other_table, log_, core::LoadConfig{});
    core::BoardLifecycle other(other_table, log_, other_bring_up);
    win32::debug_output::clear();
    EXPECT_EQ(other.init(location_word(0), 0), QMB_ERR_BOARD_IN_USE);
    EXPECT_EQ(log_text().find("PCI device"), std::string::npos) << log_text();
    EXPECT_EQ(lifecycle_->cleanup(0, 0), 0);
}

// The video inputs after the bring-up: the decoder chips hold the register image of the standard
// in force (decided by the first live camera), and the PLL rates of vinPllRateBitfield, also when
// a change of standard loaded the other image over them.
TEST_F(BringUp, VideoInputsFollowTheFirstLiveCameraAndKeepTheirPllRates)
{
    struct Case
    {
        const char* machine;
        const char* default_standard;
        int standard;
    };
    const Case cases[] = {
        {"board TOKAQ7 cameras=2,3\ncamera 2 standard=ntsc\n", "1", QMB_STANDARD_NTSC},
        {"board TOKAQ7 cameras=2,3\ncamera 3 standard=ntsc\n", "0", QMB_STANDARD_PAL},
        {"board TOKAQ7 cameras=none\n", "1", QMB_STANDARD_PAL},
        {"board TOKAQ7 cameras=none\n", "0", QMB_STANDARD_NTSC},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.machine) + " default " + c.default_standard);
        start(c.machine);
        ASSERT_TRUE(
            WritePrivateProfileStringA("config", "DefaultVideoStandard", c.default_standard, "QMBAPI.ini"));
        ASSERT_TRUE(WritePrivateProfileStringA("DEVICE000", "vinPllRateBitfield", "0xE4", "QMBAPI.ini"));
        ASSERT_EQ(init(0), 0) << log_text();
        EXPECT_EQ(table_.slot(0).board_parms[QMB_BOARD_PARM_VIDEO_STANDARD], c.standard);
        const bool ntsc = c.standard == QMB_STANDARD_NTSC;
        const auto& sm = bring_up_->state(0).memory;
        EXPECT_EQ(sm.command.load(board::layout::command::kFieldHeight), ntsc ? 240u : 288u);
        const auto& i2c = boardfw_[0]->i2c();
        // The FPGA's standard register, its shadow and the DSP's mirror of it agree; so do the
        // output enable mask and its shadow, which later read-modify-writes start from.
        const auto fpga = i2c.device_as<vboard::boardfw::RegisterChip>(0x50);
        ASSERT_NE(fpga, nullptr);
        const auto& shadow = bring_up_->state(0).display.fpga_shadow;
        EXPECT_EQ(fpga->get(board::kFpgaStandardRegister), c.standard);
        EXPECT_EQ(shadow[board::kFpgaStandardRegister], c.standard);
        EXPECT_EQ(sm.command.load(board::layout::command::kFpgaRegister1), uint32_t(c.standard));
        EXPECT_EQ(fpga->get(0x63), 0x0F);
        EXPECT_EQ(shadow[0x63], 0x0F);
        for (int chip = 0; chip < 4; ++chip) {
            auto decoder =
                i2c.device_as<vboard::boardfw::RegisterChip>(static_cast<uint8_t>(0x70 + 2 * chip));
            ASSERT_NE(decoder, nullptr);
            for (int block = 0; block < 4; ++block) {
                const int input = 4 * chip + block;
                const uint8_t at = static_cast<uint8_t>(block * 0x40);
                EXPECT_EQ(decoder->get(at + 0x01), ntsc ? 0x44 : 0x04) << input;
                EXPECT_EQ(decoder->get(at + 0x20), ntsc ? 0x07 : 0x0F) << input;
                // Inputs 0..3 run at rates 0..3, the others at 0.
                const int rate = input < 4 ? input : 0;
                const uint8_t pll = ntsc ? 0xE0 : 0xA0;
                EXPECT_EQ(decoder->get(at + 0x02), (pll | rate * 0x11) & 0xFF) << input;
                const uint8_t mode[] = {0x80, 0x40, 0xC0, 0xE0};
                EXPECT_EQ(decoder->get(at + 0x0D), (decoder->get(at + 0x0D) & 0x0F) | mode[rate]) << input;
                EXPECT_EQ(decoder->get(at + 0x0D) & 0xF0, mode[rate]) << input;
            }
            EXPECT_EQ(decoder->get(0x3B), 0x84);
            EXPECT_EQ(decoder->get(0xFA), 0x3C);
        }
        EXPECT_EQ(bring_up_->state(0).vin[3][QMB_VIN_PARM_PLL_RATE], 3.0);
        EXPECT_EQ(bring_up_->state(0).vin[4][QMB_VIN_PARM_BRIGHTNESS], 128.0);
        EXPECT_EQ(cleanup(), 0);
        stop();
    }
}

// The PC's display devices are found at the first bring-up, shared by the boards and released
// with the last board that took them; a display whose surface cannot be locked is described from
// the user's measured values when there are any.
struct DisplayCase
{
    const char* name;
    const char* machine;
    const char* ini; // [config] lines
    int count;
    const char* line;
    uint32_t address;       // of the first primary surface; 1: any but 0
    uint32_t format, pitch; // the display's pitch is the stand-in's (lines on 64 bytes)
};
const DisplayCase kDisplayCases[] = {
    {"TwoDisplays", "display count=2 width=800 height=600 format=rgb565\n", "", 2,
     "VGA=1, GUID={51D0D150-4442-4D51-8000-000000000001}", 1, 8, 1664},
    {"OneDisplay", "display count=1 format=rgb555\n", "", 1, "VGA=0, GUID=NULL", 1, 4, 2048},
    {"NoDisplay", "display count=0\n", "", 0, "Direct draw found no VGA devices", 0, 0, 0},
    // The keys' defaults stay in the record, with no address: the display path refuses it.
    {"UnlockedWithoutKeys", "fault ddraw.lock=on\n", "", 1, "Invalid INI file VGA parameters", 0, 0xFFFFFFFF,
     0xFFFFFFFF},
    {"UnlockedWithKeys", "fault ddraw.lock=on\n",
     "vgaPhys=0x12345000\r\nvgaPitch=2048\r\nvgaFormat=8\r\nvgaBitDepth=16\r\nvgaWidth=1024\r\n"
     "vgaHeight=768\r\n",
     1, "Using INI file VGA address 0x12345000", 0x12345000, 8, 2048},
    // Without the screen's size every window would be fitted against 65535 x 65535; a zero
    // pitch would put every line on the first.
    {"UnlockedWithoutSize", "fault ddraw.lock=on\n",
     "vgaPhys=0x12345000\r\nvgaPitch=2048\r\nvgaFormat=8\r\nvgaBitDepth=16\r\n", 1,
     "Invalid INI file VGA parameters", 0, 8, 2048},
    {"UnlockedWithZeroPitch", "fault ddraw.lock=on\n",
     "vgaPhys=0x12345000\r\nvgaPitch=0\r\nvgaFormat=8\r\nvgaBitDepth=16\r\nvgaWidth=1024\r\n"
     "vgaHeight=768\r\n",
     1, "Invalid INI file VGA parameters", 0, 8, 0},
};

void PrintTo(const DisplayCase& c, std::ostream* out)
{
    *out << c.name;
}

class DisplayDevicesAtBringUp : public BringUp, public ::testing::WithParamInterface<DisplayCase>
{
};

INSTANTIATE_TEST_SUITE_P(Display, DisplayDevicesAtBringUp, ::testing::ValuesIn(kDisplayCases),
                         [](const ::testing::TestParamInfo<DisplayCase>& c) {
                             return std::string(c.param.name);
                         });

TEST_P(DisplayDevicesAtBringUp, AreSharedAndGoWithTheLastBoard)
{
    const DisplayCase& c = GetParam();
    start(std::string("board TOKAQ7\nboard TOKAR7\n") + c.machine);
    ASSERT_NO_FATAL_FAILURE(number_devices_in_ini());
    const std::string ini = win32::host_path(win32::windows_directory() + "/QMBAPI.ini");
    std::string text;
    ASSERT_TRUE(win32::read_file(ini, text));
    ASSERT_TRUE(win32::replace_file(ini, text + "[config]\r\n" + c.ini));
    const Live attached = live();
    ASSERT_EQ(lifecycle_->init(1, 0), 0) << log_text();
    ASSERT_EQ(lifecycle_->init(2, 0), 0) << log_text();
    EXPECT_NE(log_text().find(c.line), std::string::npos) << log_text();
    EXPECT_EQ(table_.slot(1).info.display.count, c.count);
    EXPECT_EQ(table_.slot(2).info.display.count, c.count);
    EXPECT_EQ(DisplayDevices::instance().uses(), 2);
    EXPECT_EQ(ddraw::live_objects().directdraws, attached.directdraws + c.count);
    DisplayDevices::instance().with_devices([&](auto& devices, int count) {
        EXPECT_EQ(count, c.count);
        if (count == 0)
            return 0;
        const SurfaceRecord& r = devices[0].primary_record;
        if (c.address == 1) {
            EXPECT_NE(r.address, 0u);
        } else {
            EXPECT_EQ(r.address, c.address);
        }
        EXPECT_EQ(r.format, c.format);
        EXPECT_EQ(r.pitch, c.pitch);
        return 0;
    });
    // The first board's teardown leaves the devices to the second.
    EXPECT_EQ(lifecycle_->cleanup(1, 0), 0);
    EXPECT_EQ(DisplayDevices::instance().uses(), 1);
    EXPECT_EQ(ddraw::live_objects().directdraws, attached.directdraws + c.count);
    EXPECT_EQ(lifecycle_->cleanup(2, 0), 0);
    EXPECT_EQ(DisplayDevices::instance().uses(), 0);
    EXPECT_EQ(live(), attached) << log_text();
}

// A board behind a DEC 21554: the driver reports the DSP's windows as the DSP sees them, so the
// match goes through the bridge's translated bases, and the DSP's view of host memory is kept.
TEST_F(BringUp, BoardBehindA21554IsMatchedThroughTheBridgesTranslatedBases)
{
    start("board TOKAQ7 variant=dec21554\nboard TOKAR7\n");
    const Live attached = live();
    ASSERT_EQ(init(0), 0) << log_text();
    const SlotState& s = bring_up_->state(0);
    EXPECT_TRUE(s.behind_21554);
    EXPECT_EQ(s.system_base, 0x10000000u);
    EXPECT_EQ(s.board_view(0x00123000), 0x10123000u);
    EXPECT_EQ(log_text().find("Not in Little Endian PCI mode"), std::string::npos) << log_text();
    ASSERT_EQ(cleanup(), 0);
    // The board on the bus next to it is not taken for it, and keeps no base.
    ASSERT_EQ(init(1), 0) << log_text();
    EXPECT_FALSE(bring_up_->state(0).behind_21554);
    EXPECT_EQ(bring_up_->state(0).system_base, 0u);
    ASSERT_EQ(cleanup(), 0);
    EXPECT_EQ(live(), attached) << log_text();
}

} // namespace
} // namespace qmb::bringup
