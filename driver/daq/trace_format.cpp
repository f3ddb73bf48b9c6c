/*
 * Formats a trace line from a format string and a list of arguments, handling four conversions.
 * Each conversion takes the next argument, or a zero word with no text once the list runs out. The
 * output stops at kTraceLineMax characters.
 */
#include "driver/daq/trace_format.h"

namespace daq {
namespace {

// Digits come out lowest first and are pushed in reverse. For example, 2748 in base 16 yields C,
// B, A and prints as "ABC". The do-while makes zero print "0".
void append_unsigned(std::string& out, uint32_t v, unsigned base)
{
    static const char digits[] = "0123456789ABCDEF";
    char buffer[16];
    int n = 0;
    do {
        buffer[n++] = digits[v % base];
        v /= base;
    } while (v);
    while (n)
        out.push_back(buffer[--n]);
}

} // namespace

std::string trace_format(const char* format, const std::vector<TraceArg>& args)
{
    std::string out;
    size_t next = 0;
    auto take = [&]() -> TraceArg { return next < args.size() ? args[next++] : TraceArg(0u); };
    // The loop stops adding characters once the limit is reached. A long %s can still overshoot
    // it, so the result is cut after the loop.
    for (const char* p = format; p && *p && out.size() < kTraceLineMax; ++p) {
        if (*p != '%') {
            out.push_back(*p);
            continue;
        }
        const char conversion = p[1];
        switch (conversion) {
        case 'c':
            out.push_back(static_cast<char>(take().word & 0xFF));
            ++p;
            break;
        case 'd':
            append_unsigned(out, take().word, 10);
            ++p;
            break;
        case 'x':
            append_unsigned(out, take().word, 16);
            ++p;
            break;
        case 's': {
            const TraceArg a = take();
            out += a.text ? a.text : "(null)";
            ++p;
            break;
        }
        // A '%' at the very end is copied and p is not advanced, so the loop next sees the
        // terminator and ends.
        case '\0':
            out.push_back('%');
            break;
        // An unknown conversion is copied as is and takes no argument, so "%%" prints both
        // characters.
        default:
            out.push_back('%');
            out.push_back(conversion);
            ++p;
            break;
        }
    }
    if (out.size() > kTraceLineMax)
        out.resize(kTraceLineMax);
    return out;
}

} // namespace daq
