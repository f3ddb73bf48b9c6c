// What the tools write as a value into an ini file (QMBHW.ini, QMBAPI.ini): the text's first
// line. A line break in a value would write lines of their own into the file, so that a name taken
// from a data file, the registry or a board's description would become sections and keys.
#pragma once

#include <string>
#include <string_view>

namespace tools {

std::string ini_value(std::string_view text);

} // namespace tools
