/*
 * Loads test fixture files as raw bytes or as little-endian 16-bit samples. Files are read from
 * the directory named by QMB_TEST_DATA, or from the current one when it is unset.
 */
#include "framix/voice/voice_fixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace framix::testing {

std::vector<uint8_t> ReadFixture(const std::string& pathFromRoot)
{
    const char* root = std::getenv("QMB_TEST_DATA");
    std::string path = std::string(root ? root : ".") + "/" + pathFromRoot;
    std::ifstream in(path, std::ios::binary);
    // EXPECT rather than ASSERT: a missing file fails the test, but the call still returns, with
    // an empty vector.
    EXPECT_TRUE(in.good()) << "missing fixture " << path;
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<int16_t> ReadPcm(const std::string& pathFromRoot)
{
    std::vector<uint8_t> bytes = ReadFixture(pathFromRoot);
    // An odd final byte is dropped.
    std::vector<int16_t> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return samples;
}

} // namespace framix::testing
