// The machine description: which boards are installed, where, and with which faults. Line format
// (one statement per line, '#' starts a comment, fields separated by blanks, keys lower case):
//
//   board <TYPE> [bus=<n>] [device=<n>] [serial=<text>] [bridge=<part>] [variant=<v>] [irq=<n>]
//         [revision=<n>] [assembly=<n>] [cameras=<list>] [alarms=<bits>] [temperature=<celsius>]
//   fault <knob>=<value> [board=<index>]
//   chipset hub=<device id>
//   camera <n> standard=ntsc|pal [board=<index>]
//   at <time> alarm <n>=on|off [board=<index>]
//   at <time> camera <n>=lost|signal [board=<index>]
//   at <time> temperature <celsius> [board=<index>]
//   at <time> button on|off [board=<index>]
//   at <time> motion <n>=on|off [board=<index>]
//   audio <n> tone=<hz> [board=<index>]
//   pc [memory=<MB>] [cpu="<name>"] [mhz=<n>] [com=<n>]
//   display [count=<n>] [width=<n>] [height=<n>] [format=<f>] [overlay=yes|no]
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
// camera standard: what a camera sends (default pal); inputs are counted from 1, as in cameras=.
// at: what the world does to a board (default board 0) at a time after its DSP started: <n>s or
//   <n>ms, up to 100000 s. Alarm inputs and cameras are counted from 1; a lost camera has no
//   signal until a later `signal`; temperature -55..125 degrees; a camera's motion lasts from
//   `on` to a later `off` (what the encoder chips report as motion).
// audio tone: the tone an audio input hears, 50..3900 Hz (inputs counted from 1; default 440 Hz
//   plus 110 Hz for each input after the first).
// pc: the PC around the boards (default memory=512 cpu="Virtual Pentium 4" mhz=2800 com=2;
//   memory 16..65536 MB, mhz 100..10000, com 0..2 ports of its own).
// display: the PC's display devices (default count=1 width=1024 height=768 format=rgb32
//   overlay=yes; count 0..4, width 320..4096, height 200..4096, format rgb565, rgb555, rgb24,
//   rgb32, yv12, uyvy or y800).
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
    std::vector<bool> camera_ntsc;   // per video input, from input 1: sends 60 Hz
    uint32_t alarm_inputs = 0;
    double temperature = 40.0;
    std::map<unsigned, double> audio_tones;    // per audio input, from 0: the tone it hears (Hz)
    std::map<std::string, std::string> faults; // this board's knobs
};

// One scripted happening on a board.
enum class ScriptAction
{
    alarm,       // value 1 on, 0 off
    camera,      // value 1 signal, 0 lost
    temperature, // value: degrees Celsius
    button,      // value 1 pressed, 0 released
    motion,      // value 1 on, 0 off (input: the camera)
};

struct ScriptStep
{
    int line = 0;
    unsigned board = 0;
    uint32_t at_ms = 0; // after the board's DSP started
    ScriptAction action = ScriptAction::alarm;
    unsigned input = 0; // alarm input or camera, from 0
    int value = 0;
};

struct PcDescription
{
    uint32_t memory_mb = 512;
    std::string cpu = "Virtual Pentium 4";
    unsigned mhz = 2800;
    unsigned com = 2; // the PC's own serial ports (COM1, COM2)
};

struct DisplayDescription
{
    unsigned count = 1;
    unsigned width = 1024;
    unsigned height = 768;
    std::string format = "rgb32";
    bool overlay = true;
};

struct MachineDescription
{
    std::vector<BoardDescription> boards;
    std::map<std::string, std::string> faults; // machine-wide knobs
    uint16_t hub_bridge_device = 0x244E;
    std::vector<ScriptStep> script; // in the order written
    PcDescription pc;
    DisplayDescription display;

    static constexpr unsigned max_boards = 16;

    // Throws DescriptionError naming the offending line.
    static MachineDescription parse(const std::string& text);
    static MachineDescription default_machine();
    // From QMB_MACHINE's file, or the default machine when unset.
    static MachineDescription from_environment();
};

} // namespace vboard
