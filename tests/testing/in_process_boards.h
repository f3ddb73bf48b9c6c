// Boards brought up by the SDK inside the test process: the virtual machine with its DSP and board
// firmware, the driver host, the client process the SDK runs in, the DSP manager attached, and the
// bring-up and lifecycle the exports use. A fixture derives from this and calls the steps in order,
// doing its own set-up between them where the machine needs it (display devices before the
// firmware, a page resolver on the DSP, an ini file before init).
//
// The order is the machine's: the firmware goes on the machine before the driver host finds the
// boards, the client's scope is entered before the manager attaches, and the shut-down runs the
// same steps backwards so nothing is released while a layer above still holds it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver/host/driver_host.h"
#include "platform/kernel/kernel.h"
#include "platform/win32/windows.h"
#include "qmb/QMBAPI.h"
#include "sdk/bringup/bring_up.h"
#include "sdk/core/board_lifecycle.h"
#include "sdk/dspman/dspman.h"
#include "tests/testing/firmware_resources.h"
#include "vboard/boardfw/board_firmware.h"
#include "vboard/dsp/dsp_registers.h"
#include "vboard/firmware/dsp_firmware.h"
#include "vboard/machine.h"

namespace qmb::test_support {

class InProcessBoards
{
protected:
    explicit InProcessBoards(int32_t log_flags = -1) : log_(log_flags) {}

    // The machine `text` describes, the firmware images registered as the library's resources.
    void make_machine(const std::string& text)
    {
        register_firmware_images();
        machine_ = std::make_unique<vboard::Machine>(vboard::MachineDescription::parse(text));
        guard_.emplace(*machine_);
    }
    // The DSP registers, the DSP's firmware and the board firmware on every board; `on_dsp` runs
    // once the DSP's firmware is in and before the board firmware goes on.
    void install_firmware(const std::function<void()>& on_dsp = {})
    {
        regs_ = vboard::dsp::install(*machine_);
        lower_ = vboard::firmware::install(*machine_, regs_);
        if (on_dsp)
            on_dsp();
        boardfw_ = vboard::boardfw::install(*machine_);
    }
    // The driver host started and the client's scope entered.
    void start_host()
    {
        kernel::NTSTATUS status = 0;
        host_ = daq::DriverHost::start(daq::DriverHost::Options{}, &status);
        ASSERT_NE(host_, nullptr) << std::hex << status;
        scope_.emplace(client_);
    }
    void attach()
    {
        ASSERT_EQ(dspmanAttach(), TRUE) << win32::debug_output::joined();
        dspman_attached_ = true;
    }
    // The bring-up and lifecycle over the device table, loading the TOKA DSP program unless
    // `load` names another.
    void make_lifecycle(core::LoadConfig load = {})
    {
        if (load.dsp_file.empty())
            load.dsp_file = QMB_TOKA_DSP_PATH;
        bring_up_ = std::make_unique<bringup::BoardBringUp>(table_, log_, load);
        lifecycle_ = std::make_unique<core::BoardLifecycle>(table_, log_, *bring_up_);
    }
    // Every step above with nothing between them.
    void bring_up_machine(const std::string& text)
    {
        make_machine(text);
        install_firmware();
        ASSERT_NO_FATAL_FAILURE(start_host());
        ASSERT_NO_FATAL_FAILURE(attach());
        make_lifecycle();
    }

    // QMBAPI.ini in the Windows folder numbering the machine's boards as devices 1, 2, ... by
    // serial number (or the one `serials` gives for a board), each section giving the board's place
    // on the bus; `more` is appended.
    void number_devices_in_ini(const std::string& more = {},
                               const std::map<unsigned, std::string>& serials = {})
    {
        std::string numbers = "[DeviceNumbers]\r\n", sections;
        for (const auto& b : machine_->boards()) {
            const vboard::BoardDescription& desc = b->description();
            const auto given = serials.find(b->index());
            const std::string& serial = given != serials.end() ? given->second : desc.serial;
            numbers += "DEVICE00" + std::to_string(b->index() + 1) + "=SERNUM" + serial + "\r\n";
            char section[160];
            std::snprintf(section, sizeof section,
                          "[SERNUM%s]\r\nbus=%u\r\ndev=%u\r\nfunc=0\r\ntype=0x%X\r\n", serial.c_str(),
                          b->address().bus, b->address().device, desc.type_code);
            sections += section;
        }
        ASSERT_TRUE(win32::replace_file(win32::host_path(win32::windows_directory() + "/QMBAPI.ini"),
                                        numbers + sections + more));
    }

    // The location word that names board `board` of the machine to init (bus, device, function).
    PciLocation location_word(unsigned board) const
    {
        const vboard::PciAddress a = machine_->boards()[board]->address();
        return PciLocation(0x8000u | a.bus << 8 | a.device << 3 | a.function);
    }

    // Cleans up `devices` (slots the test brought up), then takes every layer down in reverse.
    void shut_down(std::initializer_list<int> devices)
    {
        for (int device : devices)
            if (lifecycle_)
                lifecycle_->cleanup(device, 0);
        lifecycle_.reset();
        bring_up_.reset();
        if (dspman_attached_)
            dspmanDetach();
        dspman_attached_ = false;
        scope_.reset();
        host_.reset();
        boardfw_.clear();
        lower_.clear();
        guard_.reset();
    }

    std::unique_ptr<vboard::Machine> machine_;
    std::optional<vboard::Machine::Install> guard_;
    std::vector<std::shared_ptr<vboard::dsp::DspRegisters>> regs_;
    std::vector<std::shared_ptr<vboard::firmware::DspFirmware>> lower_;
    std::vector<std::shared_ptr<vboard::boardfw::BoardFirmware>> boardfw_;
    std::unique_ptr<daq::DriverHost> host_;
    kernel::Process client_{"client"};
    std::optional<kernel::ProcessScope> scope_;
    core::DeviceTable table_;
    core::DebugLog log_;
    std::unique_ptr<bringup::BoardBringUp> bring_up_;
    std::unique_ptr<core::BoardLifecycle> lifecycle_;
    bool dspman_attached_ = false;
};

} // namespace qmb::test_support
