// Test helpers: decode the board's streams with the ffmpeg program (an outside decoder) and
// measure PSNR.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "base/testing/psnr.h"
#include "vboard/encoder/picture.h"

namespace vboard::decode_oracles {

inline bool ffmpeg_available()
{
    return std::system("ffmpeg -version >/dev/null 2>&1") == 0;
}

struct FfmpegResult
{
    std::vector<Picture> pictures;
    std::string errors; // what ffmpeg said at level "error"
};

// Decodes the concatenated frames as a raw video elementary stream of ffmpeg's input format
// `format` (m4v: MPEG-4 part 2; mpegvideo: MPEG-1 or MPEG-2; h263), one picture out for each
// picture decoded (no frame rate conversion).
inline std::optional<FfmpegResult> ffmpeg_decode(const std::vector<std::vector<uint8_t>>& frames, int width,
                                                 int height, const std::string& format = "m4v")
{
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("qmb_mpeg4enc_" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path in = dir / "in.m4v", out = dir / "out.yuv", log = dir / "log.txt";
    {
        std::ofstream f(in, std::ios::binary);
        for (const auto& fr : frames)
            f.write(reinterpret_cast<const char*>(fr.data()), std::streamsize(fr.size()));
    }
    const std::string cmd = "ffmpeg -nostdin -v error -threads 1 -y -f " + format + " -i '" + in.string() +
                            "' -fps_mode passthrough -f rawvideo -pix_fmt yuv420p '" + out.string() +
                            "' 2>'" + log.string() + "'";
    const int rc = std::system(cmd.c_str());
    FfmpegResult r;
    {
        std::ifstream l(log);
        r.errors.assign(std::istreambuf_iterator<char>(l), {});
    }
    std::ifstream f(out, std::ios::binary);
    std::vector<uint8_t> raw((std::istreambuf_iterator<char>(f)), {});
    fs::remove_all(dir);
    if (rc != 0)
        return std::nullopt;
    const size_t luma = size_t(width) * height, chroma = luma / 4;
    for (size_t off = 0; off + luma + 2 * chroma <= raw.size(); off += luma + 2 * chroma) {
        Picture p(width, height);
        std::copy_n(raw.begin() + off, luma, p.y.begin());
        std::copy_n(raw.begin() + off + luma, chroma, p.u.begin());
        std::copy_n(raw.begin() + off + luma + chroma, chroma, p.v.begin());
        r.pictures.push_back(std::move(p));
    }
    return r;
}

// PSNR over all three planes; 99 for identical pictures.
inline double psnr(const Picture& a, const Picture& b)
{
    double sum = 0;
    size_t n = 0;
    auto add = [&](const std::vector<uint8_t>& x, const std::vector<uint8_t>& y) {
        sum += qmb::test::squared_error(x.data(), y.data(), std::min(x.size(), y.size()));
        n += x.size();
    };
    add(a.y, b.y);
    add(a.u, b.u);
    add(a.v, b.v);
    return qmb::test::psnr_of(sum, n);
}

} // namespace vboard::decode_oracles
