// Scanvik with the board queries answered from QMB_MACHINE's machine, and that machine's COM ports
// installed as the boot step installs them.
#include <iostream>

#include "platform/win32/pc_hardware.h"
#include "tools/scanvik/scanvik.h"
#include "tools/testing/machine_board_source.h"
#include "vboard/machine.h"

int main(int argc, char** argv)
{
    try {
        win32::pc_hardware::install(vboard::Machine::instance());
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 2;
    }
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    tools::MachineBoardSource boards;
    tools::run_scanvik(args, boards, std::cout);
    std::cout.flush();
    return 0;
}
