#include "framix/m4core/watermark_hooks.h"

#include <atomic>

namespace {

M4coreWatermarkHooks g_no_op;
// The verifier is one for the process by design; only its registration lives here.
std::atomic<M4coreWatermarkHooks*> g_hooks{&g_no_op};

} // namespace

void m4core_set_watermark_hooks(M4coreWatermarkHooks* hooks)
{
    g_hooks.store(hooks ? hooks : &g_no_op);
}

M4coreWatermarkHooks& m4core_watermark_hooks()
{
    return *g_hooks.load();
}

std::mutex& m4core_watermark_lock()
{
    static std::mutex lock;
    return lock;
}
