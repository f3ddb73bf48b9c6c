// The interrupt level of each thread. A request thread runs at passive level, spin locks raise to
// dispatch level, the deferred-call thread runs at dispatch level and an interrupt routine at its
// device level. What a driver may not do above passive or dispatch level (wait, touch paged or
// user memory) is checked here: each breach is recorded and logged so a test fails on it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/kernel/nt_types.h"

namespace kernel {

KIRQL KeGetCurrentIrql();
void KeRaiseIrql(KIRQL new_irql, KIRQL* old_irql);
void KeLowerIrql(KIRQL new_irql);
KIRQL KeRaiseIrqlToDpcLevel();

// A rule of the interrupt levels was broken; `what` names the call and the rule.
void report_irql_violation(const std::string& what);
// Checks that the current level is at most `highest`; reports a violation naming `call` if not.
bool check_irql_at_most(KIRQL highest, const char* call);

uint64_t irql_violation_count();
std::string last_irql_violation();
void reset_irql_violations();

// Runs the current thread at `level` for the guard's lifetime (the deferred-call thread and the
// interrupt dispatcher use it).
class IrqlScope
{
public:
    explicit IrqlScope(KIRQL level);
    ~IrqlScope();
    IrqlScope(const IrqlScope&) = delete;
    IrqlScope& operator=(const IrqlScope&) = delete;

private:
    KIRQL previous_;
};

} // namespace kernel
