// The registry file's text (format in registry.h), read and written apart from any file.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/registry.h"
#include "platform/win32/upper_case.h"

namespace win32::registry {

struct Key
{
    std::string path;                                  // canonical spelling
    std::vector<std::pair<std::string, Value>> values; // in file order; names unique without regard to case
};

// Keys by their upper-case canonical path.
using Hive = std::map<std::string, Key>;

// Parses the text; lines that cannot be read are counted in *bad_lines (and skipped).
Hive parse(std::string_view text, int* bad_lines = nullptr);
std::string format(const Hive& hive);

Value* find_value(Key& key, const std::string& name);

} // namespace win32::registry
