#include "framix/m4core/watermark_hooks.h"

M4coreWatermarkHooks& m4core_verifier_of(const M4coreWatermarkSettings& settings)
{
    // Stateless: every instance without a verifier may share it.
    static M4coreWatermarkHooks no_verifier;
    return settings.verifier ? *settings.verifier : no_verifier;
}
