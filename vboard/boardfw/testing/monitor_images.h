// What tests do with a monitor picture: save it as PNG in the test output for a person to look
// at, and compare a window of it with a camera's picture at the window's size (PSNR of the
// luma, from the picture's R, G, B back to studio-range Y).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/image/png_writer.h"
#include "base/testing/psnr.h"
#include "vboard/boardfw/monitor_engine.h"
#include "vboard/encoder/camera_picture_source.h"

namespace vboard::boardfw::testing {

inline void save_png(const MonitorImage& image, const std::string& name)
{
    const char* dir = std::getenv("QMB_BUILD_DIR");
    const std::filesystem::path out = std::filesystem::path(dir ? dir : ".") / "test-output" / "monitors";
    std::filesystem::create_directories(out);
    EXPECT_TRUE(image::write_png(
        (out / (name + ".png")).string(),
        {image.rgb, image.width, image.height, size_t(image.width) * 3, image::PixelLayout::Rgb24}));
}

// The window at (x, y, width, height) against camera `camera`'s picture number `picture` at that
// size, from line `skip` of the window on (text may lie above it).
inline double window_psnr(const MonitorImage& image, int x, int y, int width, int height, int camera,
                          uint32_t picture, int skip = 0)
{
    const Picture ref = CameraPictureSource(camera, width, height).picture(picture);
    double se = 0;
    for (int row = skip; row < height; ++row)
        for (int col = 0; col < width; ++col) {
            const uint8_t* px = &image.rgb[(size_t(y + row) * size_t(image.width) + size_t(x + col)) * 3];
            const double luma = 16 + (65.481 * px[0] + 128.553 * px[1] + 24.966 * px[2]) / 255.0;
            const double d = luma - ref.y[size_t(row) * size_t(width) + size_t(col)];
            se += d * d;
        }
    return qmb::test::psnr_of(se, size_t(width) * size_t(height - skip));
}

} // namespace vboard::boardfw::testing
