// The serial ports "\\.\COM1".."\\.\COM31" as the serial port driver offers them: each open
// answers the driver's base-address request (IOCTL_SERIAL_BASE_ADDRESS below) with the port's
// base in the first 32-bit word of an 8-byte answer. Which ports exist is the PC's business
// (pc_hardware.h fills them from the machine); this file only registers and answers them.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/win32/win32_types.h"

// The serial driver's request for a port's base address: 8-byte input (unused), 8-byte output.
#define IOCTL_SERIAL_BASE_ADDRESS 0x80052048u

namespace win32::com_ports {

constexpr unsigned first_number = 1;
constexpr unsigned last_number = 31;

struct Port
{
    unsigned number = 0;     // n of "COMn", 1..31
    uint32_t base = 0;       // I/O port or memory address of the port's registers
    bool open_fails = false; // CreateFile on it fails (a port another program holds)
    bool request_fails = false;
};

// Registers these ports (numbers outside 1..31 are ignored) and removes every COM device that an
// earlier call registered but this one does not list. Opens already made keep their answer.
void install(const std::vector<Port>& ports);
// The ports that install() registered, by number.
std::vector<Port> installed();

} // namespace win32::com_ports
