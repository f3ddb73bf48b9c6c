// The five board types and the PCI functions each carries: data, one row a board type. The
// identities are the board's own (what the hardware answers), kept here independently of the
// host software's tables so that a mistake on either side shows up as a failing test.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace vboard {

enum class FunctionRole
{
    dsp,             // the media processor: BAR0 SDRAM, BAR1 register window
    plx,             // PLX local-bus bridge at device + 1: BAR0 registers, BAR2 local-bus window 0
    uart,            // dual UART at device + 2
    upstream_bridge, // PCI-to-PCI bridge above the board (one of three known parts)
    dec21554,        // non-transparent bridge variant: the board's function, the DSP behind it
};

// PCI identities the board answers with.
inline constexpr uint16_t dsp_vendor = 0x1131;
inline constexpr uint16_t dsp_device = 0x5402;
inline constexpr uint16_t board_subsystem_vendor = 0x4B52;
inline constexpr uint16_t plx_vendor = 0x4B52;
inline constexpr uint16_t plx_device = 0x0100;
inline constexpr uint16_t plx_subsystem_vendor = 0x4B52;
inline constexpr uint16_t plx_subsystem_id = 0x0100;
inline constexpr uint16_t uart_vendor = 0x13A8;
inline constexpr uint16_t uart_device = 0x0152;
inline constexpr uint16_t dec21554_vendor = 0x1011;
inline constexpr uint16_t dec21554_device = 0x0046;

// Window sizes.
inline constexpr uint32_t plx_register_size = 0x100;        // 256 bytes mapped by the SDK
inline constexpr uint32_t plx_local_window_size = 0x100000; // four encoder chips x 0x20000 fit
inline constexpr uint32_t uart_window_size = 0x1000;
// The DSP register window reaches past 0x106040, so it needs at least 2 MB.
inline constexpr uint32_t dsp_register_window_size = 0x200000;

enum class UpstreamBridge
{
    none,
    ti_pci2050,
    pericom_8150,
    pericom_9x110
};

struct BridgePart
{
    UpstreamBridge kind;
    std::string_view keyword; // as written in a machine description
    uint16_t vendor;
    uint16_t device;
};
const BridgePart* find_bridge_part(std::string_view keyword);
const BridgePart* find_bridge_part(UpstreamBridge kind);

struct BoardType
{
    std::string_view name; // "TOKAQ7"
    uint16_t type_code;    // the DSP's subsystem ID
    uint32_t sdram_size;   // DSP BAR0
    unsigned video_inputs; // camera inputs
    unsigned alarm_inputs;
    bool has_plx;  // encoders (not audio-only) or a decoder
    bool has_uart; // feature bits 6 or 7
    UpstreamBridge default_bridge;
};

std::span<const BoardType> board_types();
const BoardType* find_board_type(std::string_view name); // exact, case-insensitive
const BoardType* find_board_type(uint16_t type_code);

} // namespace vboard
