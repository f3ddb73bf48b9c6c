/*
 * Every injection point passed since arming is counted, and the one whose 0-based count equals the
 * armed index fails, with its site name recorded for diagnostics. The counter and the index are
 * atomics, and the site string is guarded by a mutex.
 */
#include "platform/kernel/fault_injection.h"

#include <atomic>
#include <mutex>

namespace kernel::fault {
namespace {

std::atomic<int64_t> armed_index{-1};
std::atomic<uint64_t> counter{0};
std::mutex site_mutex;
std::string failed_site;

} // namespace

bool point(const char* site)
{
    const uint64_t n = counter.fetch_add(1);
    const int64_t target = armed_index.load();
    // With index 2, the third point after arm() fails and all others pass.
    if (target < 0 || static_cast<uint64_t>(target) != n)
        return false;
    std::lock_guard<std::mutex> lock(site_mutex);
    failed_site = site;
    return true;
}

void arm(int64_t index)
{
    counter.store(0);
    armed_index.store(index);
    std::lock_guard<std::mutex> lock(site_mutex);
    failed_site.clear();
}

void disarm()
{
    armed_index.store(-1);
}
uint64_t passed()
{
    return counter.load();
}

void reset()
{
    disarm();
    counter.store(0);
    std::lock_guard<std::mutex> lock(site_mutex);
    failed_site.clear();
}

std::string last_failed_site()
{
    std::lock_guard<std::mutex> lock(site_mutex);
    return failed_site;
}

} // namespace kernel::fault
