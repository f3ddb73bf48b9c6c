/*
 * Writes formatted debug lines to OutputDebugStringA. A line is written only when its level's bit
 * is set in the log flags. Each line is cut to a fixed buffer and always ends in one newline.
 * Every writer returns -1 whatever it writes.
 */
#include "sdk/core/log.h"

#include <cstdio>

#include "platform/win32/windows.h"

namespace qmb::core {

int format_line(char (&buffer)[kLineBuffer], const char* format, va_list args)
{
    // vsnprintf returns the length the text would have had, so n can exceed the buffer. A negative
    // result, an encoding error, is treated as an empty line.
    int n = std::vsnprintf(buffer, kLineBuffer, format, args);
    if (n < 0)
        n = 0;
    int length = n < kLineBuffer - 1 ? n : kLineBuffer - 1;
    // A complete text that already ends in a newline is left as it is. A cut one is not, even if
    // its last kept character happens to be a newline.
    if (length > 0 && buffer[length - 1] == '\n' && n == length)
        return length;
    // A line cut at the buffer loses its last character to the "\n", so that lines never run
    // together in the debugger's output.
    if (length == kLineBuffer - 1)
        length = kLineBuffer - 2;
    buffer[length] = '\n';
    buffer[length + 1] = '\0';
    return length + 1;
}

bool DebugLog::enabled(int level) const
{
    if (level == kLevelAlways)
        return true;
    // Levels outside 0..31 have no flag bit and are never written.
    if (level < 0 || level > 31)
        return false;
    // Level n is written when bit n of the flags is set. For example, flags -1 enable all 32
    // levels, while flags 1 enable only level 0.
    return (static_cast<uint32_t>(flags()) >> level & 1u) != 0;
}

int DebugLog::vline(int level, const char* format, va_list args)
{
    if (!enabled(level))
        return -1;
    char buffer[kLineBuffer];
    format_line(buffer, format, args);
    OutputDebugStringA(buffer);
    return -1;
}

int DebugLog::line(int level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vline(level, format, args);
    va_end(args);
    return -1;
}

int DebugLog::verbose(const char* format, ...)
{
    if (!verbose_enabled())
        return -1;
    va_list args;
    va_start(args, format);
    char buffer[kLineBuffer];
    format_line(buffer, format, args);
    va_end(args);
    OutputDebugStringA(buffer);
    return -1;
}

void DebugLog::timing(int device, const char* label, int source_line)
{
    const uint32_t now = timeGetTime();
    // Stores the time of this call for the next one. Unsigned subtraction below still gives the
    // right interval when timeGetTime wraps.
    const uint32_t previous = last_timing_ms_.exchange(now);
    // The first call only starts the clock and writes nothing.
    if (!timing_started_.exchange(true))
        return;
    line(kLevelTiming, "%d:TIMING:%s: %d (%d ms)\n", device, label, source_line,
         static_cast<int>(now - previous));
}

int DebugLog::checked_call(int source_line, const char* call_text, int result)
{
    // The format ends in a newline, so format_line adds no further one.
    return line(kLevelError, "(line=%d) %s = %d\n\n", source_line, call_text, result);
}

int DebugLog::dsp_lib_error(uint32_t status, int source_line)
{
    // This format has no newline, so format_line appends one.
    return line(kLevelError, "DSP Lib Error %x at %d", status, source_line);
}

} // namespace qmb::core
