// The configuration spaces of the functions a board carries and of the chipset around it. What
// each function answers (identities, classes, which bits software may write) is set here; where
// the functions sit and which BAR addresses they get is the machine's layout.
#pragma once

#include <cstdint>
#include <memory>

#include "vboard/board_types.h"
#include "vboard/description.h"
#include "vboard/pci_bus.h"

namespace vboard {

// Physical layout: board i owns a 64 MB slot of the PCI memory window.
inline constexpr uint32_t pci_window_base = 0x80000000u;
inline constexpr uint32_t board_slot_size = 0x04000000u;
namespace slot_offset {
inline constexpr uint32_t sdram = 0x00000000u;
inline constexpr uint32_t dsp_registers = 0x02000000u;
inline constexpr uint32_t plx_local_window = 0x02400000u;
inline constexpr uint32_t plx_registers = 0x02500000u;
inline constexpr uint32_t uart = 0x02501000u;
inline constexpr uint32_t dec21554_csr = 0x02502000u;
} // namespace slot_offset

inline constexpr uint32_t dec21554_csr_size = 0x1000;
// The secondary-bus device line the DSP answers on behind the 21554 (selected by 0x10000 << line).
inline constexpr unsigned dec21554_dsp_line = 0;

// Interrupt source ids on a board's line: board index << 8 | function.
inline constexpr uint32_t interrupt_source(unsigned board_index, unsigned function)
{
    return (board_index << 8) | function;
}

struct BoardWindows
{
    uint32_t sdram;
    uint32_t sdram_size;
    uint32_t dsp_registers;
    uint32_t plx_registers;
    uint32_t plx_local_window;
    uint32_t uart;
    uint32_t dec21554_csr;
};
BoardWindows board_windows(unsigned board_index, const BoardType& type);

// The DSP's own configuration space. With sdram/registers 0 its BARs start unassigned (behind the
// 21554, where the driver programs them).
std::shared_ptr<ConfigSpace> make_dsp_function(const BoardType& type, const BoardDescription& board,
                                               uint32_t sdram, uint32_t registers);
std::shared_ptr<ConfigSpace> make_plx_function(const BoardDescription& board, const BoardWindows& windows);
std::shared_ptr<ConfigSpace> make_uart_function(const BoardDescription& board, const BoardWindows& windows);
// The 21554 in the board's place, forwarding configuration cycles on its secondary side through
// its dwords 0x80 (address) and 0x84 (data) to `dsp`.
std::shared_ptr<ConfigSpace> make_dec21554_function(const BoardDescription& board,
                                                    const BoardWindows& windows,
                                                    std::shared_ptr<ConfigSpace> dsp);
// Bridges forward the memory window [window_base, window_base + window_size) downstream.
std::shared_ptr<ConfigSpace> make_upstream_bridge(const BridgePart& part, uint8_t primary, uint8_t secondary,
                                                  uint32_t window_base, uint32_t window_size);
std::shared_ptr<ConfigSpace> make_host_bridge();
// Functions 0, 1 and 3 of the multi-function controller hub at 0:31 (null for the others).
std::shared_ptr<ConfigSpace> make_controller_hub_function(uint8_t function);
std::shared_ptr<ConfigSpace> make_hub_bridge(uint16_t device, uint8_t subordinate, uint32_t window_size);

} // namespace vboard
