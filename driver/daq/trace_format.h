// The driver's own trace formatter: %c, %d (unsigned 32-bit), %x (upper-case hexadecimal) and
// %s, nothing else. Any other character after '%' is copied with the '%' and takes no argument;
// a line holds at most 255 characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

namespace daq {

// One argument as the formatter sees it: a 32-bit word, or a string for %s. A pointer printed
// with %x or %d shows its low 32 bits, as the 32-bit driver printed addresses; a %s whose
// argument is not a string prints "(null)" instead of following a number.
struct TraceArg
{
    uint32_t word = 0;
    const char* text = nullptr;

    TraceArg(const char* s) : text(s) {}
    TraceArg(char* s) : text(s) {}
    TraceArg(std::nullptr_t) {}
    template <class T, std::enable_if_t<std::is_integral_v<T> || std::is_enum_v<T>, int> = 0>
    TraceArg(T v) : word(static_cast<uint32_t>(v))
    {
    }
    template <class T> TraceArg(T* p) : word(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p))) {}
};

inline constexpr size_t kTraceLineMax = 255;

std::string trace_format(const char* format, const std::vector<TraceArg>& args);

} // namespace daq
