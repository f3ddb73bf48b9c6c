// The files the sample leaves for a person to open: pictures as PNG, voice as WAV. A recorder
// application would use its toolkit's image and sound classes; the sample keeps to zlib.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sample {

// Rows of width x 3 bytes (red, green, blue), top row first.
bool write_png(const std::string& path, const std::vector<uint8_t>& rgb, int width, int height);
// 16-bit mono PCM.
bool write_wav(const std::string& path, const std::vector<int16_t>& samples, unsigned sample_rate);

} // namespace sample
