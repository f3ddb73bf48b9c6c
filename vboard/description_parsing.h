// The parts of the machine description's parser: the fields every statement is made of, one parser
// for each statement kind, and what the statements leave for the checks across statements
// (description.cpp) once the whole text is read.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vboard/description.h"

namespace vboard::description {

std::vector<std::string> split_blanks(const std::string& text);

std::optional<long long> parse_integer(const std::string& text);

long long integer_in(int line, const std::string& key, const std::string& text, long long low,
                     long long high);

bool valid_knob(const std::string& name);

std::pair<std::string, std::string> key_value(int line, const std::string& field);

// Fields separated by blanks; a double-quoted value (key="two words") is one field, without the
// quotes.
std::vector<std::string> split_quoted(int line, const std::string& text);

// "<n>s" or "<n>ms" (n may have a fraction in seconds) -> milliseconds.
uint32_t parse_time(int line, const std::string& text);

// Splits off a trailing board=<index>.
unsigned take_board(int line, std::vector<std::string>& words);

bool on_off(int line, const std::string& what, const std::string& value);

struct PendingBoard
{
    BoardDescription board;
    bool bus_given = false;
    bool serial_given = false;
    bool irq_given = false;
};

struct PendingFault
{
    int line;
    std::string knob, value;
    std::optional<unsigned> board;
};

struct PendingStandard
{
    int line;
    unsigned board, input;
    bool ntsc;
};

struct PendingTone
{
    int line;
    unsigned board, input;
    double hz;
};

// What the statements read so far describe; the statements that name a board or an input are
// checked against the boards once all are read.
struct Statements
{
    MachineDescription machine;
    std::vector<PendingBoard> boards;
    std::vector<PendingFault> faults;
    std::vector<PendingStandard> standards;
    std::vector<PendingTone> tones;
    bool chipset_seen = false;
    bool pc_seen = false;
    bool display_seen = false;
};

// One parser for each statement kind: `words` is the line split at blanks (the statement's name
// first), `raw` the line without its comment.
using StatementParser = void (*)(Statements& s, int line, const std::string& raw,
                                 std::vector<std::string> words);
void board_statement(Statements& s, int line, const std::string& raw, std::vector<std::string> words);
void fault_statement(Statements& s, int line, const std::string& raw, std::vector<std::string> words);
void chipset_statement(Statements& s, int line, const std::string& raw, std::vector<std::string> words);
void camera_statement(Statements& s, int line, const std::string& raw, std::vector<std::string> words);
void audio_statement(Statements& s, int line, const std::string& raw, std::vector<std::string> words);
void at_statement(Statements& s, int line, const std::string& raw, std::vector<std::string> words);
void pc_statement(Statements& s, int line, const std::string& raw, std::vector<std::string> words);
void display_statement(Statements& s, int line, const std::string& raw, std::vector<std::string> words);

} // namespace vboard::description
