// The FPGA page tables of one page of an output: for each window, which of its input's two
// scaler paths feeds it and at which width, the video decoder scaler writes that programming a
// path needs, and the arguments of the DSP's table command. This is the planning half of
// fpgaBuildMagicTable and fpgaBuildMagicTableEx; sending the command and waiting for the DSP is
// the caller's. Pure: the input records are plain data the caller keeps in its device record.
#pragma once

#include "sdk/display/encoder_regions.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qmb::display {

inline constexpr int kInputRecords = 17; // the 16 video inputs, then the decoder's picture
inline constexpr int kDecoderPicture = 16;
inline constexpr int kPathA = 0;
inline constexpr int kPathB = 1;

// What the host last programmed into one input's two scaler paths, and who uses them. Path A's
// per-output values are also the x scaler thresholds of the output, path B's the y thresholds.
struct FpgaInputRecord
{
    std::array<uint32_t, 2> width{};      // words 0, 1
    std::array<uint32_t, 2> page_users{}; // words 2, 3: outputs using the path through the page builder
    std::array<uint32_t, 2> ex_users{};   // words 4, 5: the same through the full-screen builder
    std::array<uint32_t, 2> flags{};      // words 6, 7: outputs using the path with the window flag
    std::array<std::array<uint32_t, kMaxOutputs>, 2> value{}; // words 8..14 and 15..21
    bool operator==(const FpgaInputRecord&) const = default;
};
using FpgaInputRecords = std::array<FpgaInputRecord, kInputRecords>;

struct FpgaBoard
{
    int type = 0;          // board type code; its low byte picks the FPGA design
    int revision = 0;      // board revision
    int standard = 0;      // 0 NTSC, 1 PAL
    int encoders = 0;      // encoder count of the board type's row: the first monitor output's number
    int monitors = 0;      // monitor output count
    int display_count = 0; // display output count handed to the DSP
};

// 4 on the boards whose FPGA halves addresses and widths (type low byte 0 or 2, or 1 from
// revision 3 on), else 2.
int fpga_divider(const FpgaBoard& board);

// One 16-bit write to a video decoder chip's scaler (most significant byte first on the wire).
struct ScalerWrite
{
    uint8_t address = 0; // I2C address of the chip of inputs 4k..4k+3: 0x70 + 2k
    uint8_t reg = 0;
    uint16_t value = 0;
    bool operator==(const ScalerWrite&) const = default;
};

// Arguments of the DSP's table command, words 89 to 175 of the command block. The virtual board
// names them again on its side, so that each side checks the other.
namespace table_word {
inline constexpr int kWindowCount = 89;
inline constexpr int kOutput = 90;
inline constexpr int kFirstMonitorOutput = 91; // the board type row's encoder count
inline constexpr int kDisplayCount = 92;
inline constexpr int kDivider = 93;  // fpga_divider
inline constexpr int kR7Design = 94; // 1 on the design whose FPGA exchanges windows
inline constexpr int kPage = 95;
inline constexpr int kValue = 96; // the `value` argument
inline constexpr int kVal = 97;   // the `val` argument
inline constexpr int kMaskA = 98; // window masks of the two paths
inline constexpr int kMaskB = 99;
inline constexpr int kInputs = 100;      // one word a window, 17 windows
inline constexpr int kFirstFields = 117; // field addresses of each window
inline constexpr int kSecondFields = 134;
inline constexpr int kWidths = 151;
inline constexpr int kWidthConstants = 168; // six, divided by the divider
inline constexpr int kUpscaleN = 174;       // the up-scaling's N/M ratio
inline constexpr int kUpscaleM = 175;
inline constexpr int kLast = kUpscaleM;
} // namespace table_word

struct TableCommand
{
    static constexpr int kFirstWord = table_word::kWindowCount;
    static constexpr int kWords = table_word::kLast + 1 - kFirstWord;
    std::array<uint32_t, kWords> words{};
    uint32_t& operator[](int word) { return words[std::size_t(word - kFirstWord)]; }
    uint32_t operator[](int word) const { return words[std::size_t(word - kFirstWord)]; }
};

struct PageTablePlan
{
    TableCommand command;
    std::vector<ScalerWrite> scaler;        // in the order they are written
    std::vector<ChipCommand> encoder_scale; // inputs above 15: to encoder chip 0
    uint32_t disable_mask = 0;              // outputs to switch off in register 0x63 before the tables change
    int upscale_register = -1; // FPGA register to write the upscale mode to after the send, or -1
    uint32_t upscale_mode = 0;
    int busy_input = -1; // with QMB_ERR_FPGA_TABLE: the input and width that found no path
    int busy_width = 0;
};

// fpgaBuildMagicTable: a page of `count` windows of `output`. On success the records hold the
// paths taken and `plan` what to write and send. QMB_ERR_WINDOW_COUNT for a count that is not a
// layout, QMB_ERR_CHANNEL for an input outside -1..16 or an output outside 0..6, and
// QMB_ERR_FPGA_TABLE when both paths of an input are held at other widths (busy_input and
// busy_width say which); on a refusal the records are left as they were.
int plan_page_table(const FpgaBoard& board, FpgaInputRecords& records, int output, int count,
                    const int* inputs, uint32_t value, uint32_t page, uint32_t val, PageTablePlan* plan);

// fpgaBuildMagicTableEx: one full-screen window (count must be 1) of `output`, up-scaled by the
// FPGA from a smaller path when neither path can be had at the full width. The statuses are
// those of plan_page_table; QMB_ERR_FPGA_TABLE also when the only path to up-scale from is one
// the FPGA cannot up-scale (176 or 192 pixels wide). On success `plan` also carries the upscale
// mode and its N/M ratio (words 174 and 175).
int plan_page_table_ex(const FpgaBoard& board, FpgaInputRecords& records, int output, int count,
                       const int* inputs, uint32_t value, uint32_t page, uint32_t val, PageTablePlan* plan);

// Before a new sequence of `output`: the output leaves every input's six user and flag masks and
// its x and y thresholds go back to 16, in all 17 records.
void release_output(FpgaInputRecords& records, int output);

// The scaler threshold code of each video input 0..15: its smallest x and y thresholds over the
// outputs in `outputs` (bit per output number), 16 when none of them has a smaller one.
std::array<uint8_t, 16> scaler_threshold_codes(const FpgaInputRecords& records, uint32_t outputs);

// Scaler threshold code of an input, from the smallest x and y thresholds over the outputs:
// x 1, 2, 4, 8, other as 0, 1, 3, 7, 15 in the low nibble, y the same in the high nibble.
uint8_t scaler_threshold_code(uint32_t x, uint32_t y);

} // namespace qmb::display
