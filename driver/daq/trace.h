// The host trace: a level bitmap chooses which lines are written, and output type 2 sends them
// to the kernel debugger; every other type discards them.
#pragma once

#include <cstdint>

#include "driver/daq/trace_format.h"

namespace daq {

inline constexpr uint32_t TRACE_FAIL = 0x1;
inline constexpr uint32_t TRACE_INFO = 0x2;
inline constexpr uint32_t TRACE_MEMORY = 0x100;
inline constexpr uint32_t TRACE_NAMESPACE = 0x200;
inline constexpr uint32_t TRACE_CHANNEL = 0x2000;
inline constexpr uint32_t TRACE_HOSTLOG = 0x80000000u;

inline constexpr uint32_t TRACE_TYPE_DEBUGGER = 2;

void traceInit(uint32_t buffer_size, uint32_t level_bitmap, uint32_t output_type);
uint32_t traceTerm();
bool traceLevelEnabled(uint32_t level);
void trace_write(const char* format, const std::vector<TraceArg>& args);

template <class... Args> void tracePrintf(const char* format, Args... args)
{
    trace_write(format, std::vector<TraceArg>{TraceArg(args)...});
}

// A line at `level`, written only when the level is enabled (the form every call site uses).
template <class... Args> void trace(uint32_t level, const char* format, Args... args)
{
    if (traceLevelEnabled(level))
        tracePrintf(format, args...);
}

} // namespace daq
