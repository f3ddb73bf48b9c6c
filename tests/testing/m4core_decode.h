// Test helper of the scenarios that run the board's encoder into FRAMIX's m4core: decode frame
// by frame into the board's picture type, with the watermark status after every frame.
#pragma once

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <vector>

#include "framix/m4core/m4core.h"
#include "vboard/encoder/picture.h"

namespace qmb::test {

using vboard::Picture;

struct WatermarkStatus
{
    int status;
    int32_t frameWord;
    int32_t positionWord;
    bool operator==(const WatermarkStatus&) const = default;
};

inline std::ostream& operator<<(std::ostream& o, const WatermarkStatus& s)
{
    return o << "{" << s.status << ", frame " << s.frameWord << ", position " << s.positionWord << "}";
}

// Decodes frame by frame with m4core (verification as set up by the caller through `setup`,
// which names the verifier);
// `status`, when given, gets the watermark status after every frame, decoded or not.
inline std::vector<Picture> m4core_decode(const std::vector<std::vector<uint8_t>>& frames, int width,
                                          int height, const M4coreWatermarkSetup* setup = nullptr,
                                          std::vector<WatermarkStatus>* status = nullptr)
{
    M4coreDecoder dec;
    std::vector<Picture> out;
    if (dec.init(width, height, true) != M4CORE_OK)
        return out;
    if (setup && dec.setup_watermark(*setup) != M4CORE_OK)
        return out;
    std::vector<uint8_t> buffer(size_t(width) * height * 3 / 2);
    for (const auto& fr : frames) {
        const bool decoded = dec.decode(fr.data(), fr.size(), buffer.data(), width, true) == M4CORE_OK;
        if (status) {
            WatermarkStatus s{};
            s.status = dec.watermark_status(&s.frameWord, &s.positionWord);
            status->push_back(s);
        }
        if (!decoded)
            continue;
        Picture p(width, height);
        const size_t luma = size_t(width) * height, chroma = luma / 4;
        std::copy_n(buffer.begin(), luma, p.y.begin());
        std::copy_n(buffer.begin() + luma, chroma, p.v.begin()); // Cr comes first
        std::copy_n(buffer.begin() + luma + chroma, chroma, p.u.begin());
        out.push_back(std::move(p));
    }
    return out;
}

} // namespace qmb::test
