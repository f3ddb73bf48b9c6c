// A DisplayBoard made of the virtual board's own chips and display engine, without the DSP in
// between: the SDK's display code drives the board's FPGA, video decoders, monitor encoders and
// composition directly, so that each side's tables check the other's. The command block and the
// page sequence block and the display frame table are plain memory here; encoder chip commands are logged.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sdk/chips/display_board.h"
#include "sdk/chips/fpga.h"
#include "sdk/display/device_display.h"
#include "vboard/board_population.h"
#include "vboard/boardfw/i2c_chips.h"
#include "vboard/boardfw/monitor_engine.h"
#include "vboard/boardfw/testing/monitor_images.h"

namespace qmb::chips::testing {

struct ChipCommandRecord
{
    int encoder;
    std::vector<uint16_t> words;
};

class VirtualDisplayBoard : public DisplayBoard
{
public:
    VirtualDisplayBoard(uint16_t type, int revision)
        : population_(*vboard::find_population(type)), command_(176, 0), page_sequence_(3, 0),
          frame_table_(display::kFrameTableBytes / 4, 0)
    {
        using namespace vboard;
        using namespace vboard::boardfw;
        auto fpga = std::make_shared<FpgaChip>();
        fpga->configure(1);
        bus_.attach(i2c_address::fpga, fpga);
        for (unsigned k = 0; k < population_.video_inputs / 4; ++k)
            bus_.attach(i2c_address::video_decoder(k),
                        std::make_shared<VideoDecoderChip>([](unsigned) { return CameraSignal{}; }));
        for (unsigned k = 0; k < monitor_outputs(population_, revision); ++k)
            bus_.attach(i2c_address::monitor_encoder(k), std::make_shared<MonitorEncoderChip>());
        engine_ = std::make_unique<MonitorEngine>(population_, revision, bus_, nullptr, [this] {
            return std::array<uint32_t, 3>{page_sequence_[0], page_sequence_[1], page_sequence_[2]};
        });
    }

    int read(int address, int reg, int length, uint8_t* data) override
    {
        std::span<uint8_t> out(data, size_t(length));
        return bus_.read(uint8_t(address), reg < 0 ? std::nullopt : std::optional<uint8_t>(uint8_t(reg)), out)
                   ? 0
                   : -1;
    }
    int write(int address, int reg, int length, const uint8_t* data) override
    {
        ++sent_;
        std::span<const uint8_t> in(data, size_t(length));
        return bus_.write(uint8_t(address), reg < 0 ? std::nullopt : std::optional<uint8_t>(uint8_t(reg)), in)
                   ? 0
                   : -1;
    }
    int vout(uint32_t command, const std::function<void(const board::WordBlock&)>& arguments, board::Pause,
             uint32_t* result) override
    {
        ++sent_;
        arguments(command_block());
        std::vector<uint32_t> values;
        if (command == 6)
            values.assign(command_.begin() + 89, command_.begin() + 176);
        else
            values.assign(command_.begin() + 60, command_.begin() + 68);
        const char* text = reinterpret_cast<const char*>(command_.data()) + 272;
        texts_.push_back(command == 5 ? std::string(text, strnlen(text, 81)) : std::string());
        *result = uint32_t(engine_->run(command, values, texts_.back()));
        return 0;
    }
    int chip_command(int encoder, const uint16_t* words, int count) override
    {
        ++sent_;
        chip_log_.push_back({encoder, std::vector<uint16_t>(words, words + count)});
        return chip_status_;
    }
    // What every encoder chip command answers from now on.
    void set_chip_status(int status) { chip_status_ = status; }
    board::WordBlock command_block() override { return {command_.data(), uint32_t(command_.size() * 4)}; }
    board::WordBlock page_sequence_block() override
    {
        return {page_sequence_.data(), uint32_t(page_sequence_.size() * 4)};
    }

    board::WordBlock display_frame_table() override
    {
        return {frame_table_.data(), uint32_t(frame_table_.size() * 4)};
    }

    vboard::boardfw::I2cBus& bus() { return bus_; }
    vboard::boardfw::MonitorEngine& engine() { return *engine_; }
    uint8_t fpga_register(int reg)
    {
        return bus_.device_as<vboard::boardfw::FpgaChip>(0x50)->get(uint8_t(reg));
    }
    const std::vector<ChipCommandRecord>& chip_log() const { return chip_log_; }
    const std::vector<std::string>& texts() const { return texts_; }
    uint32_t page_sequence(int word) const { return page_sequence_[size_t(word)]; }
    uint64_t sent() const { return sent_; }

private:
    const vboard::BoardPopulation population_;
    vboard::boardfw::I2cBus bus_;
    std::vector<uint32_t> command_;
    std::vector<uint32_t> page_sequence_;
    std::vector<uint32_t> frame_table_;
    std::unique_ptr<vboard::boardfw::MonitorEngine> engine_;
    std::vector<ChipCommandRecord> chip_log_;
    std::vector<std::string> texts_;
    uint64_t sent_ = 0;
    int chip_status_ = 0;
};

// The board's shape as the SDK's board table gives it, for the virtual board's types.
inline BoardShape shape_of(uint16_t type, int revision, int standard)
{
    BoardShape b;
    b.type = type;
    b.revision = revision;
    b.standard = standard;
    switch (type) {
    case 0x100: // TOKAQ7
    case 0x102: // TOKAR7
        b.encoders = 4;
        b.monitors = type == 0x100 ? 2 : 1;
        b.decoder = true;
        break;
    case 0x101: // TOKAQ5
        b.encoders = 1;
        b.monitors = 2;
        b.decoder = true;
        break;
    case 0x103: // TOKAR5
        b.encoders = 1;
        b.monitors = 2;
        b.video_inputs = b.type_video_inputs = 4;
        break;
    }
    b.row_monitors = b.monitors;
    b.display_output = b.decoder;
    b.display_count = b.encoders + b.monitors + (b.display_output ? 1 : 0);
    return b;
}

// One board's display state and context over the virtual chips, with the standard register
// written first as the bring-up does; `standard_written` is that write's status.
struct VirtualDisplayDevice
{
    VirtualDisplayDevice(uint16_t type, int revision, int standard)
        : board(shape_of(type, revision, standard)), io(type, revision), c{board, io, state, log}
    {
        display::reset_display_state(state);
        log.set_flags(0);
        standard_written = fpga_write(c, board::kFpgaStandardRegister, uint8_t(standard));
    }
    BoardShape board;
    VirtualDisplayBoard io;
    display::DisplayState state;
    core::DebugLog log;
    DisplayContext c;
    int standard_written = 0;
};

using vboard::boardfw::testing::save_png;
using vboard::boardfw::testing::window_psnr;

} // namespace qmb::chips::testing
