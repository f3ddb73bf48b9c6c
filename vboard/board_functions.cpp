#include "vboard/board_functions.h"

namespace vboard {

namespace {

using namespace pci_config;

// Bits of the command register a device implements: I/O, memory, bus master, parity, SERR.
constexpr uint16_t command_bits = 0x0147;
// Status: fast back-to-back capable, medium DEVSEL; error bits are write-one-to-clear.
constexpr uint16_t status_reset = 0x0280;
constexpr uint16_t status_error_bits = 0xF900;

std::shared_ptr<ConfigSpace> common_header(uint16_t vendor, uint16_t device, uint8_t rev, uint32_t class_word,
                                           uint8_t header)
{
    auto space = std::make_shared<ConfigSpace>();
    space->set16(vendor_id, vendor);
    space->set16(device_id, device);
    space->set16(status, status_reset);
    space->set_writable(command, command_bits, 2);
    space->set_write_one_to_clear(status, status_error_bits, 2);
    space->set8(revision, rev);
    space->set8(class_code, static_cast<uint8_t>(class_word));
    space->set8(class_code + 1, static_cast<uint8_t>(class_word >> 8));
    space->set8(class_code + 2, static_cast<uint8_t>(class_word >> 16));
    space->set_writable(cache_line, 0xFFFF, 2); // cache line size, latency timer
    space->set8(header_type, header);
    return space;
}

void set_memory_window(ConfigSpace& space, uint32_t base, uint32_t size)
{
    uint32_t limit = base + size - 1;
    space.set32(0x20, ((base >> 16) & 0xFFF0) | (((limit >> 16) & 0xFFF0) << 16));
}

// Firmware has enabled memory decoding on every function it gave a memory window.
void enable_memory(ConfigSpace& space)
{
    space.set16(pci_config::command, 0x0002);
}

std::shared_ptr<ConfigSpace> type0(uint16_t vendor, uint16_t device, uint8_t rev, uint32_t class_word,
                                   uint16_t sub_vendor, uint16_t sub_id, unsigned irq,
                                   bool multifunction = false)
{
    auto space = common_header(vendor, device, rev, class_word, multifunction ? multifunction_bit : 0);
    space->set16(subsystem_vendor, sub_vendor);
    space->set16(subsystem_id, sub_id);
    space->set8(interrupt_line, static_cast<uint8_t>(irq));
    space->set8(interrupt_pin, irq ? 1 : 0); // INTA#
    space->set_writable(interrupt_line, 0xFF, 1);
    return space;
}

std::shared_ptr<ConfigSpace> type1(uint16_t vendor, uint16_t device, uint8_t rev, uint8_t primary,
                                   uint8_t secondary, uint8_t subordinate)
{
    auto space = common_header(vendor, device, rev, 0x060400, 0x01);
    space->set8(primary_bus, primary);
    space->set8(secondary_bus, secondary);
    space->set8(subordinate_bus, subordinate);
    space->set_writable(primary_bus, 0xFFFFFFFF); // bus numbers and secondary latency timer
    space->set_writable(0x1C, 0xF0F0, 2);         // I/O base and limit
    space->set16(0x1E, status_reset);             // secondary status
    space->set_write_one_to_clear(0x1E, status_error_bits, 2);
    space->set_writable(0x20, 0xFFF0FFF0); // memory base and limit
    space->set_writable(0x24, 0xFFF0FFF0); // prefetchable memory base and limit
    // As firmware leaves an unused window: base above limit (I/O, prefetchable memory).
    space->set16(0x1C, 0x00F0);
    space->set32(0x24, 0x0000FFF0);
    space->set_writable(interrupt_line, 0x0FFF00FF); // interrupt line; bridge control
    return space;
}

} // namespace

BoardWindows board_windows(unsigned board_index, const BoardType& type)
{
    uint32_t slot = pci_window_base + board_index * board_slot_size;
    return BoardWindows{slot + slot_offset::sdram,
                        type.sdram_size,
                        slot + slot_offset::dsp_registers,
                        slot + slot_offset::plx_registers,
                        slot + slot_offset::plx_local_window,
                        slot + slot_offset::uart,
                        slot + slot_offset::dec21554_csr};
}

std::shared_ptr<ConfigSpace> make_dsp_function(const BoardType& type, const BoardDescription& board,
                                               uint32_t sdram, uint32_t registers)
{
    // A media processor: class "other multimedia"; max latency and min grant as a bus master.
    auto space =
        type0(dsp_vendor, dsp_device, 0x01, 0x048000, board_subsystem_vendor, board.type_code, board.irq);
    space->set8(0x3E, 0x02);
    space->set8(0x3F, 0x18);
    space->set_bar(0, BarKind::memory32, sdram, type.sdram_size);
    space->set_bar(1, BarKind::memory32, registers, dsp_register_window_size);
    if (sdram)
        enable_memory(*space);
    return space;
}

std::shared_ptr<ConfigSpace> make_plx_function(const BoardDescription& board, const BoardWindows& windows)
{
    auto space =
        type0(plx_vendor, plx_device, 0x0B, 0x068000, plx_subsystem_vendor, plx_subsystem_id, board.irq);
    space->set_bar(0, BarKind::memory32, windows.plx_registers, plx_register_size);
    space->set_bar(2, BarKind::memory32, windows.plx_local_window, plx_local_window_size);
    enable_memory(*space);
    return space;
}

std::shared_ptr<ConfigSpace> make_uart_function(const BoardDescription& board, const BoardWindows& windows)
{
    // Dual UART, 16550-compatible serial controller; RS232 channel at BAR0, RS485 0x200 above.
    auto space = type0(uart_vendor, uart_device, 0x02, 0x070002, 0, 0, board.irq);
    space->set_bar(0, BarKind::memory32, windows.uart, uart_window_size);
    enable_memory(*space);
    return space;
}

std::shared_ptr<ConfigSpace> make_dec21554_function(const BoardDescription& board,
                                                    const BoardWindows& windows,
                                                    std::shared_ptr<ConfigSpace> dsp)
{
    auto space = type0(dec21554_vendor, dec21554_device, 0x01, 0x068000, board_subsystem_vendor,
                       board.type_code, board.irq);
    // BAR0: the bridge's own registers; BAR2 and BAR3: downstream windows onto the DSP's SDRAM
    // and register window (the second and third memory resources).
    space->set_bar(0, BarKind::memory32, windows.dec21554_csr, dec21554_csr_size);
    space->set_bar(2, BarKind::memory32, windows.sdram, windows.sdram_size);
    space->set_bar(3, BarKind::memory32, windows.dsp_registers, dsp_register_window_size);
    enable_memory(*space);
    // Secondary command/status, secondary CSR BARs, upstream and downstream translation bases,
    // setup registers: plain read/write here.
    for (uint8_t offset : {0x44, 0x50, 0x54, 0x58, 0x90, 0x98, 0x9C, 0xA4})
        space->set_writable(offset, 0xFFFFFFFF);
    space->set_writable(0x80, 0xFFFFFFFF); // downstream configuration address
    space->set_writable(0x84, 0xFFFFFFFF); // downstream configuration data
    auto target = [dsp](uint32_t address) -> ConfigSpace* {
        // Type 0 cycle: one IDSEL bit among 31..16, function in 10..8, register in 7..2.
        uint32_t select = address & 0xFFFF0000u;
        uint32_t function = (address >> 8) & 7;
        return select == (0x10000u << dec21554_dsp_line) && function == 0 ? dsp.get() : nullptr;
    };
    std::weak_ptr<ConfigSpace> self = space;
    space->hook_read(0x84, [self, target](uint32_t) -> uint32_t {
        auto bridge = self.lock();
        uint32_t address = bridge ? bridge->get32(0x80) : 0;
        ConfigSpace* device = target(address);
        return device ? device->read(static_cast<uint8_t>(address & 0xFC), 4) : 0xFFFFFFFFu;
    });
    space->hook_write(0x84, [self, target](uint32_t value) {
        auto bridge = self.lock();
        uint32_t address = bridge ? bridge->get32(0x80) : 0;
        if (ConfigSpace* device = target(address))
            device->write(static_cast<uint8_t>(address & 0xFC), value, 4);
    });
    return space;
}

std::shared_ptr<ConfigSpace> make_upstream_bridge(const BridgePart& part, uint8_t primary, uint8_t secondary,
                                                  uint32_t window_base, uint32_t window_size)
{
    auto space = type1(part.vendor, part.device, 0x02, primary, secondary, secondary);
    set_memory_window(*space, window_base, window_size);
    enable_memory(*space);
    // General-purpose output and chip control dwords the board software drives (LEDs, resets).
    for (uint8_t offset : {0x64, 0x78, 0xF0})
        space->set_writable(offset, 0xFFFFFFFF);
    return space;
}

std::shared_ptr<ConfigSpace> make_host_bridge()
{
    auto space = type0(0x8086, 0x1130, 0x02, 0x060000, 0, 0, 0);
    return space;
}

std::shared_ptr<ConfigSpace> make_controller_hub_function(uint8_t function)
{
    // The I/O controller hub: LPC bridge, IDE and SMBus functions of one multi-function device.
    switch (function) {
    case 0:
        return type0(0x8086, 0x2440, 0x05, 0x060100, 0, 0, 0, true);
    case 1:
        return type0(0x8086, 0x244B, 0x05, 0x01018A, 0x8086, 0x2440, 0, true);
    case 3:
        return type0(0x8086, 0x2443, 0x05, 0x0C0500, 0x8086, 0x2440, 0, true);
    default:
        return nullptr;
    }
}

std::shared_ptr<ConfigSpace> make_hub_bridge(uint16_t device, uint8_t subordinate, uint32_t window_size)
{
    auto space = type1(0x8086, device, 0x05, 0, 1, subordinate);
    if (window_size) {
        set_memory_window(*space, pci_window_base, window_size);
        enable_memory(*space);
    }
    return space;
}

} // namespace vboard
