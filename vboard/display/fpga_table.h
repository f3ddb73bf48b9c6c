// The DSP's FPGA display table command (voutCommand 6): the arguments the host leaves in command
// block words 89..175 for one page of one output, decoded and checked against what the board is
// (its FPGA design, its encoder count) and what the video decoder chips' scalers hold. A table
// that cannot be a page (no such layout, an input or output the board has not, a field address
// that is no path of its input) is refused; one that is a page but disagrees with the scalers is
// taken, and every disagreement is reported, as the picture then shows a wrongly scaled window.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "vboard/display/board_layouts.h"

namespace vboard::display {

// The table's words in the command block.
namespace table_word {
inline constexpr uint32_t window_count = 89;
inline constexpr uint32_t output = 90;
inline constexpr uint32_t first_monitor_output = 91; // the board's encoder count
inline constexpr uint32_t display_count = 92;
inline constexpr uint32_t divider = 93;
inline constexpr uint32_t r7_design = 94; // 1 on the design whose FPGA exchanges windows
inline constexpr uint32_t page = 95;
inline constexpr uint32_t value = 96;
inline constexpr uint32_t page_count = 97; // the `val` argument
inline constexpr uint32_t mask_a = 98;
inline constexpr uint32_t mask_b = 99;
inline constexpr uint32_t inputs = 100; // then one word a window for each of:
inline constexpr uint32_t first_fields = 117;
inline constexpr uint32_t second_fields = 134;
inline constexpr uint32_t widths = 151;
inline constexpr uint32_t width_constants = 168; // six
inline constexpr uint32_t upscale_n = 174;
inline constexpr uint32_t upscale_m = 175;
} // namespace table_word

inline constexpr uint32_t table_first_word = table_word::window_count;
inline constexpr uint32_t table_words = table_word::upscale_m + 1 - table_first_word;
static_assert(table_words == 87);

struct BoardFacts
{
    uint16_t type_code = 0x100;
    int revision = 0;
    unsigned encoders = 0; // encoder chips: the first monitor output's number
    unsigned monitors = 0;
    unsigned video_inputs = 16;
    bool decoder = true; // the decoder's picture is input 16
};

// What one video decoder scaler path holds: the horizontal and vertical values last written.
struct ScalerPath
{
    uint16_t horizontal = 0;
    uint16_t vertical = 0;
};
using ScalerState = std::array<std::array<ScalerPath, 2>, 16>; // [input][path]

struct TableWindow
{
    int input = -1; // -1: no input
    int path = -1;  // 0 A, 1 B, -1 for no input
    int width = 0;  // the window's width as the table gives it
};

struct FpgaTable
{
    int output = 0;
    int windows = 0;
    int page = 0;
    int pages = 1; // the `val` argument: the output's page count
    uint32_t value = 0;
    uint32_t mask_a = 0, mask_b = 0;
    uint32_t upscale_n = 1, upscale_m = 1;
    std::array<TableWindow, max_windows> window{};
};

struct TableCheck
{
    bool refused = false;            // not a page: the command fails and nothing is kept
    std::vector<std::string> errors; // every problem found, refusals and disagreements
};

TableCheck decode_table(std::span<const uint32_t> words, const BoardFacts& board, const ScalerState& scalers,
                        int standard, FpgaTable* table);

} // namespace vboard::display
