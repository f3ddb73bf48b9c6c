#include "vboard/board_population.h"

namespace vboard {

namespace {

constexpr uint32_t mb = population_mb;

// The four-chip boards carry one 64 MB chip (the one with audio and the second path) and three
// 32 MB chips; the one-chip boards differ in memory and in what the chip does.
// clang-format off
constexpr std::array<BoardPopulation, 5> rows{{
    // type  chips flags         chip memory                             dec  dec memory vin mon ain aout din dout temp  leds button fpga
    {0x100, 4, {3, 0, 0, 0}, {64 * mb, 32 * mb, 32 * mb, 32 * mb}, 1, 32 * mb,  16, 2, 4, 1, 16, 16, true, 2, true, true},
    {0x101, 1, {3, 0, 0, 0}, {128 * mb, 0, 0, 0},                  1, 128 * mb, 16, 2, 4, 1, 16, 16, true, 2, true, true},
    {0x102, 4, {3, 0, 0, 0}, {64 * mb, 32 * mb, 32 * mb, 32 * mb}, 1, 32 * mb,  16, 1, 4, 1, 16, 16, true, 2, true, true},
    {0x103, 1, {2, 0, 0, 0}, {32 * mb, 0, 0, 0},                   0, 0,        4,  2, 4, 1, 16, 16, true, 2, true, true},
    {0x104, 1, {6, 0, 0, 0}, {32 * mb, 0, 0, 0},                   0, 0,        0,  0, 4, 1, 16, 16, true, 0, true, false},
}};
// clang-format on

} // namespace

std::array<BoardPopulation, 5> const& board_populations()
{
    return rows;
}

const BoardPopulation* find_population(uint16_t type_code)
{
    for (const auto& r : rows)
        if (r.type_code == type_code)
            return &r;
    return nullptr;
}

unsigned monitor_outputs(const BoardPopulation& row, int board_revision)
{
    if (row.type_code == 0x103 && board_revision < 1)
        return 1;
    return row.monitor_outputs;
}

uint8_t i2c_switch_address(uint16_t type_code, int board_revision, int assembly)
{
    if (assembly == 0xFF)
        assembly = 0;
    bool low = false;
    switch (type_code) {
    case 0x100:
        low = board_revision > 1;
        break;
    case 0x101:
    case 0x102:
        low = board_revision > 2;
        break;
    case 0x103:
        low = board_revision > 0 || (board_revision == 0 && assembly > 3);
        break;
    case 0x104:
        low = true;
        break;
    default:
        break;
    }
    return low ? i2c_address::switch_low : i2c_address::switch_high;
}

std::string_view fpga_image_name(uint16_t type_code, int board_revision)
{
    switch (type_code) {
    case 0x100:
        return "TOKA-FPGA";
    case 0x101:
        return board_revision >= 3 ? "TOKAS3W-FPGA" : "TOKAS3-FPGA";
    case 0x102:
        return "TOKAS9-FPGA";
    case 0x103:
        return "TOKAS3-FPGA";
    default:
        return {};
    }
}

} // namespace vboard
