// The text of an ini file and the profile functions' rules on it, apart from any file, so that
// the rules are tested (and fuzzed) on plain strings.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace win32::ini {

// Value of `key` in `section` (first section, first key of that name, both without regard to
// case); surrounding white space removed and one pair of matching quotes taken off.
std::optional<std::string> lookup(std::string_view text, std::string_view section, std::string_view key);
// Names of the sections, in file order (a repeated name once, as written first).
std::vector<std::string> sections(std::string_view text);
// Key names of the first section of that name, in file order (a repeated key once); nullopt when
// there is no such section.
std::optional<std::vector<std::string>> keys(std::string_view text, std::string_view section);
// The section's "key=value" lines as stored (trimmed), comments and blank lines left out.
std::optional<std::vector<std::string>> section_lines(std::string_view text, std::string_view section);

// The text after a write: value set (key and value given), key deleted (value null) or section
// deleted (key null). Lines that the write does not concern are kept byte for byte; new lines end
// in CR LF.
std::string write(std::string_view text, std::string_view section, const std::string* key,
                  const std::string* value);

// The integer that the profile functions read from a value; nullopt for an empty value.
std::optional<int32_t> parse_int(std::string_view value);

} // namespace win32::ini
