/*
 * Reads and writes single FPGA registers over the I2C bus at device address 0x50, logging each
 * access with the slot. A write updates the shadow of register values, and for the standard
 * register command block word 25, only after the bus reports success.
 */
#include "sdk/board/fpga_registers.h"

#include "sdk/board/shared_layout.h"

namespace qmb::board {

uint8_t fpga_read(const FpgaRegisters& fpga, int reg)
{
    if (!fpga.present) {
        fpga.log.line(core::kLevelError, "[%d]fpgaRead(%02x) FAILED - no fpga present\n", fpga.slot, reg);
        return 0xFF;
    }
    uint8_t value = 0xFF; // also what a failed read yields
    // read_byte leaves value untouched on failure, so 0xFF is returned and the bus status is
    // dropped.
    fpga.bus.read_byte(kFpgaAddress, reg & 0xFF, &value);
    fpga.log.line(core::kLevelFpgaRead, "[%d]fpgaRead(%02x) = %02x\n", fpga.slot, reg, value);
    return value;
}

int fpga_write(const FpgaRegisters& fpga, int reg, uint8_t value)
{
    // Without an FPGA the write is skipped and reported as success.
    if (!fpga.present)
        return 0;
    fpga.log.line(core::kLevelFpgaWrite, "[%d]fpgaWrite(%02x, %02x)\n", fpga.slot, reg, value);
    if (const int status = fpga.bus.write_byte(kFpgaAddress, reg & 0xFF, value); status != 0) {
        fpga.log.line(core::kLevelError, "[%d]fpgaWrite(%02x, %02x) failed (%d)\n", fpga.slot, reg, value,
                      status);
        return status;
    }
    // A negative register, or one beyond the shadow's size, reaches the chip but is not shadowed.
    if (reg >= 0 && static_cast<size_t>(reg) < fpga.shadow.size())
        fpga.shadow[static_cast<size_t>(reg)] = value;
    if (reg == kFpgaStandardRegister)
        fpga.command.store(layout::command::kFpgaRegister1, value);
    return 0;
}

} // namespace qmb::board
