/*
 * Turns the text of one description statement into checked values: splitting a line into words or
 * quote-aware fields, reading integers in decimal or 0x-hex, times with an s or ms suffix, on/off
 * flags, key=value pairs and knob names. Each reader that can fail takes the statement's line
 * number and throws a DescriptionError carrying it, so statement parsers can pass the error up
 * with its position. take_board edits the caller's word list in place, removing a trailing board=
 * word so the remaining words can be read without it.
 */
#include "vboard/description_parsing.h"

#include <cctype>
#include <charconv>
#include <sstream>

namespace vboard::description {

std::vector<std::string> split_blanks(const std::string& text)
{
    std::vector<std::string> out;
    // Extraction by >> skips any run of whitespace, so leading, trailing or repeated blanks never
    // give empty words; blank text gives an empty vector.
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
    // Only one leading minus is taken here; e.g. "-0x1F" is marked negative with "0x1F" left,
    // which is read below as hex 31 and returned as -31.
    if (first != last && *first == '-') {
        negative = true;
        ++first;
    }
    int base = 10;
    // The length test needs at least one digit after the prefix, so a bare "0x" stays base 10,
    // where from_chars stops after the 0 and the end check below rejects it.
    if (last - first > 2 && first[0] == '0' && (first[1] == 'x' || first[1] == 'X')) {
        base = 16;
        first += 2;
    }
    long long value = 0;
    auto [end, error] = std::from_chars(first, last, value, base);
    // No digits, overflow of long long and any trailing character all give nullopt.
    if (first == last || error != std::errc() || end != last)
        return std::nullopt;
    return negative ? -value : value;
}

long long integer_in(int line, const std::string& key, const std::string& text, long long low, long long high)
{
    auto value = parse_integer(text);
    // Both bounds are inclusive, and the message repeats the key and text as written.
    if (!value || *value < low || *value > high)
        throw DescriptionError(line, key + "=" + text + ": expected a number from " + std::to_string(low) +
                                         " to " + std::to_string(high));
    return *value;
}

bool valid_knob(const std::string& name)
{
    if (name.empty())
        return false;
    // Casting to unsigned char keeps the ctype calls defined for bytes above 127; upper-case
    // letters fail, so "Open" is refused.
    for (char c : name)
        if (!(std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) ||
              c == '_' || c == '.' || c == '-'))
            return false;
    return true;
}

std::pair<std::string, std::string> key_value(int line, const std::string& field)
{
    auto eq = field.find('=');
    // Splits at the first '=', so "a=b=c" gives key "a" and value "b=c"; an empty key or empty
    // value throws.
    if (eq == std::string::npos || eq == 0 || eq + 1 == field.size())
        throw DescriptionError(line, "\"" + field + "\": expected key=value");
    return {field.substr(0, eq), field.substr(eq + 1)};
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
            // A quote may start anywhere in a field and its text, blanks included, is appended
            // without the quotes, so cpu="a b" gives the field cpu=a b, and the field goes on
            // after the closing quote.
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
    // The ms suffix is tested first, since a text ending in ms also ends in 's'.
    const bool ms = text.size() > 2 && text.compare(text.size() - 2, 2, "ms") == 0;
    const bool s = !ms && text.size() > 1 && text.back() == 's';
    const std::string number = text.substr(0, text.size() - (ms ? 2 : s ? 1 : 0));
    char* end = nullptr;
    errno = 0;
    // Without a unit v is -1, which fails the range test below, so "4" throws.
    const double v = (ms || s) && !number.empty() ? std::strtod(number.c_str(), &end) : -1.0;
    // Seconds are scaled, so "1.5s" gives 1500 ms; a fraction of a millisecond is dropped by the
    // cast below.
    const double milliseconds = ms ? v : v * 1000.0;
    // The negated comparison also rejects NaN; the top, 100000 s, is 100000000 ms and fits in
    // uint32_t.
    if (!(ms || s) || errno != 0 || end != number.c_str() + number.size() || !(milliseconds >= 0.0) ||
        milliseconds > 100000.0 * 1000.0)
        throw DescriptionError(line, "time \"" + text +
                                         "\": expected <seconds>s or <milliseconds>ms, up to 100000 s");
    return static_cast<uint32_t>(milliseconds);
}

// Splits off a trailing board=<index>.
unsigned take_board(int line, std::vector<std::string>& words)
{
    // Only the last word is looked at; without a board= word the result is board 0 and the words
    // stay unchanged.
    if (words.empty() || words.back().rfind("board=", 0) != 0)
        return 0;
    // substr(6) drops the "board=" prefix; indexes run from 0 to max_boards - 1.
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

} // namespace vboard::description
