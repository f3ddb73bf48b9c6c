// The statements of the machine around the boards: faults, the chipset, the PC and its displays.
#include "vboard/description_parsing.h"

#include <set>

namespace vboard::description {
namespace {

// words[0] is the statement name, so keys start at index 1. Each key may appear once, and unknown
// keys are rejected.
void parse_pc(int line, const std::vector<std::string>& words, PcDescription& pc)
{
    std::set<std::string> seen;
    for (size_t i = 1; i < words.size(); ++i) {
        auto [key, value] = key_value(line, words[i]);
        if (!seen.insert(key).second)
            throw DescriptionError(line, key + " given twice");
        if (key == "memory")
            pc.memory_mb = static_cast<uint32_t>(integer_in(line, key, value, 16, 65536));
        else if (key == "cpu") {
            // Limits the CPU name to 47 printable characters.
            if (value.size() > 47)
                throw DescriptionError(line, "cpu: at most 47 characters");
            for (char c : value)
                if (!std::isprint(static_cast<unsigned char>(c)))
                    throw DescriptionError(line, "cpu: printable characters only");
            pc.cpu = value;
        } else if (key == "mhz")
            pc.mhz = static_cast<unsigned>(integer_in(line, key, value, 100, 10000));
        else if (key == "com")
            pc.com = static_cast<unsigned>(integer_in(line, key, value, 0, 2));
        else
            throw DescriptionError(line, "unknown pc key \"" + key + "\"");
    }
}

void parse_display(int line, const std::vector<std::string>& words, DisplayDescription& display)
{
    // The set of formats the format key accepts.
    static const std::set<std::string> formats{"rgb565", "rgb555", "rgb24", "rgb32", "yv12", "uyvy", "y800"};
    std::set<std::string> seen;
    for (size_t i = 1; i < words.size(); ++i) {
        auto [key, value] = key_value(line, words[i]);
        if (!seen.insert(key).second)
            throw DescriptionError(line, key + " given twice");
        if (key == "count")
            display.count = static_cast<unsigned>(integer_in(line, key, value, 0, 4));
        else if (key == "width")
            display.width = static_cast<unsigned>(integer_in(line, key, value, 320, 4096));
        else if (key == "height")
            display.height = static_cast<unsigned>(integer_in(line, key, value, 200, 4096));
        else if (key == "format") {
            if (!formats.count(value))
                throw DescriptionError(
                    line, "format=" + value + ": expected rgb565, rgb555, rgb24, rgb32, yv12, uyvy or y800");
            display.format = value;
        } else if (key == "overlay") {
            // Only the exact words "yes" and "no" are accepted; any other spelling is an error.
            if (value != "yes" && value != "no")
                throw DescriptionError(line, "overlay=" + value + ": expected yes or no");
            display.overlay = value == "yes";
        } else
            throw DescriptionError(line, "unknown display key \"" + key + "\"");
    }
}

} // namespace

void fault_statement(Statements& s, int line, const std::string&, std::vector<std::string> words)
{
    // Accepts "fault", then knob=value, then an optional board=<index>. Anything shorter or longer
    // is an error.
    if (words.size() < 2 || words.size() > 3)
        throw DescriptionError(line, "fault: expected <knob>=<value> [board=<index>]");
    auto [knob, value] = key_value(line, words[1]);
    if (!valid_knob(knob))
        throw DescriptionError(line,
                               "fault knob \"" + knob + "\": lower-case letters, digits, '_', '.', '-'");
    // A knob with no board index stays machine-wide.
    PendingFault fault{line, knob, value, std::nullopt};
    if (words.size() == 3) {
        auto [key, index] = key_value(line, words[2]);
        if (key != "board")
            throw DescriptionError(line, "fault: expected board=<index>, not \"" + words[2] + "\"");
        fault.board =
            static_cast<unsigned>(integer_in(line, key, index, 0, MachineDescription::max_boards - 1));
    }
    s.faults.push_back(fault);
}

void chipset_statement(Statements& s, int line, const std::string&, std::vector<std::string> words)
{
    // Only one chipset statement is allowed. Within it, hub may repeat, and the last value wins.
    if (s.chipset_seen)
        throw DescriptionError(line, "chipset given twice");
    s.chipset_seen = true;
    for (size_t i = 1; i < words.size(); ++i) {
        auto [key, value] = key_value(line, words[i]);
        if (key != "hub")
            throw DescriptionError(line, "unknown chipset key \"" + key + "\"");
        // The hub value becomes the device ID of the chipset PCI bridge.
        s.machine.hub_bridge_device = static_cast<uint16_t>(integer_in(line, key, value, 0, 0xFFFE));
    }
}

void pc_statement(Statements& s, int line, const std::string& raw, std::vector<std::string>)
{
    if (s.pc_seen)
        throw DescriptionError(line, "pc given twice");
    s.pc_seen = true;
    // Unlike the other statements, it splits the raw text itself with split_quoted instead of
    // taking the given words.
    parse_pc(line, split_quoted(line, raw), s.machine.pc);
}

void display_statement(Statements& s, int line, const std::string&, std::vector<std::string> words)
{
    // As with chipset and pc, the flag set on the first display statement rejects a second one.
    if (s.display_seen)
        throw DescriptionError(line, "display given twice");
    s.display_seen = true;
    parse_display(line, words, s.machine.display);
}

} // namespace vboard::description
