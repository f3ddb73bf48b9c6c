// Registry file text.
#include <cctype>
#include <cstdio>

#include "platform/win32/registry_text.h"

namespace win32::registry {
namespace {

// Also drops the CR of a CR LF line, since parse splits lines on LF alone.
std::string_view trim(std::string_view s)
{
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    return s;
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A quoted string starting at s[0] == '"'; sets `rest` to what follows the closing quote.
bool read_quoted(std::string_view s, std::string& out, std::string_view& rest)
{
    if (s.empty() || s.front() != '"')
        return false;
    for (size_t i = 1; i < s.size(); ++i) {
        char c = s[i];
        if (c == '\\' && i + 1 < s.size()) {
            out.push_back(s[++i]);
        } else if (c == '"') {
            rest = s.substr(i + 1);
            return true;
        } else {
            out.push_back(c);
        }
    }
    return false;
}

// Each comma-separated item must be exactly two hex digits, with optional spaces around it. Empty
// input gives no bytes and succeeds, which is how hex: stands for an empty binary.
bool read_bytes(std::string_view s, std::vector<uint8_t>& out)
{
    s = trim(s);
    while (!s.empty()) {
        size_t comma = s.find(',');
        std::string_view item = trim(s.substr(0, comma));
        if (item.size() != 2 || hex_digit(item[0]) < 0 || hex_digit(item[1]) < 0)
            return false;
        out.push_back(static_cast<uint8_t>(hex_digit(item[0]) * 16 + hex_digit(item[1])));
        if (comma == std::string_view::npos)
            break;
        s = s.substr(comma + 1);
    }
    return true;
}

// Reads the text after '=' and picks the form by its first characters: a quote, dword:, hex: or
// hex(type):.
bool read_value(std::string_view s, Value& v)
{
    s = trim(s);
    if (!s.empty() && s.front() == '"') {
        std::string text;
        std::string_view rest;
        if (!read_quoted(s, text, rest) || !trim(rest).empty())
            return false;
        v.type = REG_SZ;
        v.data.assign(text.begin(), text.end());
        // The stored text keeps a terminating zero, so "text" becomes five bytes.
        v.data.push_back(0);
        return true;
    }
    if (s.substr(0, 6) == "dword:") {
        std::string_view digits = s.substr(6);
        // One to eight digits are allowed, so dword:1 is accepted and x always fits in 32 bits.
        if (digits.empty() || digits.size() > 8)
            return false;
        uint32_t x = 0;
        for (char c : digits) {
            int d = hex_digit(c);
            if (d < 0)
                return false;
            x = x * 16 + static_cast<uint32_t>(d);
        }
        v.type = REG_DWORD;
        // Stored low byte first: 01000000 gives {00, 00, 00, 01}.
        v.data = {static_cast<uint8_t>(x), static_cast<uint8_t>(x >> 8), static_cast<uint8_t>(x >> 16),
                  static_cast<uint8_t>(x >> 24)};
        return true;
    }
    if (s.substr(0, 4) == "hex:") {
        v.type = REG_BINARY;
        return read_bytes(s.substr(4), v.data);
    }
    if (s.substr(0, 4) == "hex(") { // hex(<type in hex>): any other type as bytes
        size_t close = s.find("):");
        // close == 4 is hex() with no digits, and close > 12 would mean more than eight type
        // digits. For example, hex(7): gives close 5 and type 7.
        if (close == std::string_view::npos || close == 4 || close > 12)
            return false;
        uint32_t type = 0;
        for (char c : s.substr(4, close - 4)) {
            int d = hex_digit(c);
            if (d < 0)
                return false;
            type = type * 16 + static_cast<uint32_t>(d);
        }
        v.type = type;
        return read_bytes(s.substr(close + 2), v.data);
    }
    return false;
}

// Escapes quotes and backslashes so that read_quoted gives the same text back: x\y is written
// "x\\y".
std::string quote(const std::string& s)
{
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\')
            out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

// Writes two lower-case digits per byte, with commas between them and none at the end. Empty data
// gives an empty string, which is written as hex:.
std::string hex_bytes(const std::vector<uint8_t>& data)
{
    std::string out;
    char b[4];
    for (size_t i = 0; i < data.size(); ++i) {
        std::snprintf(b, sizeof b, "%02x", data[i]);
        if (i)
            out.push_back(',');
        out += b;
    }
    return out;
}

// Only zero-terminated data with no control character before the zero is written as quoted text,
// so no value can break its line. An embedded zero or a line break falls back to hex(1):.
bool printable_string(const Value& v)
{
    if (v.data.empty() || v.data.back() != 0)
        return false;
    for (size_t i = 0; i + 1 < v.data.size(); ++i)
        if (v.data[i] < 0x20 || v.data[i] == 0x7F)
            return false;
    return true;
}

} // namespace

// Compares upper-cased names in file order. The pointer points into key.values and is lost once
// that vector grows.
Value* find_value(Key& key, const std::string& name)
{
    std::string wanted = upper(name);
    for (auto& [n, v] : key.values)
        if (upper(n) == wanted)
            return &v;
    return nullptr;
}

// Reads line by line: blanks and comments are skipped, a bracket line opens its key, and a value
// line goes into the key opened last. current points into the map, whose elements keep their
// addresses as more keys are inserted.
Hive parse(std::string_view text, int* bad_lines)
{
    Hive hive;
    Key* current = nullptr;
    int bad = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        std::string_view line = trim(text.substr(pos, end == std::string_view::npos ? end : end - pos));
        pos = end == std::string_view::npos ? text.size() : end + 1;
        if (line.empty() || line.front() == ';' || line.front() == '#')
            continue;
        if (line.front() == '[') {
            // The path is put in canonical form, so HKLM, HKEY_LOCAL_MACHINE and \REGISTRY\MACHINE
            // headers all land on one key.
            std::string path = canonical_path(std::string(trim(line.substr(1, line.rfind(']') - 1))));
            if (line.back() != ']' || path.empty()) {
                ++bad;
                // Clearing current makes the values under a bad header count as bad instead of
                // joining the previous key.
                current = nullptr;
                continue;
            }
            // A header seen again reopens the same key, and the key takes that header's spelling.
            auto& key = hive[upper(path)];
            key.path = path;
            current = &key;
            continue;
        }
        if (!current) {
            ++bad;
            continue;
        }
        std::string name;
        std::string_view rest;
        if (line.front() == '@') {
            rest = line.substr(1);
        } else if (!read_quoted(line, name, rest)) {
            ++bad;
            continue;
        }
        rest = trim(rest);
        Value v;
        if (rest.empty() || rest.front() != '=' || !read_value(rest.substr(1), v)) {
            ++bad;
            continue;
        }
        // A repeated name replaces the earlier value in place and keeps its position.
        if (Value* existing = find_value(*current, name))
            *existing = std::move(v);
        else
            current->values.emplace_back(name, std::move(v));
    }
    if (bad_lines)
        *bad_lines = bad;
    return hive;
}

// Writes the keys in map order, sorted by upper-case path, each after a blank line. A DWORD that
// is not four bytes, or text that is not printable, goes out as hex(type): so parse reads the same
// bytes back.
std::string format(const Hive& hive)
{
    std::string out = "; registry of the Win32 stand-in (format: platform/win32/registry.h)\n";
    for (auto& [upper_path, key] : hive) {
        out += "\n[" + key.path + "]\n";
        for (auto& [name, v] : key.values) {
            out += name.empty() ? "@" : quote(name);
            out += "=";
            if (v.type == REG_DWORD && v.data.size() == 4) {
                char b[16];
                uint32_t x =
                    v.data[0] | v.data[1] << 8 | v.data[2] << 16 | static_cast<uint32_t>(v.data[3]) << 24;
                std::snprintf(b, sizeof b, "dword:%08x", x);
                out += b;
            } else if (v.type == REG_SZ && printable_string(v)) {
                // The terminating zero is left out, and read_value adds it back.
                out += quote(std::string(v.data.begin(), v.data.end() - 1));
            } else if (v.type == REG_BINARY) {
                out += "hex:" + hex_bytes(v.data);
            } else {
                char b[24];
                std::snprintf(b, sizeof b, "hex(%x):", v.type);
                out += b + hex_bytes(v.data);
            }
            out += "\n";
        }
    }
    return out;
}

} // namespace win32::registry
