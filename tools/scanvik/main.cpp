// Scanvik's program: the enumeration over the process's QMBAPI.
#include <iostream>

#include "tools/scanvik/scanvik.h"

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    auto boards = tools::qmbapi_board_source();
    tools::run_scanvik(args, *boards, std::cout);
    std::cout.flush();
    return 0;
}
