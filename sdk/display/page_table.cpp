/*
 * Builds the FPGA page table command for one output's page and picks which of its input's two
 * scaler paths each window reads. Per-input records track which outputs hold each path, at what
 * width and with which flags. plan_page_table serves multi-window layouts and plan_page_table_ex a
 * single full-screen window that may be up-scaled; both plan on copies and write the records and
 * plan back only on success, so a refusal changes no state. Reprogramming a path plans scaler
 * writes for the video decoder, or for the encoder chip's own path when the input is above 15.
 * release_output removes an output from every record, and scaler_threshold_codes reduces the
 * per-output values to one code per input.
 */
#include "sdk/display/page_table.h"

#include "qmb/QMBAPI.h"
#include "sdk/board/board_table.h"
#include "sdk/display/window_layout.h"

#include <algorithm>
#include <utility>

namespace qmb::display {
namespace {

namespace w = table_word;

// Field lines of a window: the whole field, two thirds, three quarters or half of it.
enum class Height
{
    field,
    two_thirds,
    three_quarters,
    half,
};

// A window's size within a layout; it sets the width and field lines its scaler path is programmed
// for.
struct WindowSize
{
    int width = 0;
    Height height = Height::field;
    bool flag = false; // the window uses both fields
};

// Window sizes of a page layout: the large windows (a bit each in `large`), the others small.
struct SizeRow
{
    int windows;
    // Bit i set makes window i large: 0x21 in the 10-window row makes windows 0 and 5 large.
    uint32_t large;
    WindowSize large_size;
    WindowSize small_size;
};

// Window counts missing from this table, such as 5 or 12, have no layout and are refused by
// plan_page_table.
constexpr SizeRow kSizes[] = {
    {1, 0x1, {720, Height::field, true}, {}},
    {2, 0x3, {720, Height::field, false}, {}},
    {3, 0x1, {720, Height::field, false}, {368, Height::field, false}},
    {4, 0x0, {}, {368, Height::field, false}},
    {6, 0x1, {480, Height::two_thirds, true}, {240, Height::two_thirds, false}},
    {7, 0x7, {368, Height::field, false}, {192, Height::half, false}},
    {8, 0x1, {528, Height::three_quarters, true}, {192, Height::half, false}},
    {9, 0x0, {}, {240, Height::two_thirds, false}},
    {10, 0x21, {368, Height::field, false}, {192, Height::half, false}},
    {13, 0x1, {368, Height::field, false}, {192, Height::half, false}},
    {16, 0x0, {}, {192, Height::half, false}},
};

// g is the field's line count, 240 or 288, and the fractions truncate: 288 gives 192, 216 and 144
// lines.
int lines_of(Height h, int g)
{
    switch (h) {
    case Height::two_thirds:
        return 2 * g / 3;
    case Height::three_quarters:
        return 3 * g / 4;
    case Height::half:
        return g / 2;
    default:
        return g;
    }
}

constexpr uint32_t kInputStride = 0x38000;
constexpr uint32_t kSecondField = 0x1C000;
constexpr uint32_t kPathBOffset = 0x3B8000;
constexpr uint32_t kNoInputAddress = 0x738000;
constexpr uint32_t kWidthConstants[6] = {0, 176, 240, 352, 480, 528};

// An empty window reads kNoInputAddress on either path; otherwise path B lies kPathBOffset past
// path A, so input 2 on path A starts at 0x70000.
uint32_t first_field(int input, int path)
{
    if (input < 0)
        return kNoInputAddress;
    return uint32_t(input) * kInputStride + (path == kPathB ? kPathBOffset : 0);
}

// Where window i takes its picture from: the input, both field addresses and the width.
void fill_window(TableCommand& c, int i, int input, int path, int width, int divider)
{
    uint32_t field1 = first_field(input, path);
    uint32_t field2 = field1 + kSecondField;
    // With divider 4, both addresses are halved after the second field's offset is added, and this
    // includes the no-input address.
    if (divider == 4) {
        field1 /= 2;
        field2 /= 2;
    }
    // An empty window's -1 is stored as 0xFFFFFFFF through the unsigned conversion.
    c[w::kInputs + i] = uint32_t(input);
    c[w::kFirstFields + i] = field1;
    c[w::kSecondFields + i] = field2;
    c[w::kWidths + i] = uint32_t(width);
}

// The arguments that do not depend on the windows.
void fill_page(TableCommand& c, const FpgaBoard& board, int output, int count, uint32_t value, uint32_t page,
               uint32_t val)
{
    const int m = fpga_divider(board);
    c[w::kWindowCount] = uint32_t(count);
    c[w::kOutput] = uint32_t(output);
    c[w::kFirstMonitorOutput] = uint32_t(board.encoders);
    c[w::kDisplayCount] = uint32_t(board.display_count);
    c[w::kDivider] = uint32_t(m);
    c[w::kR7Design] = board::design_of(board.type) == board::kDesignR7 ? 1 : 0;
    c[w::kPage] = page;
    c[w::kValue] = value;
    c[w::kVal] = val;
    // The width constants use the same divider, so 528 becomes 132 with divider 4 and 264 with
    // divider 2.
    for (int k = 0; k < 6; ++k)
        c[w::kWidthConstants + k] = kWidthConstants[k] / uint32_t(m);
    // N/M starts at 1/1, and plan_page_table_ex may overwrite it afterwards with an up-scaling
    // ratio.
    c[w::kUpscaleN] = 1;
    c[w::kUpscaleM] = 1;
}

// Register 100 + k belongs to monitor output k; other outputs have none (below 100 lie the
// output enable mask and the other registers).
int upscale_register(const FpgaBoard& board, int output)
{
    // With 2 encoders and 3 monitor outputs, output 3 uses register 101, while outputs 0, 1 and
    // anything from 5 up get -1.
    const int monitor = output - board.encoders;
    return monitor >= 0 && monitor < board.monitors ? 100 + monitor : -1;
}

// The video decoder scaler writes of one path of input n (0..15).
void scale_path(PageTablePlan& plan, int n, int path, int width, int lines, int g)
{
    // Four inputs share one address, each input takes 0x40 registers and each path two, so input 5
    // with path 0 writes registers 0x5C and 0x58 at address 0x72. The values express width and
    // lines as fractions of the frame width and the field, scaled so that the full size gives
    // 0xFFFE.
    const auto address = uint8_t(0x70 + 2 * (n / 4));
    const int base = n % 4 * 0x40 + 2 * path;
    plan.scaler.push_back({address, uint8_t(base + 0x1C), uint16_t(width * 0xFFFE / kFrameWidth)});
    plan.scaler.push_back({address, uint8_t(base + 0x18), uint16_t(lines * 0xFFFE / g)});
}

// The encoder chip's own video path, which scales the sources above 15.
void scale_encoder_path(PageTablePlan& plan, int width, int lines)
{
    // The first command carries 1 for a width narrower than the frame and 0 otherwise; only a
    // narrower width adds the second command, with width + 1 and half the lines.
    plan.encoder_scale.push_back({0xC031, {width < kFrameWidth ? 1u : 0u}});
    if (width < kFrameWidth)
        plan.encoder_scale.push_back({0xC035, {1, 0, uint32_t(width + 1), uint32_t(lines / 2)}});
}

// Picks and programs the scaler paths of one page's windows, on the caller's copy of the records.
class PathChooser
{
public:
    // bit_ is the output's bit in the records' masks, and g_ is 240 field lines for standard 0 and
    // 288 otherwise.
    PathChooser(int standard, FpgaInputRecords& records, PageTablePlan& plan, int output, uint32_t val)
        : r_(records), plan_(plan), output_(output), bit_(1u << output), val_(val),
          g_(standard == 0 ? 240 : 288)
    {
    }

