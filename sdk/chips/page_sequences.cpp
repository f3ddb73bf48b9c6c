#include "sdk/chips/page_sequences.h"

#include "platform/win32/windows.h"
#include "qmb/QMBAPI.h"

#include <algorithm>

namespace qmb::chips {

namespace d = qmb::display;

namespace {

constexpr uint32_t kPageSequenceWord = 22; // a byte per encoder
constexpr int kWindowMaskRegister = 4;     // 4..7
constexpr int kSecondMaskRegister = 10;    // 10..13
constexpr int kPictureWindowRegister = 8;  // bit 0
constexpr int kPictureSecondRegister = 14; // bit 0

// Outputs of the board, bit per output number: encoders, monitor outputs, the display.
uint32_t board_outputs(const BoardShape& b)
{
    const int count = std::clamp(b.encoders + b.monitors, 0, d::kMaxOutputs);
    uint32_t bits = (1u << count) - 1;
    if (b.display_output && display_output(b) < d::kMaxOutputs)
        bits |= 1u << display_output(b);
    return bits;
}

d::SequenceBoard sequence_board(const BoardShape& b)
{
    return {b.video_inputs, b.type_video_inputs, b.decoder, b.audio_only};
}

// The page count of the display tables: the largest threshold among the paths in use.
uint32_t total_pages(const d::FpgaInputRecords& records, uint32_t outputs)
{
    uint32_t total = 0;
    for (const d::FpgaInputRecord& r : records)
        for (int p = 0; p < 2; ++p) {
            if ((r.page_users[size_t(p)] | r.ex_users[size_t(p)]) == 0)
                continue;
            uint32_t t = 16;
            for (int o = 0; o < d::kMaxOutputs; ++o)
                if (outputs >> o & 1)
                    t = std::min(t, r.value[size_t(p)][size_t(o)]);
            total = std::max(total, t);
        }
    return total == 0 ? 1 : total;
}

// Bits 2i and 2i + 1: input i's paths A and B in use; the second mask: the input shown with both
// fields through either path.
void window_masks(const d::FpgaInputRecords& records, uint32_t* window, uint32_t* second)
{
    *window = *second = 0;
    for (int i = 0; i < 16; ++i) {
        const d::FpgaInputRecord& r = records[size_t(i)];
        for (int p = 0; p < 2; ++p)
            if (r.page_users[size_t(p)] | r.ex_users[size_t(p)])
                *window |= 1u << (2 * i + p);
        if (r.flags[0] | r.flags[1])
            *second |= 1u << i;
    }
}

// The channels from `channels_used` on are the ones the sequence switches off.
int send_chip_commands(DisplayContext& c, int encoder, const d::RegionProgram& program, int channels_used)
{
    int first = 0;
    for (const d::ChipCommand& command : program.commands) {
        const bool parked = int(command.code >> 7 & 0xF) >= channels_used;
        std::vector<uint16_t> words{uint16_t(command.code)};
        for (uint32_t v : command.data)
            words.push_back(uint16_t(v));
        const int s = c.io.chip_command(encoder, words.data(), int(words.size()));
        if (s == 0)
            continue;
        switch (command.code & ~0x780u) {
        case d::kRegionPage:
            c.log.checked_call(
                340, parked ? "at204xRxFifo(device,outputNum,data,2)" : "at204xRxFifo(device,enc,data,2)", s);
            break;
        case d::kRegionRect:
            c.log.checked_call(347, "at204xRxFifo(device,enc,data,5)", s);
            break;
        default:
            c.log.checked_call(1415, "at204xRxFifo(device, enc, data, 2)", s);
            c.log.checked_call(
                348,
                parked ? "at204xPause(device, outputNum, ii, 1)" : "at204xPause(device, enc, chanNum, 0)", s);
            break;
        }
        if (first == 0)
            first = s;
    }
    return first;
}

// One pass of the table builders over the pages of a sequence: the first programs the paths,
// the final one (`send`) finds them in use and sends the tables. The first builder failure.
int build_pages(DisplayContext& c, int output, const d::SequencePlan& plan, d::TableKind kind, uint32_t flag,
                bool send, uint32_t* rebuild)
{
    const auto pages = uint32_t(plan.pages.size());
    for (uint32_t p = 0; p < pages; ++p) {
        const std::vector<int>& inputs = plan.pages[p].inputs;
        const int count = int(inputs.size());
        const int s =
            kind == d::TableKind::routed
                ? fpgaBuildMagicTable(c, output, count, inputs.data(), flag, p, pages, send, rebuild)
                : fpgaBuildMagicTableEx(c, output, count, inputs.data(), flag, p, pages, send);
        c.log.line(core::kLevelLayouts,
                   "outputNum=%d ii=%d ii%%totalPages=%d countPerPage[ii%%totalPages]=%d\n", output, int(p),
                   int(p), count);
        if (s != 0)
            return s;
    }
    return 0;
}

// The sequence as the client gave it: the decoder's picture keeps the number the client names it
// by (the board's input count), which the checks resolve again when the sequence is re-applied.
void remember(d::RememberedSequence& r, int count, const int* inputs, const int* pages)
{
    r = {};
    r.valid = true;
    r.count = count;
    for (int i = 0; i < count; ++i) {
        r.inputs[size_t(i)] = inputs[i];
        r.pages[size_t(i)] = pages ? pages[i] : 0;
    }
}

// Bit 0 of a register, the rest as the shadow holds it.
int write_bit0(DisplayContext& c, int reg, bool set)
{
    return fpga_write(c, reg, uint8_t((c.state.fpga_shadow[size_t(reg)] & ~1u) | (set ? 1u : 0u)));
}

// The page count into the 16-bit field at byte 2 of the display frame table, beside the frame
// height that the display path's start writes.
void store_display_pages(const board::WordBlock& table, uint32_t pages)
{
    for (;;) {
        const uint32_t word = table.load(0);
        if (table.compare_exchange(0, word, (word & 0xFFFFu) | pages << 16))
            return;
    }
}

} // namespace

int display_output(const BoardShape& board)
{
    return board.encoders + board.row_monitors;
}

int vga_set_sequence(DisplayContext& c, int count, const int* inputs, const int* pages)
{
    if (!c.board.display_output)
        return QMB_ERR_NOT_SUPPORTED;
    if (!inputs)
        return QMB_ERR_NULL_POINTER;
    const int output = display_output(c.board);
    const int status = build_page_sequence(c, output, count, inputs, pages, 1, d::TableKind::routed);
    // The output is enabled once its sequence was taken, so a refused one enables nothing.
    if (status == 0 && board::has_output_enable(c.board.design()))
        fpga_write(c, board::kFpgaOutputEnableRegister,
                   uint8_t(c.state.fpga_shadow[board::kFpgaOutputEnableRegister] | 1u << output));
    return status;
}

d::OutputKind output_kind(const BoardShape& board, int output)
{
    if (output < board.encoders)
        return d::OutputKind::encoder;
    if (output < board.encoders + board.monitors)
        return d::OutputKind::monitor;
    return d::OutputKind::display;
}

int build_page_sequence(DisplayContext& c, int output, int count, const int* inputs, const int* pages,
                        uint32_t flag, d::TableKind kind)
{
    const BoardShape& b = c.board;
    if (output < 0 || output >= d::kMaxOutputs)
        return QMB_ERR_CHANNEL;
    const d::OutputKind what = output_kind(b, output);
    const int encoder = output;
    const int channels =
        what == d::OutputKind::encoder && encoder < d::kMaxEncoders ? b.encoder_channels[encoder] : 0;
    for (int i = 0; i < count && i < d::kMaxSequenceEntries && pages; ++i)
        c.log.line(core::kLevelLayouts, "outputNum=%d ii=%d page[ii]=%d\n", output, i, pages[i]);

    // Everything that can refuse the sequence, before anything is sent: the entries and pages,
    // the tables of every page (a busy input), and the page parities against every output.
    d::SequencePlan plan;
    if (const int s = d::plan_page_sequence(sequence_board(b), what, channels, count, inputs, pages, &plan);
        s != 0)
        return s;
    for (size_t p = 0; p < plan.pages.size(); ++p)
        c.log.line(core::kLevelLayouts, "outputNum=%d ii=%d page=%d countPerPage[page[ii]]=%d\n", output,
                   int(p), int(p), int(plan.pages[p].inputs.size()));
    d::SequenceTables tables;
    if (const int s =
            d::plan_sequence_tables(fpga_board(b), c.state.records, output, plan, kind, flag, &tables);
        s != 0) {
        log_table_refusal(c, s, kind == d::TableKind::full_screen, tables.busy_input, tables.busy_width);
        return s;
    }
    const uint32_t outputs = board_outputs(b);
    const uint32_t total = total_pages(tables.records, outputs);
    d::ConflictState conflicts;
    d::PageSequenceWords words;
    if (const int s = d::check_sequence_conflicts(c.state.conflicts, output, plan, total, &conflicts, &words);
        s != 0)
        return s;

    int failure = 0;
    auto note = [&](int s) {
        if (failure == 0 && s != 0)
            failure = s;
    };
    if (kind == d::TableKind::full_screen)
        remember(c.state.remembered[size_t(output)], count, inputs, pages);
    if (what == d::OutputKind::encoder && plan.programs_regions && encoder < d::kMaxEncoders) {
        const d::RegionProgram regions = d::plan_encoder_sequence(plan, b.standard, channels);
        for (size_t p = 0; p < plan.pages.size(); ++p)
            for (const d::ChannelRecord& r : regions.records)
                if (r.width >= 0 && r.channel >= plan.pages[p].first_channel &&
                    r.channel <
                        plan.pages[p].first_channel + int(plan.pages[p].inputs.size()) - plan.pages[p].empty)
                    c.log.line(core::kLevelLayouts,
                               "enc=%d, pageNum=%d, startChan=%d, ii=%d, chanNum=%d, input=%d\n", encoder,
                               int(p), plan.pages[p].first_channel, r.channel - plan.pages[p].first_channel,
                               r.channel, r.input);
        note(send_chip_commands(c, encoder, regions, plan.channels_used));
        c.state.channels_in_use[size_t(encoder)] = plan.channels_used;
        for (const d::ChannelRecord& r : regions.records)
            if (r.channel >= 0 && r.channel < d::kMaxChannels)
                c.state.channel_records[size_t(encoder)][size_t(r.channel)] = r;
    }

    // Put into effect by the table builders on the device's records, which take the same paths
    // as the plan above: the first pass programs the paths the pages need and switches off the
    // outputs that lose one, the final pass sends each page's table.
    d::release_output(c.state.records, output);
    uint32_t rebuild = 0;
    if (const int s = build_pages(c, output, plan, kind, flag, false, &rebuild); s != 0)
        return s;

    // Scaler thresholds of every input over every output of the board, from the paths both passes
    // leave in use, so that a path only the final pass takes has its threshold too.
    c.state.scaler_codes = d::scaler_threshold_codes(tables.records, outputs);
    c.state.total_pages = total;
    for (int i = 0; i < 16; ++i)
        c.log.line(core::kLevelLayouts, "scaler %d thr x:%d thr y:%d tmTotalPages=%d\n", i,
                   c.state.scaler_codes[size_t(i)] & 0xF, c.state.scaler_codes[size_t(i)] >> 4, int(total));
    c.log.line(core::kLevelI2c, "[%d]WriteI2C(%s, addr=0x%02x, sub=0x%02x, len=%d, 0x%02x, 0x%02x)\n", b.slot,
               "WriteI2CString", board::kFpgaAddress, 0x50, 16, c.state.scaler_codes[0],
               c.state.scaler_codes[1]);
    note(c.io.write(board::kFpgaAddress, 0x50, 16, c.state.scaler_codes.data()));

    if (const int s = build_pages(c, output, plan, kind, flag, true, &rebuild); s != 0)
        return s;

    if (board::WordBlock block = c.io.page_sequence_block(); block.valid()) {
        block.store(0, words.parity);
        block.store(1, words.left_single);
        block.store(2, words.total_pages);
    }
    c.state.conflicts = conflicts;

    uint32_t window = 0, second = 0;
    window_masks(c.state.records, &window, &second);
    for (int k = 0; k < 4; ++k) {
        note(fpga_write(c, kWindowMaskRegister + k, uint8_t(window >> (8 * k))));
        note(fpga_write(c, kSecondMaskRegister + k, uint8_t(second >> (8 * k))));
    }
    // The decoder's picture, the entry after the sixteen inputs, has the next bit of each mask:
    // its path in use, and shown with both fields.
    const d::FpgaInputRecord& picture = c.state.records[size_t(d::kDecoderPicture)];
    note(write_bit0(
        c, kPictureWindowRegister,
        (picture.page_users[0] | picture.page_users[1] | picture.ex_users[0] | picture.ex_users[1]) != 0));
    note(write_bit0(c, kPictureSecondRegister, (picture.flags[0] | picture.flags[1]) != 0));

    if (what == d::OutputKind::encoder && encoder < d::kMaxEncoders) {
        const board::WordBlock cb = c.io.command_block();
        const uint32_t shift = 8 * uint32_t(encoder);
        cb.store(kPageSequenceWord,
                 (cb.load(kPageSequenceWord) & ~(0xFFu << shift)) | uint32_t(plan.pages.size()) << shift);
    } else if (what == d::OutputKind::display) {
        // The display path's window placement reads the page list; the DSP cycles the pages.
        c.state.display_pages = int(plan.pages.size());
        c.state.display_page_windows.fill(0);
        for (size_t p = 0; p < plan.pages.size(); ++p)
            c.state.display_page_windows[p] = uint32_t(plan.pages[p].inputs.size());
        if (const board::WordBlock table = c.io.display_frame_table(); table.valid())
            store_display_pages(table, uint32_t(plan.pages.size()));
    }

    // The outputs whose path this sequence took are built again from their own last sequence.
    uint32_t rebuilt = 0;
    for (int i = 0; i < d::kMaxOutputs; ++i) {
        const d::RememberedSequence& r = c.state.remembered[size_t(i)];
        if (i == output || !(rebuild >> i & 1) || !r.valid)
            continue;
        const d::RememberedSequence again = r;
        const uint32_t a = output_kind(b, i) == d::OutputKind::monitor ? 0 : 1;
        note(build_page_sequence(c, i, again.count, again.inputs.data(), again.pages.data(), a,
                                 d::TableKind::full_screen));
        rebuilt |= 1u << i;
    }
    if (rebuilt && board::has_output_enable(b.design())) {
        c.log.line(core::kLevelInfo, " ...enabling vout %x at %d\n", rebuilt, int(GetTickCount()));
        note(fpga_write(c, board::kFpgaOutputEnableRegister,
                        uint8_t(c.state.fpga_shadow[board::kFpgaOutputEnableRegister] | rebuilt)));
    }
    return failure;
}

} // namespace qmb::chips
