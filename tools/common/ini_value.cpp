#include "tools/common/ini_value.h"

namespace tools {
namespace {

// C0 and DEL; bytes above 0x7F are the name list's code page and stay.
bool is_control(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != '\t') || byte == 0x7F;
}

} // namespace

std::string ini_value(std::string_view text)
{
    std::string value;
    for (char c : text.substr(0, text.find_first_of("\r\n")))
        if (!is_control(c))
            value += c;
    return value;
}

} // namespace tools
