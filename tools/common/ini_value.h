// What the tools write as a value into an ini file (QMBHW.ini, QMBAPI.ini): the text's first
// line, without control characters. A line break in a value would write lines of their own into
// the file, so that a name taken from a data file, the registry or a board's description would
// become sections and keys. The other control characters have no place in a name and mean
// something else to the file's readers: a NUL ends the value where the profile functions read it,
// Ctrl-Z ends a file read in text mode. A tab stays: the profile functions read it as a blank.
#pragma once

#include <string>
#include <string_view>

namespace tools {

std::string ini_value(std::string_view text);

} // namespace tools
