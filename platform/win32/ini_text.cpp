// Ini text rules.
#include <cctype>
#include <cstdint>

#include "platform/win32/ini_text.h"

namespace win32::ini {
namespace {

// Tests the same six characters that std::isspace accepts in the C locale, but directly, so the
// answer does not change with the locale.
bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Returns a view into the same buffer, so the result is only good while that text lives; an
// all-blank input gives an empty view.
std::string_view trim(std::string_view s)
{
    while (!s.empty() && is_blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back()))
        s.remove_suffix(1);
    return s;
}

// Compares byte by byte without regard to case; the cast to unsigned char keeps std::tolower off
// negative values, and strings of different length are unequal before any byte is compared.
bool same(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// "other" is any non-blank line that is no comment, header or key, such as "abc" or "=x" (empty
// name); write keeps these lines and section_lines lists them.
enum class LineKind
{
    blank,
    comment,
    section,
    key,
    other
};

// Every view points into the text handed to split, so a vector of lines must not outlive that
// text.
struct Line
{
    std::string_view body;   // without its line end
    std::string_view ending; // "\r\n", "\n" or "" (last line)
    LineKind kind = LineKind::blank;
    std::string_view name;  // section or key name, trimmed
    std::string_view value; // key value, trimmed
};

// Cuts the text at each '\n'. Empty text gives no lines, and a final "\n" adds no empty last line:
// "a=1\r\nb" gives "a=1" ending "\r\n", then "b" ending "".
std::vector<Line> split(std::string_view text)
{
    std::vector<Line> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        Line line;
        if (end == std::string_view::npos) {
            line.body = text.substr(pos);
            pos = text.size();
        } else {
            line.body = text.substr(pos, end - pos);
            line.ending = text.substr(end, 1);
            pos = end + 1;
        }
        if (!line.body.empty() && line.body.back() == '\r') {
            line.body.remove_suffix(1);
            // Moves the CR from the body into the ending by widening the ending one byte to the
            // left: for "x\r\n", pos is 3 and the ending becomes text.substr(1, 2) = "\r\n"; a
            // last line "x\r" gets the ending "\r".
            line.ending = text.substr(pos - line.ending.size() - 1, line.ending.size() + 1);
        }
        std::string_view t = trim(line.body);
        if (t.empty()) {
            line.kind = LineKind::blank;
        } else if (t.front() == ';') {
            line.kind = LineKind::comment;
        } else if (t.front() == '[') {
            line.kind = LineKind::section;
            std::string_view inner = t.substr(1);
            size_t close = inner.find(']');
            // The name runs to the first ']', or to the end when there is none, so "[ab" names
            // "ab" and "[a]junk" names "a".
            line.name = trim(close == std::string_view::npos ? inner : inner.substr(0, close));
        } else if (size_t eq = t.find('='); eq != std::string_view::npos && !trim(t.substr(0, eq)).empty() &&
                                            t.substr(0, eq).find('\0') == std::string_view::npos) {
            // A key whose name holds a zero byte can be asked for by no caller (names are C
            // strings); it is no key, or a lookup and a write would each see another line.
            line.kind = LineKind::key;
            // The first '=' splits the line, so "a=b=c" is key "a" with value "b=c".
            line.name = trim(t.substr(0, eq));
            line.value = trim(t.substr(eq + 1));
        } else {
            line.kind = LineKind::other;
        }
        lines.push_back(line);
    }
    return lines;
}

// Index range [first, last) of the lines of the first section named `section` (header excluded),
// or first == npos when there is none.
struct Range
{
    // The index of the header line itself; callers test this field, not first, to learn whether
    // the section exists.
    size_t header = std::string::npos;
    size_t first = std::string::npos;
    size_t last = std::string::npos;
};

Range find_section(const std::vector<Line>& lines, std::string_view section)
{
    Range r;
    std::string_view wanted = trim(section);
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].kind != LineKind::section)
            continue;
        if (r.header != std::string::npos) {
            r.last = i;
            return r;
        }
        if (same(lines[i].name, wanted)) {
            r.header = i;
            r.first = i + 1;
        }
    }
    if (r.header != std::string::npos)
        r.last = lines.size();
    return r;
}

// Takes off one pair only, and only when both ends hold the same quote: "'a\"" stays as it is, and
// a lone quote character is kept.
std::string unquote(std::string_view v)
{
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    return std::string(v);
}

} // namespace

// A key present with an empty value gives "", not nullopt; nullopt means the section or the key is
// missing.
std::optional<std::string> lookup(std::string_view text, std::string_view section, std::string_view key)
{
    auto lines = split(text);
    Range r = find_section(lines, section);
    if (r.header == std::string::npos)
        return std::nullopt;
    std::string_view wanted = trim(key);
    for (size_t i = r.first; i < r.last; ++i)
        if (lines[i].kind == LineKind::key && same(lines[i].name, wanted))
            return unquote(lines[i].value);
    return std::nullopt;
}

// Repeats are found with the same case-free compare, so "[Game]" then "[GAME]" lists "Game" once.
std::vector<std::string> sections(std::string_view text)
{
    std::vector<std::string> out;
    for (auto& line : split(text)) {
        if (line.kind != LineKind::section)
            continue;
        bool seen = false;
        for (auto& s : out)
            seen = seen || same(s, line.name);
        if (!seen)
            out.emplace_back(line.name);
    }
    return out;
}

