#include "tools/common/ini_value.h"

namespace tools {

std::string ini_value(std::string_view text)
{
    return std::string(text.substr(0, text.find_first_of("\r\n")));
}

} // namespace tools
