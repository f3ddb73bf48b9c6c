#include "vboard/description.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "vboard/board_population.h"

namespace vboard {

DescriptionError::DescriptionError(int line, const std::string& message, const std::string& source)
    : std::runtime_error("machine description" + (source.empty() ? std::string() : " " + source) +
                         (line > 0 ? " line " + std::to_string(line) : std::string()) + ": " + message),
      line_(line), message_(message)
{
}

namespace {

std::vector<std::string> split_blanks(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string word;
    while (in >> word)
        out.push_back(word);
    return out;
}

std::optional<long long> parse_integer(const std::string& text)
{
    const char* first = text.data();
    const char* last = first + text.size();
    bool negative = false;
    if (first != last && *first == '-') {
        negative = true;
        ++first;
    }
    int base = 10;
    if (last - first > 2 && first[0] == '0' && (first[1] == 'x' || first[1] == 'X')) {
        base = 16;
        first += 2;
    }
    long long value = 0;
    auto [end, error] = std::from_chars(first, last, value, base);
    if (first == last || error != std::errc() || end != last)
        return std::nullopt;
    return negative ? -value : value;
}

long long integer_in(int line, const std::string& key, const std::string& text, long long low, long long high)
{
    auto value = parse_integer(text);
    if (!value || *value < low || *value > high)
        throw DescriptionError(line, key + "=" + text + ": expected a number from " + std::to_string(low) +
                                         " to " + std::to_string(high));
    return *value;
}

bool valid_knob(const std::string& name)
{
    if (name.empty())
        return false;
    for (char c : name)
        if (!(std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) ||
              c == '_' || c == '.' || c == '-'))
            return false;
    return true;
}

std::pair<std::string, std::string> key_value(int line, const std::string& field)
{
    auto eq = field.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == field.size())
        throw DescriptionError(line, "\"" + field + "\": expected key=value");
    return {field.substr(0, eq), field.substr(eq + 1)};
}

struct PendingBoard
{
    BoardDescription board;
    bool bus_given = false;
    bool serial_given = false;
    bool irq_given = false;
};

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
        if (inputs == 0)
            throw DescriptionError(line, "cameras=" + text + ": this board type has no video inputs");
        auto n = integer_in(line, "cameras", item, 1, inputs);
        board.camera_signal[static_cast<size_t>(n - 1)] = true;
    }
}

PendingBoard parse_board(int line, const std::vector<std::string>& words)
{
    if (words.size() < 2)
        throw DescriptionError(line, "board: the board type is missing");
    PendingBoard pending;
    BoardDescription& board = pending.board;
    board.line = line;
    const BoardType* type = find_board_type(words[1]);
    if (!type) {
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
            parse_cameras(line, value, board, type->video_inputs);
        } else if (key == "alarms") {
            board.alarm_inputs = static_cast<uint32_t>(integer_in(line, key, value, 0, 0xFFFF));
        } else if (key == "temperature") {
            char* end = nullptr;
            errno = 0;
            double t = std::strtod(value.c_str(), &end);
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

// Fields separated by blanks; a double-quoted value (key="two words") is one field, without the
// quotes.
std::vector<std::string> split_quoted(int line, const std::string& text)
{
    std::vector<std::string> out;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
            ++i;
        if (i == text.size())
            break;
        std::string field;
        while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) {
            if (text[i] == '"') {
                const size_t close = text.find('"', i + 1);
                if (close == std::string::npos)
                    throw DescriptionError(line, "a quoted value is not closed");
                field += text.substr(i + 1, close - i - 1);
                i = close + 1;
            } else {
                field += text[i++];
            }
        }
        out.push_back(field);
    }
    return out;
}

// "<n>s" or "<n>ms" (n may have a fraction in seconds) -> milliseconds.
uint32_t parse_time(int line, const std::string& text)
{
    const bool ms = text.size() > 2 && text.compare(text.size() - 2, 2, "ms") == 0;
    const bool s = !ms && text.size() > 1 && text.back() == 's';
    const std::string number = text.substr(0, text.size() - (ms ? 2 : s ? 1 : 0));
    char* end = nullptr;
    errno = 0;
    const double v = (ms || s) && !number.empty() ? std::strtod(number.c_str(), &end) : -1.0;
    const double milliseconds = ms ? v : v * 1000.0;
    if (!(ms || s) || errno != 0 || end != number.c_str() + number.size() || !(milliseconds >= 0.0) ||
        milliseconds > 100000.0 * 1000.0)
        throw DescriptionError(line, "time \"" + text +
                                         "\": expected <seconds>s or <milliseconds>ms, up to 100000 s");
    return static_cast<uint32_t>(milliseconds);
}

