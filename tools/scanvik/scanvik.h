// Scanvik: finds the boards on the PCI bus, prints them, registers them in QMBAPI.ini under the
// numbers of the order found, and names the COM ports of their serial port chips.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "tools/common/board_source.h"

namespace tools {

// The board walk, buses 0 to 254 or, `downwards`, 254 to 0: every board found is printed and
// registered under the number of its place in the order.
void ScanBoards(bool downwards, BoardSource& boards, std::ostream& out);

// The program: args, the command line after the program name, ask for the walk downwards with
// "-r" first. Always answers 0, the program's exit code.
int run_scanvik(const std::vector<std::string>& args, BoardSource& boards, std::ostream& out);

} // namespace tools
