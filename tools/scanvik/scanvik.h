// Scanvik: finds the boards on the PCI bus, prints them, registers them in QMBAPI.ini under the
// numbers of the order found, and names the COM ports of their serial port chips.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "tools/common/board_source.h"

namespace tools {

// args: the command line after the program name. Always answers 0, the program's exit code.
int run_scanvik(const std::vector<std::string>& args, BoardSource& boards, std::ostream& out);

} // namespace tools
