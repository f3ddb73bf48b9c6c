// Machine descriptions come from a file anyone can edit: parsing never crashes, and whatever
// parses builds a machine.
#include <cstddef>
#include <cstdint>
#include <string>

#include "vboard/machine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    try {
        auto description =
            vboard::MachineDescription::parse(std::string(reinterpret_cast<const char*>(data), size));
        vboard::Machine machine(description);
        machine.memory().set_log_unmapped(false);
        for (const auto& board : machine.boards())
            machine.pci().config_read(board->description().bus, board->description().device, 0, 0, 4);
    } catch (const vboard::DescriptionError&) {
    }
    return 0;
}
