/*
 * Each printed line is optionally echoed to stderr, appended under a mutex to one process-wide
 * list that tests copy or clear, and then handed to the current watch once the lock is released.
 */
#include "platform/kernel/debugger.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace kernel {
namespace {

struct Sink
{
    std::mutex mutex;
    std::vector<std::string> lines;
};

Sink& sink()
{
    // The sink is allocated once and never destroyed, so prints made during static destruction
    // still find it alive.
    static Sink& s = *new Sink;
    return s;
}

std::atomic<debugger::Watch>& watch_slot()
{
    static std::atomic<debugger::Watch> watch{nullptr};
    return watch;
}

} // namespace

void DbgPrint(const std::string& text)
{
    static const bool echo = std::getenv("QMB_DEBUG") != nullptr;
    if (echo)
        std::fputs(text.c_str(), stderr);
    {
        std::lock_guard<std::mutex> lock(sink().mutex);
        // Keep the sink bounded: a long run would otherwise grow it without end.
        if (sink().lines.size() >= 100000)
            sink().lines.erase(sink().lines.begin(), sink().lines.begin() + 50000);
        // When 100000 lines are already held, the oldest 50000 have just been dropped, so this
        // push leaves 50001 lines and the newest half survives.
        sink().lines.push_back(text);
    }
    if (debugger::Watch watch = watch_slot().load())
        watch(text);
}

namespace debugger {

std::vector<std::string> lines()
{
    std::lock_guard<std::mutex> lock(sink().mutex);
    return sink().lines;
}

void clear()
{
    std::lock_guard<std::mutex> lock(sink().mutex);
    sink().lines.clear();
}

void set_watch(Watch watch)
{
    watch_slot().store(watch);
}

} // namespace debugger
} // namespace kernel
