/*
 * Keeps one interrupt level per thread and a process-wide record of level-rule breaches. A raise
 * below, or a lower above, the current level is reported but still applied, so the level always
 * ends where the caller asked. IrqlScope bypasses those checks and simply saves and restores the
 * level.
 */
#include "platform/kernel/irql.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace kernel {
namespace {

// Thread-local, so each thread starts at passive level and a raise on one thread never changes
// another's level.
thread_local KIRQL current_irql = PASSIVE_LEVEL;
// Atomic, so breaches reported from several threads at once are all counted without taking the
// mutex.
std::atomic<uint64_t> violations{0};
std::mutex last_mutex;
std::string last_violation;

} // namespace

KIRQL KeGetCurrentIrql()
{
    return current_irql;
}

void KeRaiseIrql(KIRQL new_irql, KIRQL* old_irql)
{
    if (new_irql < current_irql)
        report_irql_violation("KeRaiseIrql: new level below the current level");
    if (old_irql)
        *old_irql = current_irql;
    current_irql = new_irql;
}

void KeLowerIrql(KIRQL new_irql)
{
    if (new_irql > current_irql)
        report_irql_violation("KeLowerIrql: new level above the current level");
    current_irql = new_irql;
}

KIRQL KeRaiseIrqlToDpcLevel()
{
    KIRQL old = PASSIVE_LEVEL;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    return old;
}

void report_irql_violation(const std::string& what)
{
    // The count is bumped before the message is stored, so a reader may briefly see the new count
    // alongside the previous message.
    violations.fetch_add(1);
    {
        std::lock_guard<std::mutex> lock(last_mutex);
        last_violation = what;
    }
    // The level printed is that of the reporting thread, read after the breach was recorded.
    std::fprintf(stderr, "kernel: IRQL violation at level %u: %s\n", unsigned(current_irql), what.c_str());
}

bool check_irql_at_most(KIRQL highest, const char* call)
{
    if (current_irql <= highest)
        return true;
    report_irql_violation(std::string(call) + " called above level " + std::to_string(highest));
    return false;
}

uint64_t irql_violation_count()
{
    return violations.load();
}

std::string last_irql_violation()
{
    std::lock_guard<std::mutex> lock(last_mutex);
    return last_violation;
}

void reset_irql_violations()
{
    violations.store(0);
    std::lock_guard<std::mutex> lock(last_mutex);
    last_violation.clear();
}

// Sets the level directly, without the raise and lower checks, so a scope may lower as well as
// raise; the destructor puts back the level saved here.
IrqlScope::IrqlScope(KIRQL level) : previous_(current_irql)
{
    current_irql = level;
}
IrqlScope::~IrqlScope()
{
    current_irql = previous_;
}

} // namespace kernel
