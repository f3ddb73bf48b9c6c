#include "sdk/chips/fpga.h"

#include "platform/win32/windows.h"
#include "qmb/QMBAPI.h"
#include "sdk/board/fpga_registers.h"

#include <initializer_list>

namespace qmb::chips {

namespace d = qmb::display;

display::FpgaBoard fpga_board(const BoardShape& board)
{
    return {board.type, board.revision, board.standard, board.encoders, board.monitors, board.display_count};
}

namespace {

board::FpgaRegisters registers(DisplayContext& c)
{
    return {c.io, c.io.command_block(), c.state.fpga_shadow, c.log, c.board.slot, !c.board.audio_only};
}

} // namespace

uint8_t fpga_read(DisplayContext& c, int reg)
{
    return board::fpga_read(registers(c), reg);
}

int fpga_write(DisplayContext& c, int reg, uint8_t value)
{
    return board::fpga_write(registers(c), reg, value);
}

void log_table_refusal(DisplayContext& c, int status, bool full_screen, int busy_input, int busy_width)
{
    if (status != QMB_ERR_FPGA_TABLE)
        return;
    if (full_screen)
        c.log.line(core::kLevelError, "fpgaBuildMagicTableEx() got to an unexpected state\n");
    else
        c.log.line(core::kLevelError, "Input:%d Size:%d BUSY\n", busy_input, busy_width);
}

namespace {

int chip_command(DisplayContext& c, int encoder, const d::ChipCommand& command)
{
    std::vector<uint16_t> words{uint16_t(command.code)};
    for (uint32_t v : command.data)
        words.push_back(uint16_t(v));
    return c.io.chip_command(encoder, words.data(), int(words.size()));
}

// The scaler writes of a plan (the video decoders, then encoder chip 0's own path). The first
// failure's status; every write is tried.
int program_scalers(DisplayContext& c, const d::PageTablePlan& plan)
{
    int first = 0;
    for (const d::ScalerWrite& w : plan.scaler) {
        const uint8_t bytes[2] = {uint8_t(w.value >> 8), uint8_t(w.value)};
        if (const int s = c.io.write(w.address, w.reg, 2, bytes); s != 0 && first == 0)
            first = s;
    }
    for (const d::ChipCommand& command : plan.encoder_scale) {
        const int s = chip_command(c, 0, command);
        if (s != 0) {
            c.log.checked_call(command.code == 0xC031 ? 312 : 321,
                               command.code == 0xC031 ? "at204xRxFifo(device,0,data,2)"
                                                      : "at204xRxFifo(device,0,data,5)",
                               s);
            if (first == 0)
                first = s;
        }
    }
    return first;
}

// The outputs a plan switches off before its tables change (types 0 and 2 only).
int disable_outputs(DisplayContext& c, uint32_t mask)
{
    if (mask == 0 || !board::has_output_enable(c.board.design()))
        return 0;
    c.log.line(core::kLevelInfo, "disabling vout %x", mask);
    return fpga_write(c, board::kFpgaOutputEnableRegister,
                      uint8_t(c.state.fpga_shadow[board::kFpgaOutputEnableRegister] & ~mask));
}

// The table command of a planned page to the DSP: 0 with the DSP's result word, or -9022 after
// "device[%ld] timeout build magic table%s\n".
int send_table(DisplayContext& c, const d::PageTablePlan& plan, bool full_screen, uint32_t* result)
{
    const DWORD start = GetTickCount();
    const int status = c.io.vout(
        6,
        [&](const board::WordBlock& cb) {
            for (int w = d::TableCommand::kFirstWord;
                 w < d::TableCommand::kFirstWord + d::TableCommand::kWords; ++w)
                cb.store(uint32_t(w), plan.command[w]);
        },
        board::Pause::sleep, result);
    if (status != 0)
        return c.log.line(core::kLevelError, "device[%ld] timeout build magic table%s\n", long(c.board.slot),
                          full_screen ? "Ex" : ""),
               status;
    c.log.line(core::kLevelLayouts, "magic table time = %d\n", int(GetTickCount() - start));
    if (full_screen)
        c.log.line(core::kLevelLayouts, "outputNum=%d, fpgaUpscaleMode=%d N=%d, M=%d \n",
                   int(plan.command[90]), int(plan.upscale_mode), int(plan.command[174]),
                   int(plan.command[175]));
    return 0;
}

int first_failure(std::initializer_list<int> statuses)
{
    for (const int s : statuses)
        if (s != 0)
            return s;
    return 0;
}

int build(DisplayContext& c, bool full_screen, int output, int count, const int* inputs, uint32_t value,
          uint32_t page, uint32_t val, bool send, uint32_t* disable)
{
    c.log.line(core::kLevelLayouts, "outputNum=%d, pageNum=%d, \n", output, int(page));
    d::PageTablePlan plan;
    const d::FpgaBoard board = fpga_board(c.board);
    const int status =
        full_screen
            ? d::plan_page_table_ex(board, c.state.records, output, count, inputs, value, page, val, &plan)
            : d::plan_page_table(board, c.state.records, output, count, inputs, value, page, val, &plan);
    if (status != 0) {
        log_table_refusal(c, status, full_screen, plan.busy_input, plan.busy_width);
        return status;
    }
    // The scaler writes go out before the table: the final pass of a sequence may take a path its
    // first pass did not (one whose window flag disagrees is given up for the other), and the FPGA
    // must not read a path that was never scaled. The records already hold the paths as planned,
    // so a failed write does not stop the page: its table still goes out, and the write's failure
    // is what the caller hears unless the table fails.
    const int scaled = program_scalers(c, plan);
    if (disable)
        *disable |= plan.disable_mask;
    const int disabled = disable_outputs(c, plan.disable_mask);
    if (!send)
        return first_failure({scaled, disabled});
    uint32_t result = 0;
    if (const int s = send_table(c, plan, full_screen, &result); s != 0)
        return s;
    const int upscaled = plan.upscale_register >= 0 ? fpga_write(c, plan.upscale_register,
                                                                 uint8_t(full_screen ? plan.upscale_mode : 0))
                                                    : 0;
    return result != 0 ? int(int32_t(result)) : first_failure({scaled, disabled, upscaled});
}

} // namespace

int fpgaBuildMagicTable(DisplayContext& c, int output, int count, const int* inputs, uint32_t value,
                        uint32_t page, uint32_t val, bool send, uint32_t* disable)
{
    return build(c, false, output, count, inputs, value, page, val, send, disable);
}

int fpgaBuildMagicTableEx(DisplayContext& c, int output, int count, const int* inputs, uint32_t value,
                          uint32_t page, uint32_t val, bool send)
{
    return build(c, true, output, count, inputs, value, page, val, send, nullptr);
}

} // namespace qmb::chips
