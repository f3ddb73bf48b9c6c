/*
 * Finds the COM number whose port sits at a given port of a board's serial chip. The chip's raw
 * address register is reduced to its base, moved up by 0x200 for the RS485 port, and then each COM
 * name from the first number to the last is opened and asked for its base address. The first port
 * whose answer equals the wanted address wins.
 */
#include "tools/common/com_search.h"

#include <string>

#include "platform/win32/com_ports.h"
#include "platform/win32/files.h"

namespace tools {
namespace {

constexpr uint32_t rs485_offset = 0x200;

// Example: 0xE401 is an I/O register and becomes 0xE400; 0xE408 is a memory register and also
// becomes 0xE400.
uint32_t bar_address(uint32_t bar)
{
    // Bit 0 set: an I/O register (two flag bits); clear: a memory register (four).
    return (bar & 1) ? (bar & ~0x3u) : (bar & ~0xFu);
}

} // namespace

int FindComPort(PortKind kind, uint32_t uart_bar)
{
    uint32_t base = bar_address(uart_bar);
    // A base of 0 returns at once, without opening any port.
    if (base == 0)
        return -1;
    uint32_t wanted = kind == PortKind::rs485 ? base + rs485_offset : base;
    for (unsigned n = win32::com_ports::first_number; n <= win32::com_ports::last_number; ++n) {
        std::string name = "\\\\.\\COM" + std::to_string(n);
        HANDLE port = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        // A port that cannot be opened is skipped, not treated as an end of the search.
        if (port == INVALID_HANDLE_VALUE)
            continue;
        uint8_t in[8] = {}, out[8] = {};
        DWORD returned = 0;
        BOOL ok = DeviceIoControl(port, IOCTL_SERIAL_BASE_ADDRESS, in, sizeof in, out, sizeof out, &returned,
                                  nullptr);
        // The handle is closed before the answer is looked at, so every opened port is released on
        // every path.
        CloseHandle(port);
        if (!ok)
            continue;
        // The first four bytes are read as a little-endian word; `out` starts zeroed, so a shorter
        // answer leaves zeros in its upper bytes.
        uint32_t reported =
            uint32_t(out[0]) | uint32_t(out[1]) << 8 | uint32_t(out[2]) << 16 | uint32_t(out[3]) << 24;
        if (reported == wanted)
            return static_cast<int>(n);
    }
    return -1;
}

} // namespace tools
