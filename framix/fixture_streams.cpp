/*
 * Loads a test stream as its compressed pictures, cut from one binary file by the byte counts in a
 * .sizes file, with the expected picture hashes from a .md5 file, and hashes a decoded planar
 * picture the same way for comparison. Every file is looked up under QMB_TEST_DATA, or under the
 * current directory when that variable is unset.
 */
#include "framix/fixture_streams.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

extern "C" {
#include <libavutil/md5.h>
#include <libavutil/mem.h>
}

namespace framix::testing {

std::string testdata_path(const std::string& file_name)
{
    const char* root = std::getenv("QMB_TEST_DATA");
    return std::string(root ? root : ".") + "/framix/testdata/" + file_name;
}

FixtureStream load_fixture(const std::string& file_name)
{
    // Strips the last extension: "h264.264" gives "h264", so its companion files are h264.sizes
    // and h264.md5; a name with no dot is kept whole, because npos makes substr take everything.
    const std::string base = file_name.substr(0, file_name.rfind('.'));
    std::ifstream data(testdata_path(file_name), std::ios::binary);
    std::ifstream sizes(testdata_path(base + ".sizes"));
    std::ifstream md5(testdata_path(base + ".md5"));
    if (!data || !sizes || !md5)
        throw std::runtime_error("missing fixture " + file_name);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(data)), std::istreambuf_iterator<char>());
    FixtureStream stream;
    size_t at = 0;
    for (size_t size; sizes >> size;) {
        // Sizes summing past the data throw; bytes after the last listed size are ignored.
        if (at + size > bytes.size())
            throw std::runtime_error("sizes exceed " + file_name);
        stream.pictures.emplace_back(bytes.begin() + at, bytes.begin() + at + size);
        at += size;
    }
    // Blank lines, such as a trailing newline, are skipped so they add no hash.
    for (std::string line; std::getline(md5, line);)
        if (!line.empty())
            stream.md5.push_back(line);
    return stream;
}

std::string planar_md5(const uint8_t* const planes[3], const int pitches[3], const int widths[3],
                       const int heights[3], int plane_count)
{
    AVMD5* ctx = av_md5_alloc();
    av_md5_init(ctx);
    // Only widths[p] bytes of each row are hashed, leaving out padding up to the pitch: width 95
    // with pitch 96 hashes 95 bytes a row.
    for (int p = 0; p < plane_count; ++p)
        for (int y = 0; y < heights[p]; ++y)
            av_md5_update(ctx, planes[p] + static_cast<ptrdiff_t>(y) * pitches[p],
                          static_cast<size_t>(widths[p]));
    uint8_t digest[16];
    av_md5_final(ctx, digest);
    av_free(ctx);
    // Lowercase hex, high nibble first: 16 digest bytes give 32 characters.
    static const char hex[] = "0123456789abcdef";
    std::string s;
    for (uint8_t b : digest) {
        s += hex[b >> 4];
        s += hex[b & 15];
    }
    return s;
}

} // namespace framix::testing
