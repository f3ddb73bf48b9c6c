// Finding the COM port of a board's serial port chip: the chip has its RS232 port at its address
// register 0 and its RS485 port 0x200 above; the serial driver answers each COM port's base.
#pragma once

#include <cstdint>

namespace tools {

enum class PortKind
{
    rs232,
    rs485
};

// The COM number 1..31 whose port base equals the wanted port, or -1. `uart_bar` is the chip's
// raw address register 0: its flag bits are dropped first, and 0 (no chip, or the register could
// not be read) finds nothing, since a port reporting base 0 is not this board's.
int FindComPort(PortKind kind, uint32_t uart_bar);

} // namespace tools