// Splits off a trailing board=<index>.
unsigned take_board(int line, std::vector<std::string>& words)
{
    if (words.empty() || words.back().rfind("board=", 0) != 0)
        return 0;
    const auto index =
        integer_in(line, "board", words.back().substr(6), 0, MachineDescription::max_boards - 1);
    words.pop_back();
    return static_cast<unsigned>(index);
}

bool on_off(int line, const std::string& what, const std::string& value)
{
    if (value == "on")
        return true;
    if (value == "off")
        return false;
    throw DescriptionError(line, what + ": expected on or off, not \"" + value + "\"");
}

ScriptStep parse_at(int line, std::vector<std::string> words)
{
    ScriptStep step;
    step.line = line;
    step.board = take_board(line, words);
    if (words.size() < 3)
        throw DescriptionError(line, "at: expected at <time> alarm|camera|temperature|button|motion ...");
    step.at_ms = parse_time(line, words[1]);
    const std::string& what = words[2];
    if (words.size() != 4)
        throw DescriptionError(line, "at " + words[1] + " " + what + ": one value expected");
    const std::string& arg = words[3];
    if (what == "alarm" || what == "camera" || what == "motion") {
        auto [input, value] = key_value(line, arg);
        step.input = static_cast<unsigned>(integer_in(line, what, input, 1, 16) - 1);
        if (what == "alarm" || what == "motion") {
            step.action = what == "alarm" ? ScriptAction::alarm : ScriptAction::motion;
            step.value = on_off(line, what + " " + input, value);
        } else {
            step.action = ScriptAction::camera;
            if (value != "lost" && value != "signal")
                throw DescriptionError(line, "camera " + input + "=" + value + ": expected lost or signal");
            step.value = value == "signal";
        }
    } else if (what == "temperature") {
        step.action = ScriptAction::temperature;
        step.value = static_cast<int>(integer_in(line, "temperature", arg, -55, 125));
    } else if (what == "button") {
        step.action = ScriptAction::button;
        step.value = on_off(line, "button", arg);
    } else {
        throw DescriptionError(line, "at: unknown happening \"" + what +
                                         "\" (alarm, camera, temperature, button, motion)");
    }
    return step;
}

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
            if (value != "yes" && value != "no")
                throw DescriptionError(line, "overlay=" + value + ": expected yes or no");
            display.overlay = value == "yes";
        } else
            throw DescriptionError(line, "unknown display key \"" + key + "\"");
    }
}

struct PendingTone
{
    int line;
    unsigned board, input;
    double hz;
};

PendingTone parse_audio(int line, std::vector<std::string> words)
{
    PendingTone p{line, take_board(line, words), 0, 0};
    if (words.size() != 3)
        throw DescriptionError(line, "audio: expected audio <n> tone=<hz> [board=<index>]");
    p.input = static_cast<unsigned>(integer_in(line, "audio", words[1], 1, 16) - 1);
    auto [key, value] = key_value(line, words[2]);
    if (key != "tone")
        throw DescriptionError(line, "audio " + words[1] + ": expected tone=<hz>");
    // Below half the inputs' 8 kHz sampling rate.
    p.hz = double(integer_in(line, "tone", value, 50, 3900));
    return p;
}

struct PendingStandard
{
    int line;
    unsigned board, input;
    bool ntsc;
};

PendingStandard parse_camera(int line, std::vector<std::string> words)
{
    PendingStandard p{line, take_board(line, words), 0, false};
    if (words.size() != 3)
        throw DescriptionError(line, "camera: expected camera <n> standard=ntsc|pal [board=<index>]");
    p.input = static_cast<unsigned>(integer_in(line, "camera", words[1], 1, 16) - 1);
    auto [key, value] = key_value(line, words[2]);
    if (key != "standard" || (value != "ntsc" && value != "pal"))
        throw DescriptionError(line, "camera " + words[1] + ": expected standard=ntsc or standard=pal");
    p.ntsc = value == "ntsc";
    return p;
}

} // namespace

