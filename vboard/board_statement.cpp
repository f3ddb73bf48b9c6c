// The board statement: a board's type, position, bridge and what its inputs see at the start.
#include "vboard/description_parsing.h"

#include <set>
#include <sstream>

#include "vboard/board_population.h"

namespace vboard::description {
namespace {

// Clears every input first, so any given list replaces the all-on default that `parse_board` sets.
// Otherwise takes "all", "none" or comma-separated 1-based input numbers; for example "1,3" on a
// four-input board gives {on, off, on, off}.
void parse_cameras(int line, const std::string& text, BoardDescription& board, unsigned inputs)
{
    board.camera_signal.assign(inputs, false);
    if (text == "all") {
        board.camera_signal.assign(inputs, true);
        return;
    }
    if (text == "none")
        return;
    std::string item;
    std::istringstream in(text);
    while (std::getline(in, item, ',')) {
        // Checked per item, so "none" is still accepted on a board type without video inputs.
        if (inputs == 0)
            throw DescriptionError(line, "cameras=" + text + ": this board type has no video inputs");
        auto n = integer_in(line, "cameras", item, 1, inputs);
        board.camera_signal[static_cast<size_t>(n - 1)] = true;
    }
}

// words[1] names the board type; each later word is one key=value pair, and each key may appear
// once. Cameras start on and not NTSC, and the bridge is the type's default, until keys override
// them.
PendingBoard parse_board(int line, const std::vector<std::string>& words)
{
    if (words.size() < 2)
        throw DescriptionError(line, "board: the board type is missing");
    PendingBoard pending;
    BoardDescription& board = pending.board;
    board.line = line;
    const BoardType* type = find_board_type(words[1]);
    // If the word is no type name, it is tried as a numeric type code.
    if (!type) {
        // The range check comes before the cast, so a code such as 0x10100 is rejected rather than
        // truncated to 0x100.
        if (auto code = parse_integer(words[1]); code && *code >= 0 && *code <= 0xFFFF)
            type = find_board_type(static_cast<uint16_t>(*code));
    }
    if (!type)
        throw DescriptionError(line, "unknown board type \"" + words[1] +
                                         "\" (TOKAQ7, TOKAQ5, TOKAR7, TOKAR5, TOKANEB or 0x100..0x104)");
    board.type_code = type->type_code;
    board.bridge = type->default_bridge;
    board.camera_signal.assign(type->video_inputs, true);
    board.camera_ntsc.assign(type->video_inputs, false);
    std::set<std::string> seen;
    for (size_t i = 2; i < words.size(); ++i) {
        auto [key, value] = key_value(line, words[i]);
        // `insert` reports false for a key already seen, which catches duplicates before the key
        // is interpreted.
        if (!seen.insert(key).second)
            throw DescriptionError(line, key + " given twice");
        if (key == "bus") {
            board.bus = static_cast<uint8_t>(integer_in(line, key, value, 2, 254));
            pending.bus_given = true;
        } else if (key == "device") {
            board.device = static_cast<uint8_t>(integer_in(line, key, value, 0, 29));
        } else if (key == "serial") {
            if (value.size() > 12)
                throw DescriptionError(line, "serial=" + value + ": at most 12 characters");
            // The cast to unsigned char keeps `isalnum` defined for chars with the high bit set.
            for (char c : value)
                if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-')
                    throw DescriptionError(line, "serial=" + value + ": letters, digits and '-' only");
            board.serial = value;
            pending.serial_given = true;
        } else if (key == "bridge") {
            const BridgePart* part = find_bridge_part(value);
            if (!part)
                throw DescriptionError(line,
                                       "bridge=" + value + ": expected pci2050, pi7c8150, pi7c9x110 or none");
            board.bridge = part->kind;
        } else if (key == "variant") {
            if (value == "direct")
                board.variant = BoardVariant::direct;
            else if (value == "dec21554")
                board.variant = BoardVariant::dec21554;
            else
                throw DescriptionError(line, "variant=" + value + ": expected direct or dec21554");
        } else if (key == "irq") {
            board.irq = static_cast<unsigned>(integer_in(line, key, value, 1, 255));
            pending.irq_given = true;
        } else if (key == "revision") {
            board.revision = static_cast<int>(integer_in(line, key, value, 0, 255));
        } else if (key == "assembly") {
            board.assembly = static_cast<int>(integer_in(line, key, value, 0, 255));
        } else if (key == "cameras") {
            // Uses the type's input count, so camera numbers above it are rejected by
            // `integer_in`.
            parse_cameras(line, value, board, type->video_inputs);
        } else if (key == "alarms") {
            board.alarm_inputs = static_cast<uint32_t>(integer_in(line, key, value, 0, 0xFFFF));
        } else if (key == "temperature") {
            char* end = nullptr;
            // Clears errno first, so a stale error from an earlier call cannot reject a good
            // value.
            errno = 0;
            double t = std::strtod(value.c_str(), &end);
            // The end check rejects trailing text, and the negated range test also rejects NaN.
            if (errno != 0 || end != value.c_str() + value.size() || !(t >= -55.0 && t <= 125.0))
                throw DescriptionError(line,
                                       "temperature=" + value + ": expected degrees Celsius from -55 to 125");
            board.temperature = t;
        } else {
            throw DescriptionError(line, "unknown board key \"" + key + "\"");
        }
    }
    return pending;
}

} // namespace

void board_statement(Statements& s, int line, const std::string&, std::vector<std::string> words)
{
    // Checked before parsing, so the limit is reported even when the statement itself is
    // malformed.
    if (s.boards.size() == MachineDescription::max_boards)
        throw DescriptionError(line,
                               "more than " + std::to_string(MachineDescription::max_boards) + " boards");
    s.boards.push_back(parse_board(line, words));
}

} // namespace vboard::description