    // The path window input n of width w and `lines` field lines takes, or -1 when both are busy.
    int choose(int n, int w, int lines, bool flag)
    {
        // Reuse comes first: path B is taken when it already has width w and its flag state (any
        // flag bit set) matches. With B at w but the flags differing, an unused A goes through the
        // width-of-A choice, a page-held A at w is tried next, and otherwise B is shared as it is.
        FpgaInputRecord& rec = r_[size_t(n)];
        if (int(rec.width[kPathB]) != w)
            return by_width_of_a(n, w, lines, flag);
        if ((rec.flags[kPathB] != 0) == flag)
            return use(n, kPathB, flag);
        if (rec.page_users[kPathA] == 0)
            return by_width_of_a(n, w, lines, flag);
        if (int(rec.width[kPathA]) == w)
            return a_unless_flag_differs(n, w, lines, flag);
        return use(n, kPathB, flag);
    }

private:
    int by_width_of_a(int n, int w, int lines, bool flag)
    {
        FpgaInputRecord& rec = r_[size_t(n)];
        if (int(rec.width[kPathA]) == w)
            return a_unless_flag_differs(n, w, lines, flag);
        if (rec.page_users[kPathB] == 0)
            return program_b(n, w, lines, flag);
        return program_a(n, w, lines, flag);
    }

