#include "driver/daq/trace.h"

#include <atomic>

#include "platform/kernel/debugger.h"

namespace daq {
namespace {

std::atomic<uint32_t> level_bitmap{1};
std::atomic<uint32_t> output_type{0};

} // namespace

void traceInit(uint32_t, uint32_t bitmap, uint32_t type)
{
    level_bitmap.store(bitmap);
    output_type.store(type);
}

uint32_t traceTerm()
{
    return 0;
}

bool traceLevelEnabled(uint32_t level)
{
    return (level_bitmap.load() & level) != 0;
}

void trace_write(const char* format, const std::vector<TraceArg>& args)
{
    // Each call formats into its own buffer, so lines from several threads never mix.
    const std::string line = trace_format(format, args);
    if (output_type.load() == TRACE_TYPE_DEBUGGER)
        kernel::DbgPrint(line);
}

} // namespace daq
