// A virtual camera's pictures, compressed with the board's watermarking MPEG-4 encoder, recorded
// as packets through the recording store, read back and decoded in software with the watermark
// checked after every picture.
#pragma once

#include <string>

namespace demo {

struct RoundTripResult
{
    std::string error; // empty on success
    int pictures_recorded = 0;
    unsigned packets_read = 0;
    int pictures_decoded = 0;
    double mean_psnr_y = 0; // decoded pictures against the camera's
    int watermark_mismatches = 0;
    long data_bytes = 0;
};

RoundTripResult record_and_play(const std::string& data_path, int pictures);

} // namespace demo