MachineDescription MachineDescription::parse(const std::string& text)
{
    MachineDescription machine;
    std::vector<PendingBoard> boards;
    struct PendingFault
    {
        int line;
        std::string knob, value;
        std::optional<unsigned> board;
    };
    std::vector<PendingFault> faults;
    bool chipset_seen = false;
    bool pc_seen = false, display_seen = false;
    std::vector<PendingStandard> standards;
    std::vector<PendingTone> tones;

    std::istringstream in(text);
    std::string raw;
    int line = 0;
    while (std::getline(in, raw)) {
        ++line;
        if (auto hash = raw.find('#'); hash != std::string::npos)
            raw.erase(hash);
        auto words = split_blanks(raw);
        if (words.empty())
            continue;
        const std::string& statement = words[0];
        if (statement == "board") {
            if (boards.size() == max_boards)
                throw DescriptionError(line, "more than " + std::to_string(max_boards) + " boards");
            boards.push_back(parse_board(line, words));
        } else if (statement == "fault") {
            if (words.size() < 2 || words.size() > 3)
                throw DescriptionError(line, "fault: expected <knob>=<value> [board=<index>]");
            auto [knob, value] = key_value(line, words[1]);
            if (!valid_knob(knob))
                throw DescriptionError(line, "fault knob \"" + knob +
                                                 "\": lower-case letters, digits, '_', '.', '-'");
            PendingFault fault{line, knob, value, std::nullopt};
            if (words.size() == 3) {
                auto [key, index] = key_value(line, words[2]);
                if (key != "board")
                    throw DescriptionError(line, "fault: expected board=<index>, not \"" + words[2] + "\"");
                fault.board = static_cast<unsigned>(integer_in(line, key, index, 0, max_boards - 1));
            }
            faults.push_back(fault);
        } else if (statement == "chipset") {
            if (chipset_seen)
                throw DescriptionError(line, "chipset given twice");
            chipset_seen = true;
            for (size_t i = 1; i < words.size(); ++i) {
                auto [key, value] = key_value(line, words[i]);
                if (key != "hub")
                    throw DescriptionError(line, "unknown chipset key \"" + key + "\"");
                machine.hub_bridge_device = static_cast<uint16_t>(integer_in(line, key, value, 0, 0xFFFE));
            }
        } else if (statement == "at") {
            machine.script.push_back(parse_at(line, words));
        } else if (statement == "camera") {
            standards.push_back(parse_camera(line, words));
        } else if (statement == "audio") {
            tones.push_back(parse_audio(line, words));
        } else if (statement == "pc") {
            if (pc_seen)
                throw DescriptionError(line, "pc given twice");
            pc_seen = true;
            parse_pc(line, split_quoted(line, raw), machine.pc);
        } else if (statement == "display") {
            if (display_seen)
                throw DescriptionError(line, "display given twice");
            display_seen = true;
            parse_display(line, words, machine.display);
        } else {
            throw DescriptionError(line, "unknown statement \"" + statement +
                                             "\" (board, fault, chipset, camera, audio, at, pc or display)");
        }
    }

    // Default buses: the lowest free bus from 2 up, in the order the boards are listed.
    std::set<unsigned> named_buses;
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
        if (!p.irq_given)
            p.board.irq = 16 + static_cast<unsigned>(i);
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
            bool bridged = a.bridge != UpstreamBridge::none || b.bridge != UpstreamBridge::none;
            bool overlap = a.device < b.device + 3 && b.device < a.device + 3;
            if (bridged || overlap)
                throw DescriptionError(
                    a.line, "bus " + std::to_string(a.bus) + " device " + std::to_string(a.device) +
                                " collides with the board on line " + std::to_string(b.line));
        }

    for (auto& p : boards)
        machine.boards.push_back(p.board);
    // What the world does must name a board that exists and an input it has.
    auto board_of = [&](int at, unsigned index) -> BoardDescription& {
        if (index >= machine.boards.size())
            throw DescriptionError(at, "board " + std::to_string(index) + ", but there are only " +
                                           std::to_string(machine.boards.size()) + " boards");
        return machine.boards[index];
    };
    for (const auto& p : standards) {
        BoardDescription& b = board_of(p.line, p.board);
        if (p.input >= b.camera_ntsc.size())
            throw DescriptionError(p.line, "camera " + std::to_string(p.input + 1) + ": the board has " +
                                               std::to_string(b.camera_ntsc.size()) + " video inputs");
        b.camera_ntsc[p.input] = p.ntsc;
    }
    for (const auto& p : tones) {
        BoardDescription& b = board_of(p.line, p.board);
        const BoardPopulation* population = find_population(b.type_code);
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
        const unsigned inputs = camera                               ? type.video_inputs
                                : step.action == ScriptAction::alarm ? type.alarm_inputs
                                                                     : 1;
        if (step.input >= inputs)
            throw DescriptionError(step.line, "input " + std::to_string(step.input + 1) + ": the board has " +
                                                  std::to_string(inputs));
    }
    for (const auto& f : faults) {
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
