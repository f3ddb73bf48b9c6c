// Test side of the board firmware: a machine with one board, the driver's tables laid out by hand
// (vboard/firmware/testing/firmware_host.h), the host library's blocks created by name, and the
// host's side of the mailbox written from the host/DSP interface's numbers (not from the
// firmware's layout header). The firmware is stepped on a clock the test moves.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <optional>

#include "vboard/boardfw/board_firmware.h"
#include "vboard/firmware/testing/firmware_host.h"
#include "vboard/images/firmware_image_layout.h"

namespace vboard::boardfw::testing {

using firmware::testing::FirmwareFixture;

// The host/DSP interface's numbers.
constexpr uint32_t kSharedMemSize = 5524;
constexpr uint32_t kAck = 5516, kResult = 5520, kTag = 4;
constexpr uint32_t kI2c = 52;           // the I2C control area
constexpr uint32_t kImageEnd = 0x30740; // the stand-in image's text; its data follow

class BoardFirmwareTest : public FirmwareFixture
{
protected:
    void make(const std::string& machine_text = "board TOKAQ7 revision=2 assembly=3\n",
              bool shared_enc_dma = false)
    {
        build({}, false, {}, machine_text);
        shared_mem_ = tables_->block_da(tables_->create_memory("SharedMem", kSharedMemSize));
        enc_sm_ = tables_->block_da(tables_->create_memory("EncSM", 15368));
        dec_sm_ = tables_->block_da(tables_->create_memory("DecSM", 2060));
        evt_ = tables_->block_da(tables_->create_memory("EvtSigSM", 4096));
        neb_ = tables_->block_da(tables_->create_memory("NEBAudioSM", 17588));
        if (shared_enc_dma)
            enc_dma_ = tables_->block_da(tables_->create_memory("EncDMA", 0x8000));
        BoardFirmwareOptions options;
        options.now_ms = [this] { return now_ms_.load(); };
        board_ = std::make_unique<BoardFirmware>(*machine_, 0, fw_, regs_[0], options);
        board_->attach();
        boot();
    }
    void TearDown() override
    {
        board_.reset();
        if (dma_.phys && machine_)
            machine_->memory().free_dma(dma_.phys);
        dma_ = {};
        FirmwareFixture::TearDown();
    }

    void step(int passes = 1)
    {
        for (int i = 0; i < passes; ++i)
            fw_->poll_once();
    }
    uint32_t sm(uint32_t byte) const { return tables_->get(shared_mem_ + byte); }
    void set_sm(uint32_t byte, uint32_t v) const { tables_->put(shared_mem_ + byte, v); }
    uint32_t cb_da() const { return sm(28); }
    uint32_t cb(uint32_t word) const { return tables_->get(cb_da() + 4 * word); }
    void set_cb(uint32_t word, uint32_t v) const { tables_->put(cb_da() + 4 * word, v); }
    uint32_t i2c(uint32_t word) const { return sm(kI2c + 4 * word); }
    void set_i2c(uint32_t word, uint32_t v) const { set_sm(kI2c + 4 * word, v); }
    uint8_t* i2c_data() const { return tables_->host(shared_mem_ + kI2c + 36); }

    // Boots to the running stage: the host places the FPGA image for this board in a DMA buffer.
    void boot_through(const char* image_name = "TOKA-FPGA")
    {
        step();
        ASSERT_NE(sm(12), 0u) << board_->last_error();
        place_fpga_image(image_name);
        step(3);
        ASSERT_EQ(board_->stage(), BootStage::running) << board_->last_error();
    }
    // The image the build makes for that name, placed as the host places it.
    void place_fpga_image(const char* name)
    {
        const images::FpgaImageKind* kind = images::fpga_image_kind(name);
        ASSERT_NE(kind, nullptr) << name;
        const std::vector<uint8_t> image = images::make_fpga_image(*kind);
        dma_ = machine_->memory().allocate_dma(uint32_t(image.size() + 0xFFFF) & ~0xFFFFu);
        std::memcpy(dma_.host, image.data(), image.size());
        set_cb(18, dma_.phys);
        set_cb(19, dma_.size);
        set_sm(8, uint32_t(image.size()));
    }

    // One exchange as the host library makes it: tag, acknowledge 0, arguments, command word last.
    void send(uint32_t word, uint32_t command, uint32_t argument = 0)
    {
        set_sm(kTag, ++tag_);
        set_sm(kAck, 0);
        set_cb(8, argument);
        set_cb(word, command);
    }
    // The result of the last exchange when it was acknowledged with its own tag.
    std::optional<int32_t> answer() const
    {
        if (sm(kAck) != tag_)
            return std::nullopt;
        return int32_t(sm(kResult));
    }
    std::optional<int32_t> exchange(uint32_t word, uint32_t command, uint32_t argument = 0)
    {
        send(word, command, argument);
        step();
        return answer();
    }

    // An I2C transfer as the host library runs it (register -1: none); data in or out of the area.
    std::optional<int32_t> i2c_transfer(bool read, uint8_t address, int reg, std::vector<uint8_t>* data)
    {
        if (!read)
            std::memcpy(i2c_data(), data->data(), data->size());
        set_i2c(4, read);
        set_i2c(5, reg >= 0);
        set_i2c(6, read ? address | 1 : address & 0xFE);
        set_i2c(7, uint32_t(reg));
        set_i2c(8, uint32_t(data->size()));
        auto result = exchange(0, 1);
        if (read)
            std::memcpy(data->data(), i2c_data(), data->size());
        return result && i2c(2) == 1 ? std::optional<int32_t>(int32_t(i2c(3))) : std::nullopt;
    }

    // Atomic: an engine on its own thread reads the board's time while the test moves it.
    std::atomic<int64_t> now_ms_{1000};
    uint32_t shared_mem_ = 0, enc_sm_ = 0, dec_sm_ = 0, evt_ = 0, enc_dma_ = 0, neb_ = 0;
    uint32_t tag_ = 0;
    DmaBlock dma_{};
    std::unique_ptr<BoardFirmware> board_;
};

} // namespace vboard::boardfw::testing