std::optional<std::vector<std::string>> keys(std::string_view text, std::string_view section)
{
    auto lines = split(text);
    Range r = find_section(lines, section);
    if (r.header == std::string::npos)
        return std::nullopt;
    std::vector<std::string> out;
    for (size_t i = r.first; i < r.last; ++i) {
        if (lines[i].kind != LineKind::key)
            continue;
        bool seen = false;
        for (auto& k : out)
            seen = seen || same(k, lines[i].name);
        if (!seen)
            out.emplace_back(lines[i].name);
    }
    return out;
}

// Lines without '=' are listed as well as keys, since both count as content; blank and comment
// lines are dropped.
std::optional<std::vector<std::string>> section_lines(std::string_view text, std::string_view section)
{
    auto lines = split(text);
    Range r = find_section(lines, section);
    if (r.header == std::string::npos)
        return std::nullopt;
    std::vector<std::string> out;
    for (size_t i = r.first; i < r.last; ++i)
        if (lines[i].kind == LineKind::key || lines[i].kind == LineKind::other)
            out.emplace_back(trim(lines[i].body));
    return out;
}

std::string write(std::string_view text, std::string_view section, const std::string* key,
                  const std::string* value)
{
    auto lines = split(text);
    Range r = find_section(lines, section);
    std::string_view sec = trim(section);

    // Copies lines [from, to) with the line ends they had in the text.
    auto join = [&](size_t from, size_t to, std::string& out) {
        for (size_t i = from; i < to; ++i) {
            out.append(lines[i].body);
            // The last line of a file without a final line end gets one when more follows.
            if (lines[i].ending.empty() && (i + 1 < lines.size() || to < lines.size()))
                out.append("\r\n");
            else
                out.append(lines[i].ending);
        }
    };
    // Makes the text so far end in a line end before new lines are added, so a new line never
    // joins the old last line; empty output gets nothing, so a new file starts at its header.
    auto ending_of_file = [&](std::string& out) {
        if (!out.empty() && out.back() != '\n')
            out.append("\r\n");
    };

    std::string out;
    // Removes the header and everything up to the next header; a later section of the same name
    // stays.
    if (key == nullptr) { // delete the section
        if (r.header == std::string::npos)
            return std::string(text);
        join(0, r.header, out);
        join(r.last, lines.size(), out);
        return out;
    }
    // The key name is written trimmed, while the value below is written exactly as given.
    std::string_view k = trim(*key);
    size_t found = std::string::npos;
    if (r.header != std::string::npos)
        for (size_t i = r.first; i < r.last && found == std::string::npos; ++i)
            if (lines[i].kind == LineKind::key && same(lines[i].name, k))
                found = i;

    // Only the first line of that name goes: with "a=1" and "a=2" in the section, deleting "a"
    // leaves "a=2", which lookup then returns.
    if (value == nullptr) { // delete the key
        if (found == std::string::npos)
            return std::string(text);
        join(0, found, out);
        join(found + 1, lines.size(), out);
        return out;
    }
    std::string new_line = std::string(k) + "=" + *value;
    if (found != std::string::npos) {
        join(0, found, out);
        out.append(new_line);
        // The rewritten line keeps the old line's ending, so a last line without a line end stays
        // without one.
        out.append(lines[found].ending.empty() ? (found + 1 < lines.size() ? "\r\n" : "")
                                               : lines[found].ending);
        join(found + 1, lines.size(), out);
        return out;
    }
    if (r.header != std::string::npos) {
        // New key: after the section's last non-blank line, so blank lines keep separating sections.
        size_t at = r.last;
        // With [S], a=1, a blank line, [T]: first is 1, last is 3, at steps back to 2, and the new
        // key goes after a=1 with the blank still before [T]. A section holding only blanks gets
        // the key right after its header.
        while (at > r.first && lines[at - 1].kind == LineKind::blank)
            --at;
        join(0, at, out);
        ending_of_file(out);
        out.append(new_line).append("\r\n");
        join(at, lines.size(), out);
        return out;
    }
    join(0, lines.size(), out);
    ending_of_file(out);
    // A missing section is added at the end: writing k=v to section " Game " in empty text gives
    // "[Game]\r\nk=v\r\n".
    out.append("[").append(sec).append("]\r\n").append(new_line).append("\r\n");
    return out;
}

// Only blank input gives nullopt; reading stops at the first character that is not a digit, so
// "12abc" is 12 and "abc" or "+" is 0. A sign may come before "0x": "-0x10" is -16.
std::optional<int32_t> parse_int(std::string_view value)
{
    std::string_view s = trim(value);
    if (s.empty())
        return std::nullopt;
    bool negative = false;
    if (s.front() == '-' || s.front() == '+') {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    uint32_t result = 0; // wraps as the original's 32-bit conversion does
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        for (char c : s) {
            int d;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                d = c - 'A' + 10;
            else
                break;
            // Overflow wraps modulo 2^32: "4294967297" gives 1 and "0xFFFFFFFF" gives -1.
            result = result * 16 + static_cast<uint32_t>(d);
        }
    } else {
        for (char c : s) {
            if (c < '0' || c > '9')
                break;
            result = result * 10 + static_cast<uint32_t>(c - '0');
        }
    }
    if (negative)
        result = 0u - result;
    return static_cast<int32_t>(result);
}

} // namespace win32::ini
