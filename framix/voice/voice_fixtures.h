// Reading the committed fixture files of the voice codec tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace framix::testing {

// Bytes of a file under the repository root (QMB_TEST_DATA); fails the test when missing.
std::vector<uint8_t> ReadFixture(const std::string& pathFromRoot);
// A little-endian 16-bit PCM file.
std::vector<int16_t> ReadPcm(const std::string& pathFromRoot);

inline const std::string kVoiceData = "framix/voice/testdata/";

} // namespace framix::testing
