// The machine description: which boards are installed, where, and with which faults. Line format
// (one statement per line, '#' starts a comment, fields separated by blanks, keys lower case):
//
//   board <TYPE> [bus=<n>] [device=<n>] [serial=<text>] [bridge=<part>] [variant=<v>] [irq=<n>]
//         [revision=<n>] [assembly=<n>] [cameras=<list>] [alarms=<bits>] [temperature=<celsius>]
//   fault <knob>=<value> [board=<index>]
//   chipset hub=<device id>
//
// Numbers are decimal or 0x-prefixed hexadecimal.
// TYPE: TOKAQ7, TOKAQ5, TOKAR7, TOKAR5, TOKANEB (case-insensitive) or a type code 0x100..0x104.
// bus/device: the DSP function's position (bus 2..254, device 0..29 so that device + 2 fits);
//   the PLX bridge is at device + 1, the UART at device + 2. Default: device 0 on the lowest bus
//   from 2 up that no other board names. The upstream bridge of a board sits on bus 1, device =
//   the board's index, with the board's bus as its secondary bus; bus 1 hangs off the chipset's
//   PCI bridge at 0:30.0. Two boards with upstream bridges cannot share a bus.
// serial: up to 12 characters [A-Za-z0-9-]; default "TK" + type code, bus and device in digits.
// irq: the board's interrupt line, 1..255 (default 16 + the board's index); boards may share one.
// bridge: pci2050 | pi7c8150 | pi7c9x110 | none (default: pci2050; none for TOKANEB).
// variant: direct (default) | dec21554 (the board's function is a DEC 21554 bridge, the DSP behind it).
// cameras: comma list of inputs with signal, e.g. "1,2,5" or "all" or "none" (default all).
// alarms: initial alarm input levels as a hex mask (default 0).
// temperature: degrees Celsius, -55..125 (default 40).
// fault: a named knob for a later module; board=<index> scopes it to one board (0-based).
//   Knobs are kept as text; the module that owns a knob interprets its value.
//
// chipset hub: device ID of the Intel (0x8086) PCI bridge at 0:30.0 (default 0x244E).
// At most max_boards boards.
//
// Without a description (QMB_MACHINE unset) the machine is "board TOKAQ7".
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "vboard/board_types.h"

namespace vboard {

class DescriptionError : public std::runtime_error
{
public:
    // source: the file's name, when there is one.
    DescriptionError(int line, const std::string& message, const std::string& source = {});
    int line() const { return line_; } // 1-based; 0 for the whole description
    const std::string& message() const { return message_; }

private:
    int line_;
    std::string message_;
};

enum class BoardVariant
{
    direct,
    dec21554
};

struct BoardDescription
{
    int line = 0; // where it was described (0: built in)
    uint16_t type_code = 0x100;
    uint8_t bus = 0;
    uint8_t device = 0;
    std::string serial;
    UpstreamBridge bridge = UpstreamBridge::ti_pci2050;
    BoardVariant variant = BoardVariant::direct;
    unsigned irq = 16;
    int revision = 2;
    int assembly = 0;
    std::vector<bool> camera_signal; // per video input, from input 1
    uint32_t alarm_inputs = 0;
    double temperature = 40.0;
    std::map<std::string, std::string> faults; // this board's knobs
};

struct MachineDescription
{
    std::vector<BoardDescription> boards;
    std::map<std::string, std::string> faults; // machine-wide knobs
    uint16_t hub_bridge_device = 0x244E;

    static constexpr unsigned max_boards = 16;

    // Throws DescriptionError naming the offending line.
    static MachineDescription parse(const std::string& text);
    static MachineDescription default_machine();
    // From QMB_MACHINE's file, or the default machine when unset.
    static MachineDescription from_environment();
};

} // namespace vboard
