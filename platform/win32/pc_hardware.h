// What the PC tells its programs about itself, taken from the machine description's `pc` line
// and its boards: the processor in the registry's hardware description, the physical memory,
// and the serial ports. The process's boot step calls install(); tests call the pieces on the
// machine they built.
#pragma once

#include <vector>

#include "platform/win32/com_ports.h"
#include "vboard/machine.h"

namespace win32::pc_hardware {

// The processor's key of the hardware description.
inline constexpr const char* processor_key =
    "HKEY_LOCAL_MACHINE\\HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";

// The serial ports: COM1 and COM2 are the PC's own (I/O 0x3F8 and 0x2F8, as many as `pc com=`
// gives), then two for every board with a UART function, in board order: the RS232 port at the
// UART's address register 0, the RS485 port 0x200 above it. Knobs (comma lists of COM numbers, or
// "all"): `com.open_fails` (the port cannot be opened), `com.request_fails` (it refuses the
// base-address request).
std::vector<com_ports::Port> com_ports_of(const vboard::Machine& machine);
void install_com_ports(const vboard::Machine& machine);

// ProcessorNameString, Identifier and ~MHz as volatile registry values, and the total memory.
void install_processor_and_memory(const vboard::Machine& machine);

void install(const vboard::Machine& machine);

} // namespace win32::pc_hardware
