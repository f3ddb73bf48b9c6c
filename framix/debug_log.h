// The library's debug lines: printf-style into a 256-byte line, a line feed appended when the
// text has none, written with OutputDebugStringA.
#pragma once

namespace framix {

void debug_message(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace framix
