#include "vboard/board_types.h"

#include <array>
#include <strings.h>

namespace vboard {

namespace {

constexpr uint32_t mb = 0x100000;

// One row a board type. 16 MB of SDRAM: behind the 21554 the DSP's SDRAM BAR is placed at
// 0x01000000 by default, which a larger (naturally aligned) BAR could not take.
// The PLX bridge is fitted where the board has encoder chips (and is not the
// audio-only board) or a decoder; the dual UART where the board's feature bits 6 or 7 say so.
constexpr std::array<BoardType, 5> types{{
    {"TOKAQ7", 0x100, 16 * mb, 16, 16, true, true, UpstreamBridge::ti_pci2050},
    {"TOKAQ5", 0x101, 16 * mb, 16, 16, true, true, UpstreamBridge::ti_pci2050},
    {"TOKAR7", 0x102, 16 * mb, 16, 16, true, false, UpstreamBridge::ti_pci2050},
    {"TOKAR5", 0x103, 16 * mb, 4, 16, true, true, UpstreamBridge::ti_pci2050},
    {"TOKANEB", 0x104, 16 * mb, 0, 16, false, false, UpstreamBridge::none},
}};

constexpr std::array<BridgePart, 4> bridges{{
    {UpstreamBridge::none, "none", 0, 0},
    {UpstreamBridge::ti_pci2050, "pci2050", 0x104C, 0xAC28},
    {UpstreamBridge::pericom_8150, "pi7c8150", 0x12D8, 0x8150},
    {UpstreamBridge::pericom_9x110, "pi7c9x110", 0x12D8, 0xE110},
}};

bool same_text(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace

std::span<const BoardType> board_types()
{
    return types;
}

const BoardType* find_board_type(std::string_view name)
{
    for (const auto& t : types)
        if (same_text(t.name, name))
            return &t;
    return nullptr;
}

const BoardType* find_board_type(uint16_t type_code)
{
    for (const auto& t : types)
        if (t.type_code == type_code)
            return &t;
    return nullptr;
}

const BridgePart* find_bridge_part(std::string_view keyword)
{
    for (const auto& b : bridges)
        if (same_text(b.keyword, keyword))
            return &b;
    return nullptr;
}

const BridgePart* find_bridge_part(UpstreamBridge kind)
{
    for (const auto& b : bridges)
        if (b.kind == kind)
            return &b;
    return nullptr;
}

} // namespace vboard
