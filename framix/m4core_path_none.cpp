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

int m4core_watermark_status(int32_t* frameWord, int32_t* positionWord)
{
    *frameWord = 0;
    *positionWord = 0;
    return 4;
}

} // namespace framix