    int a_unless_flag_differs(int n, int w, int lines, bool flag)
    {
        // A is kept when its flags match or when pages hold B, so a flag mismatch is accepted
        // rather than taking a busy B.
        FpgaInputRecord& rec = r_[size_t(n)];
        if ((rec.flags[kPathA] != 0) == flag || rec.page_users[kPathB] != 0)
            return use(n, kPathA, flag);
        return program_b(n, w, lines, flag);
    }

    int program_a(int n, int w, int lines, bool flag)
    {
        // A path held by any page, including this output's earlier windows, cannot be
        // reprogrammed: the input and width are recorded for the caller and -1 ends the page.
        if (r_[size_t(n)].page_users[kPathA] != 0) {
            plan_.busy_input = n;
            plan_.busy_width = w;
            return -1;
        }
        return program(n, kPathA, w, lines, flag);
    }

    // The encoder's own video path has one scaler, which stands for path A.
    int program_b(int n, int w, int lines, bool flag)
    {
        // Inputs above 15 have only the encoder's scaler, so their requests for path B fall to
        // path A and its busy check.
        if (n > 15)
            return program_a(n, w, lines, flag);
        return program(n, kPathB, w, lines, flag);
    }

    int program(int n, int path, int w, int lines, bool flag)
    {
        FpgaInputRecord& rec = r_[size_t(n)];
        scale(n, path, w, lines);
        rec.width[size_t(path)] = uint32_t(w);
        rec.page_users[size_t(path)] |= bit_;
        // Outputs showing this path full screen lose it when it is reprogrammed, and their bits
        // are gathered in disable_mask.
        plan_.disable_mask |= rec.ex_users[size_t(path)];
        finish(n, path, flag);
        return path;
    }

    int use(int n, int path, bool flag)
    {
        // Reuse adds this output as a page user without writing any scaler register.
        r_[size_t(n)].page_users[size_t(path)] |= bit_;
        finish(n, path, flag);
        return path;
    }

    void finish(int n, int path, bool flag)
    {
        FpgaInputRecord& rec = r_[size_t(n)];
        // This output's flag bit is ORed in, never cleared here, and its value on the path becomes
        // val_.
        rec.flags[size_t(path)] |= uint32_t(flag) << output_;
        rec.value[size_t(path)][size_t(output_)] = val_;
    }

    void scale(int n, int path, int w, int lines)
    {
        // Inputs above 15 are scaled by the encoder chip's path whatever the path number.
        if (n > 15)
            scale_encoder_path(plan_, w, lines);
        else
            scale_path(plan_, n, path, w, lines, g_);
    }

