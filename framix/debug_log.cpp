/*
 * Formats a debug line, ends it with a line feed and writes it out.
 */
#include "framix/debug_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/win32/debug_output.h"

namespace framix {

void debug_message(const char* format, ...)
{
    char line[256];
    va_list args;
    va_start(args, format);
    // One byte is held back so that a line feed still fits: a cut line holds at most 254
    // characters.
    int n = std::vsnprintf(line, sizeof line - 1, format, args);
    va_end(args);
    if (n < 0)
        return;
    size_t len = std::strlen(line);
    if (len == 0 || line[len - 1] != '\n') {
        line[len] = '\n';
        line[len + 1] = '\0';
    }
    OutputDebugStringA(line);
}

} // namespace framix
