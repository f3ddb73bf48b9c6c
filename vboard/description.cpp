/*
 * Turns the text of a machine description into a MachineDescription in two phases. First, each
 * line is cut at '#', split at blanks, and handed to the statement parser its first word names,
 * which adds to a shared Statements accumulator. Then the collected boards get their default bus,
 * interrupt and serial and are checked against each other for collisions. Camera standards, tones,
 * script steps and faults are checked against the boards they name and applied. Every failure
 * throws DescriptionError naming the line.
 */
#include "vboard/description.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "vboard/board_population.h"
#include "vboard/description_parsing.h"

namespace vboard {

// The text reads "machine description[ <source>][ line <n>]: <message>", leaving out an empty
// source or a line of 0; line() and message() keep the parts so from_environment can rebuild the
// error with a file name.
DescriptionError::DescriptionError(int line, const std::string& message, const std::string& source)
    : std::runtime_error("machine description" + (source.empty() ? std::string() : " " + source) +
                         (line > 0 ? " line " + std::to_string(line) : std::string()) + ": " + message),
      line_(line), message_(message)
{
}

namespace {

using namespace description;

struct StatementKind
{
    const char* name;
    StatementParser parse;
};
constexpr StatementKind kStatements[] = {
    {"board", board_statement}, {"fault", fault_statement},     {"chipset", chipset_statement},
    {"at", at_statement},       {"camera", camera_statement},   {"audio", audio_statement},
    {"pc", pc_statement},       {"display", display_statement},
};

// Exact, case-sensitive match of the first word; nullptr makes parse reject the line.
StatementParser parser_of(const std::string& statement)
{
    for (const StatementKind& kind : kStatements)
        if (statement == kind.name)
            return kind.parse;
    return nullptr;
}

} // namespace

MachineDescription MachineDescription::parse(const std::string& text)
{
    Statements s;
    std::istringstream in(text);
    std::string raw;
    int line = 0;
    while (std::getline(in, raw)) {
        ++line;
        // The comment is cut before splitting, so a line of only a comment or blanks gives no
        // words and is skipped.
        if (auto hash = raw.find('#'); hash != std::string::npos)
            raw.erase(hash);
        auto words = split_blanks(raw);
        if (words.empty())
            continue;
        const StatementParser parse = parser_of(words[0]);
        if (!parse)
            throw DescriptionError(line, "unknown statement \"" + words[0] +
                                             "\" (board, fault, chipset, camera, audio, at, pc or display)");
        parse(s, line, raw, std::move(words));
    }
    MachineDescription& machine = s.machine;
    std::vector<PendingBoard>& boards = s.boards;

    // Default buses: the lowest free bus from 2 up, in the order the boards are listed.
    std::set<unsigned> named_buses;
    // Every explicit bus is collected before any default is handed out, so an earlier board never
    // takes a bus a later one names: with A (no bus), B bus=2, C (no bus), A gets 3 and C gets 4.
    for (const auto& p : boards)
        if (p.bus_given)
            named_buses.insert(p.board.bus);
    unsigned next_bus = 2;
    for (size_t i = 0; i < boards.size(); ++i) {
        auto& p = boards[i];
        if (!p.bus_given) {
            while (named_buses.count(next_bus))
                ++next_bus;
            p.board.bus = static_cast<uint8_t>(next_bus);
            named_buses.insert(next_bus);
        }
        // Default interrupt from the board's place in the listing: the third board gets 18.
        if (!p.irq_given)
            p.board.irq = 16 + static_cast<unsigned>(i);
        // Type code in four hex digits, bus in three decimals, device in two: type 0x100 on bus 2,
        // device 0 gives TK010000200.
        if (!p.serial_given) {
            char serial[16];
            std::snprintf(serial, sizeof serial, "TK%04X%03u%02u", p.board.type_code, p.board.bus,
                          p.board.device);
            p.board.serial = serial;
        }
    }

    // Positions: the board's functions may not overlap another board's, and a bus behind an
    // upstream bridge belongs to that one board.
    for (size_t i = 0; i < boards.size(); ++i)
        for (size_t j = 0; j < i; ++j) {
            const auto& a = boards[i].board;
            const auto& b = boards[j].board;
            if (a.bus != b.bus)
                continue;
            // A board occupies device to device + 2, so devices 0 and 3 can share a bus but 0 and
            // 2 cannot; an upstream bridge on either board forbids sharing the bus at all. The
            // error names the later board's line.
            bool bridged = a.bridge != UpstreamBridge::none || b.bridge != UpstreamBridge::none;
            bool overlap = a.device < b.device + 3 && b.device < a.device + 3;
            if (bridged || overlap)
                throw DescriptionError(
                    a.line, "bus " + std::to_string(a.bus) + " device " + std::to_string(a.device) +
                                " collides with the board on line " + std::to_string(b.line));
        }

    // Copied before the world's statements are checked, since board_of indexes machine.boards.
    for (auto& p : boards)
        machine.boards.push_back(p.board);
    // What the world does must name a board that exists and an input it has.
    auto board_of = [&](int at, unsigned index) -> BoardDescription& {
        if (index >= machine.boards.size())
            throw DescriptionError(at, "board " + std::to_string(index) + ", but there are only " +
                                           std::to_string(machine.boards.size()) + " boards");
        return machine.boards[index];
    };
    for (const auto& p : s.standards) {
        BoardDescription& b = board_of(p.line, p.board);
        // Inputs count from 0 here; the message adds 1 to match the description's counting from 1.
        if (p.input >= b.camera_ntsc.size())
            throw DescriptionError(p.line, "camera " + std::to_string(p.input + 1) + ": the board has " +
                                               std::to_string(b.camera_ntsc.size()) + " video inputs");
        b.camera_ntsc[p.input] = p.ntsc;
    }
    for (const auto& p : s.tones) {
        BoardDescription& b = board_of(p.line, p.board);
        const BoardPopulation* population = find_population(b.type_code);
        // A type without a population entry has no audio inputs, so every tone for it is rejected.
        const unsigned inputs = population ? population->audio_inputs : 0;
        if (p.input >= inputs)
            throw DescriptionError(p.line, "audio " + std::to_string(p.input + 1) + ": the board has " +
                                               std::to_string(inputs) + " audio inputs");
        if (!b.audio_tones.emplace(p.input, p.hz).second)
            throw DescriptionError(p.line, "audio " + std::to_string(p.input + 1) + " given twice");
    }
    for (const auto& step : machine.script) {
        const BoardDescription& b = board_of(step.line, step.board);
        const BoardType& type = *find_board_type(b.type_code);
        const bool camera = step.action == ScriptAction::camera || step.action == ScriptAction::motion;
        // Temperature and button steps have a single input, so only input 0 passes.
        const unsigned inputs = camera                               ? type.video_inputs
                                : step.action == ScriptAction::alarm ? type.alarm_inputs
                                                                     : 1;
        if (step.input >= inputs)
            throw DescriptionError(step.line, "input " + std::to_string(step.input + 1) + ": the board has " +
                                                  std::to_string(inputs));
    }
    for (const auto& f : s.faults) {
        // Without board= the knob goes to the machine-wide map, with it to that board's map; a
        // knob may appear once in each map but not twice in one.
        std::map<std::string, std::string>* target = &machine.faults;
        if (f.board) {
            if (*f.board >= machine.boards.size())
                throw DescriptionError(f.line, "fault for board " + std::to_string(*f.board) +
                                                   ", but there are only " +
                                                   std::to_string(machine.boards.size()) + " boards");
            target = &machine.boards[*f.board].faults;
        }
        if (!target->emplace(f.knob, f.value).second)
            throw DescriptionError(f.line, "fault " + f.knob + " given twice");
    }
    return machine;
}

MachineDescription MachineDescription::default_machine()
{
    return parse("board TOKAQ7\n");
}

MachineDescription MachineDescription::from_environment()
{
    const char* path = std::getenv("QMB_MACHINE");
    // An empty QMB_MACHINE counts as unset.
    if (!path || !*path)
        return default_machine();
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw DescriptionError(0, std::string("cannot read: ") + std::strerror(errno), path);
    std::ostringstream text;
    text << file.rdbuf();
    try {
        return parse(text.str());
    } catch (const DescriptionError& e) {
        throw DescriptionError(e.line(), e.message(), path);
    }
}

} // namespace vboard
