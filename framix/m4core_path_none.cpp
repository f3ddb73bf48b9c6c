// Build without the verifying MPEG-4 decoder: MPEG-4 contexts always use the kit.
#include "framix/m4core_path.h"

namespace framix {

bool m4core_path_available()
{
    return false;
}

std::unique_ptr<ContextDecoder> open_m4core_decoder(int, int, bool, const WatermarkSettings&)
{
    return nullptr;
}

} // namespace framix