    FpgaInputRecords& r_;
    PageTablePlan& plan_;
    int output_;
    uint32_t bit_;
    uint32_t val_;
    int g_;
};

} // namespace

int fpga_divider(const FpgaBoard& board)
{
    const int design = board::design_of(board.type);
    // Q7, R7 and Q5 from revision 3 divide by 4; every other design divides by 2.
    return design == board::kDesignQ7 || design == board::kDesignR7 ||
                   (design == board::kDesignQ5 && board.revision >= 3)
               ? 4
               : 2;
}

int plan_page_table(const FpgaBoard& board, FpgaInputRecords& records, int output, int count,
                    const int* inputs, uint32_t value, uint32_t page, uint32_t val, PageTablePlan* plan)
{
    if (output < 0 || output >= kMaxOutputs)
        return QMB_ERR_CHANNEL;
    const SizeRow* row = nullptr;
    // The row whose window count matches is the page's layout.
    for (const SizeRow& s : kSizes)
        if (s.windows == count)
            row = &s;
    if (!row)
        return QMB_ERR_WINDOW_COUNT;
    // A null inputs pointer is refused only after the window count has been checked.
    if (!inputs)
        return QMB_ERR_NULL_POINTER;
    // The caller's inputs may be its remembered sequence: the exchange below works on a copy so
    // that applying a sequence again does not exchange its windows back.
    std::array<int, kMaxWindows> in{};
    for (int i = 0; i < count; ++i) {
        // Inputs are range-checked and copied together, so one bad input refuses the page before
        // any path is chosen.
        if (inputs[i] < kNoInput || inputs[i] > kDecoderPicture)
            return QMB_ERR_CHANNEL;
        in[size_t(i)] = inputs[i];
    }
    // On R7, page 0 of the first monitor output swaps windows 1 and 2 of a three-window page, and
    // swaps pairs 0-1 and 2-3 of a four-window page.
    if (board::design_of(board.type) == board::kDesignR7 && output == board.encoders && page == 0) {
        if (count == 3)
            std::swap(in[1], in[2]);
        if (count == 4) {
            std::swap(in[0], in[1]);
            std::swap(in[2], in[3]);
        }
    }

    const int g = board.standard == 0 ? 240 : 288;
    const int m = fpga_divider(board);
    // The chooser works on copies of the records and the plan, and `records` is replaced only
    // after every window has found a path.
    FpgaInputRecords r = records;
    PageTablePlan p;
    PathChooser chooser(board.standard, r, p, output, val);
    TableCommand& c = p.command;
    const uint32_t bit = 1u << output;
    uint32_t mask_a = 0;
    uint32_t mask_b = 0;
    for (int i = 0; i < count; ++i) {
        const int n = in[size_t(i)];
        const bool large = (row->large >> i) & 1;
        const WindowSize size = large ? row->large_size : row->small_size;
        // The decoder's picture always counts as using both fields, whatever its window size.
        const bool flag = size.flag || n == kDecoderPicture;
        // An empty window keeps path A and gets the no-input address from fill_window.
        int path = kPathA;
        if (n != kNoInput) {
            path = chooser.choose(n, size.width, lines_of(size.height, g), flag);
            // On failure only busy_input and busy_width reach the caller, and the records stay as
            // they were.
            if (path < 0) {
                // Nothing of the page is written: only which input found no path.
                if (plan) {
                    *plan = PageTablePlan{};
                    plan->busy_input = p.busy_input;
                    plan->busy_width = p.busy_width;
                }
                return QMB_ERR_FPGA_TABLE;
            }
        }
        fill_window(c, i, n, path, size.width, m);
        if (n == kNoInput)
            continue;
        FpgaInputRecord& rec = r[size_t(n)];
        // The path this output now holds on input n is A when its bit is among A's page users, and
        // B otherwise.
        const int held = (rec.page_users[kPathA] & bit) ? kPathA : kPathB;
        uint32_t& flags = rec.flags[size_t(held)];
        const uint32_t wbit = 1u << i;
        // The window's bit goes into both masks when the output holds the path alone without flag,
        // or shares it only with outputs that have no flag bit; in that shared case a flag window
        // also clears the path's flags. When another output has a flag bit, only a non-flag window
        // is marked, and only in mask B. A lone flag window is in neither mask.
        if (rec.page_users[size_t(held)] & ~bit) {
            if (flags & ~bit) {
                if (!flag)
                    mask_b |= wbit;
            } else {
                mask_a |= wbit;
                mask_b |= wbit;
                if (flag)
                    flags = 0;
            }
        } else if (!flag) {
            mask_a |= wbit;
            mask_b |= wbit;
        }
    }
    // The window-independent arguments are filled after the windows, followed by the two masks.
    fill_page(c, board, output, count, value, page, val);
    c[w::kMaskA] = mask_a;
    c[w::kMaskB] = mask_b;
    // The outputs that lost a path are reported on every design, so that their sequences are
    // built again; only the designs with an output enable can also switch them off meanwhile (the
    // caller's part).
    p.upscale_register = upscale_register(board, output);
    records = r;
    if (plan)
        *plan = std::move(p);
    return 0;
}

namespace {

// How the FPGA up-scales a path of a given width to the full 720: its mode and N/M ratio.
struct Upscale
{
    int width;
    uint32_t mode, n, m;
};
constexpr Upscale kUpscales[] = {
    {240, 4, 3, 2}, {352, 3, 1, 1}, {368, 3, 1, 1}, {480, 2, 3, 2}, {528, 1, 4, 3}, {720, 0, 1, 1},
};

// The full-screen path choice of input n for `output`; -1 when the only path left cannot be
// up-scaled.
int choose_full_screen(FpgaInputRecord& rec, int n, int output, uint32_t val, int g, PageTablePlan& p)
{
    const uint32_t bit = 1u << output;
    const bool a_by_pages = rec.page_users[kPathA] != 0;
    const bool b_by_pages = rec.page_users[kPathB] != 0;
    // use takes the path for full screen without reprogramming it.
    auto use = [&](int path) {
        rec.ex_users[size_t(path)] |= bit;
        rec.value[size_t(path)][size_t(output)] = val;
        return path;
    };
    // program rescales the path to the full frame width and all field lines, and marks it flagged
    // for this output.
    auto program = [&](int path) {
        if (n > 15)
            scale_encoder_path(p, kFrameWidth, g);
        else
            scale_path(p, n, path, kFrameWidth, g, g);
        rec.width[size_t(path)] = kFrameWidth;
        rec.flags[size_t(path)] |= bit;
        return use(path);
    };
    // Neither path can be had at the full width: up-scale the wider one, or program A when no
    // one uses it.
    auto upscale_or_program_a = [&]() {
        // Path A is reprogrammed when neither pages nor full-screen outputs use it. Otherwise the
        // wider path is taken, A on a tie, and its width must appear in kUpscales: a path at 480
        // gets mode 2 and N/M 3/2, while one at 192 has no entry and returns -1.
        if (rec.page_users[kPathA] == 0 && rec.ex_users[kPathA] == 0)
            return program(kPathA);
        const int path = rec.width[kPathA] < rec.width[kPathB] ? kPathB : kPathA;
        for (const Upscale& u : kUpscales)
            if (u.width == int(rec.width[size_t(path)])) {
                p.upscale_mode = u.mode;
                p.command[w::kUpscaleN] = u.n;
                p.command[w::kUpscaleM] = u.m;
                return use(path);
            }
        return -1;
    };
    auto program_b_or_upscale = [&]() {
        // This is reached only when no page holds B; B is reprogrammed if no full-screen output
        // holds it and the input is not above 15.
        if (rec.ex_users[kPathB] == 0 && n <= 15)
            return program(kPathB);
        return upscale_or_program_a();
    };
    auto a_as_it_is = [&]() {
        // A full-width A is shared as it is when any output has a flag bit on it or pages hold B;
        // otherwise a free B is preferred.
        if (rec.flags[kPathA] != 0 || b_by_pages)
            return use(kPathA);
        return program_b_or_upscale();
    };
    // A B already at full width is taken, unless it has no flags while a page-held A is also at
    // full width.
    if (int(rec.width[kPathB]) == kFrameWidth) {
        if (rec.flags[kPathB] == 0 && a_by_pages && int(rec.width[kPathA]) == kFrameWidth)
            return a_as_it_is();
        return use(kPathB);
    }
    // Neither path is at full width here, so when pages hold B only A or up-scaling remain.
    if (int(rec.width[kPathA]) != kFrameWidth)
        return b_by_pages ? upscale_or_program_a() : program_b_or_upscale();
    return a_as_it_is();
}

} // namespace

int plan_page_table_ex(const FpgaBoard& board, FpgaInputRecords& records, int output, int count,
                       const int* inputs, uint32_t value, uint32_t page, uint32_t val, PageTablePlan* plan)
{
    if (output < 0 || output >= kMaxOutputs)
        return QMB_ERR_CHANNEL;
    // The full-screen table takes exactly one window.
    if (count != 1)
        return QMB_ERR_WINDOW_COUNT;
    if (!inputs)
        return QMB_ERR_NULL_POINTER;
    const int n = inputs[0];
    if (n < kNoInput || n > kDecoderPicture)
        return QMB_ERR_CHANNEL;
    const int g = board.standard == 0 ? 240 : 288;
    FpgaInputRecords r = records;
    PageTablePlan p;
    TableCommand& c = p.command;
    // fill_page runs before the path choice, so an up-scaling N/M set by choose_full_screen is not
    // reset to 1/1.
    fill_page(c, board, output, count, value, page, val);
    int path = kPathA;
    if (n != kNoInput) {
        FpgaInputRecord& rec = r[size_t(n)];
        path = choose_full_screen(rec, n, output, val, g, p);
        if (path < 0) {
            if (plan) {
                *plan = PageTablePlan{};
                plan->busy_input = n;
                // The reported busy width is the wider of the two paths' widths.
                plan->busy_width = int(std::max(rec.width[kPathA], rec.width[kPathB]));
            }
            return QMB_ERR_FPGA_TABLE;
        }
        const uint32_t bit = 1u << output;
        // The path this output took is A when its bit is among A's full-screen users, and B
        // otherwise.
        const int held = (rec.ex_users[kPathA] & bit) ? kPathA : kPathB;
        const bool shared = rec.page_users[size_t(held)] != 0 || (rec.ex_users[size_t(held)] & ~bit) != 0;
        // When a page or another full-screen output shares the path and no other output has a flag
        // bit on it, both masks become 1 and the path's flags are cleared.
        if (shared && (rec.flags[size_t(held)] & ~bit) == 0) {
            c[w::kMaskA] = 1;
            c[w::kMaskB] = 1;
            rec.flags[size_t(held)] = 0;
        }
    }
    // fill_window runs after the choice so that the window reads the chosen path.
    fill_window(c, 0, n, path, kFrameWidth, fpga_divider(board));
    p.upscale_register = upscale_register(board, output);
    records = r;
    if (plan)
        *plan = std::move(p);
    return 0;
}

void release_output(FpgaInputRecords& records, int output)
{
    // An output out of range is ignored without an error.
    if (output < 0 || output >= kMaxOutputs)
        return;
    const uint32_t keep = ~(1u << output);
    for (FpgaInputRecord& rec : records)
        for (int path : {kPathA, kPathB}) {
            rec.page_users[size_t(path)] &= keep;
            rec.ex_users[size_t(path)] &= keep;
            rec.flags[size_t(path)] &= keep;
            // 16 is also the starting value of the minimum in scaler_threshold_codes, so a
            // released output never lowers it.
            rec.value[size_t(path)][size_t(output)] = 16;
        }
}

std::array<uint8_t, 16> scaler_threshold_codes(const FpgaInputRecords& records, uint32_t outputs)
{
    std::array<uint8_t, 16> codes{};
    // Only inputs 0..15 get a code. For each, the smallest value held by any selected output on
    // path A and on path B is taken; with no output selected both stay 16, giving code 0xFF.
    for (size_t i = 0; i < codes.size(); ++i) {
        uint32_t x = 16;
        uint32_t y = 16;
        for (size_t o = 0; o < size_t(kMaxOutputs); ++o)
            if (outputs >> o & 1) {
                x = std::min(x, records[i].value[kPathA][o]);
                y = std::min(y, records[i].value[kPathB][o]);
            }
        codes[i] = scaler_threshold_code(x, y);
    }
    return codes;
}

uint8_t scaler_threshold_code(uint32_t x, uint32_t y)
{
    // 1, 2, 4 and 8 map to 0, 1, 3 and 7, and any other value to 15. x goes in the low nibble and
    // y in the high one, so x 2 and y 8 give 0x71.
    auto code = [](uint32_t t) -> uint8_t { return t == 1 ? 0 : t == 2 ? 1 : t == 4 ? 3 : t == 8 ? 7 : 15; };
    return uint8_t(code(x) | code(y) << 4);
}

} // namespace qmb::display
