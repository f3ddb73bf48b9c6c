/*
 * Enumerates the PCI boards and writes a report to `out`. The walk runs from bus 0 up to 254, or
 * from 254 down with "-r". Each board found gets the next number from 1, and its info is read
 * through BoardSource. A board whose info read fails or whose serial is unusable gets a FAILED
 * line and is skipped. The others have their serial and COM ports printed and are registered under
 * their number. The walk stops once a board numbered 8 is registered.
 */
#include "tools/scanvik/scanvik.h"

#include <cstdio>

#include "tools/common/com_search.h"
#include "tools/common/pci_config.h"
#include "tools/common/registration.h"

namespace tools {
namespace {

// The SDK reads device numbers 1..8 only: the walk ends once the eighth is registered.
constexpr int last_registered_number = 8;
// Bus 255 is not walked: the tool's numbering stays as installers know it.
constexpr int highest_bus = 254;

// snprintf truncates anything longer than 255 characters.
std::string format(const char* pattern, auto... values)
{
    char text[256];
    std::snprintf(text, sizeof text, pattern, values...);
    return text;
}

} // namespace

void ScanBoards(bool downwards, BoardSource& boards, std::ostream& out)
{
    // Without PCI access nothing is walked or registered.
    HLKHANDLE handle = open_pci_access();
    if (!handle) {
        out << "Could not open HLKPCI driver.\nPlease close all programs using talvo boards.\n";
        return;
    }
    int number = 0;
    // A callback that returns true continues the walk; one that returns false stops it.
    walk_pci(handle, downwards ? highest_bus : 0, downwards ? 0 : highest_bus,
             [&](PciPosition p, const PciConfigHeader& header) {
                 if (!is_board(header))
                     return true;
                 // Counted before the checks, so failed boards also take a number.
                 ++number;
                 out << format("Found board #%d\n", number);
                 // The same location word serves get_info and locate.
                 const PciLocation location = location_word(p);
                 BoardDescription board = boards.get_info(location);
                 std::string where = format("Board #%d at Bus%d/Slot%d/Func%d", number, int(p.bus),
                                            int(p.device), int(p.function));
                 if (board.status != 0) {
                     out << where << format(" FAILED: QMB_Board_GetInfo()=%ld\n", long(board.status));
                     return true;
                 }
                 if (!serial_is_safe(board.serial)) {
                     // Its serial would break QMBAPI.ini's lines: reported, never registered.
                     out << where << " FAILED: unusable serial number\n";
                     return true;
                 }
                 out << where << " Serial Number: " << board.serial;
                 // The board's UART picks its COM ports; a result of 0 or less means the port was
                 // not found and no line is printed.
                 uint32_t uart = boards.locate(location).uart;
                 int rs485 = FindComPort(PortKind::rs485, uart);
                 int rs232 = FindComPort(PortKind::rs232, uart);
                 if (rs485 > 0)
                     out << format(" RS485: %s%d\n", "COM", rs485);
                 if (rs232 > 0)
                     out << format(" RS232: %s%d\n", "COM", rs232);
                 out << "\n";
                 register_enumerated_board(static_cast<unsigned>(number), p, board);
                 // Returns false, ending the walk, once the board numbered 8 is registered.
                 return number != last_registered_number;
             });
    // Printed only when no board at all was found, failed ones included.
    if (number == 0)
        out << "No boards found\n";
    // Reached on every path after a successful open.
    HLK_Close(handle);
}

int run_scanvik(const std::vector<std::string>& args, BoardSource& boards, std::ostream& out)
{
    // Only the first argument is looked at; any other value, or none, walks upwards.
    ScanBoards(!args.empty() && args[0] == "-r", boards, out);
    return 0;
}

} // namespace tools
