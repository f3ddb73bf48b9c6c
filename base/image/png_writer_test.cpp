/*
 * Checks the PNG writer against an outside decoder. For each of the three layouts, a picture with
 * padded rows is written to a per-process temporary directory. ffmpeg decodes it to raw bytes,
 * which must equal the pixel bytes without their padding. The test skips itself when ffmpeg is
 * absent. A second test feeds views that do not describe their pixels and expects both encode_png
 * and write_png to refuse them.
 */
#include "base/image/png_writer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct LayoutCase
{
    // bytes_per_pixel sizes the test's rows. ffmpeg_format is the pix_fmt that ffmpeg's raw output
    // uses for that layout.
    image::PixelLayout layout;
    int bytes_per_pixel;
    const char* ffmpeg_format;
};

// ffmpeg's PNG decoder is the oracle: what it reads back must be the pixels we wrote.
std::vector<std::uint8_t> decode_with_ffmpeg(const fs::path& png, const char* pix_fmt)
{
    // The raw file sits beside the PNG, inside the directory that TearDown removes.
    const fs::path raw = png.string() + ".raw";
    // Paths are single-quoted for the shell. -y overwrites an old output and -nostdin keeps ffmpeg
    // from reading the terminal.
    const std::string cmd = "ffmpeg -nostdin -v error -y -i '" + png.string() + "' -f rawvideo -pix_fmt " +
                            pix_fmt + " '" + raw.string() + "'";
    if (std::system(cmd.c_str()) != 0)
        return {};
    std::ifstream in(raw, std::ios::binary);
    // Any ffmpeg failure yields an empty vector, which then fails the comparison.
    return {std::istreambuf_iterator<char>(in), {}};
}

class PngWriter : public testing::TestWithParam<LayoutCase>
{
protected:
    // The process id in the name keeps concurrent runs from sharing a directory.
    fs::path dir = fs::temp_directory_path() / ("qmb_png_" + std::to_string(getpid()));
    void SetUp() override { fs::create_directories(dir); }
    void TearDown() override { fs::remove_all(dir); }
};

TEST_P(PngWriter, FfmpegReadsBackEveryPixelOfAPaddedPicture)
{
    if (std::system("ffmpeg -version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "ffmpeg is not installed";
    const auto& c = GetParam();
    const int width = 37, height = 19; // odd sizes, so no row lines up by accident
    // Thirteen padding bytes per row, filled with 0xEE, must not appear in what ffmpeg reads back.
    const std::size_t row = std::size_t(width) * c.bytes_per_pixel, stride = row + 13;
    std::vector<std::uint8_t> pixels(stride * height, 0xEE);
    std::vector<std::uint8_t> expected;
    for (int y = 0; y < height; ++y)
        for (std::size_t x = 0; x < row; ++x) {
            // The pattern wraps to 8 bits. For example, x 40 and y 1 give 311, stored as 55.
            const auto v = static_cast<std::uint8_t>(x * 7 + y * 31);
            pixels[y * stride + x] = v;
            expected.push_back(v);
        }
    const fs::path path = dir / "picture.png";
    ASSERT_TRUE(image::write_png(path.string(), {pixels, width, height, stride, c.layout}));
    EXPECT_EQ(decode_with_ffmpeg(path, c.ffmpeg_format), expected);
}

INSTANTIATE_TEST_SUITE_P(Layouts, PngWriter,
                         testing::Values(LayoutCase{image::PixelLayout::Gray8, 1, "gray"},
                                         LayoutCase{image::PixelLayout::Rgb24, 3, "rgb24"},
                                         LayoutCase{image::PixelLayout::Rgba32, 4, "rgba"}));

TEST(PngWriterRefuses, ViewsThatDoNotDescribeTheirPixels)
{
    // 120 bytes, exactly ten Rgb24 pixels by four rows at a 30-byte stride. The last check shows
    // this view is accepted, so each case fails only by its own flaw.
    std::vector<std::uint8_t> pixels(10 * 3 * 4);
    struct Case
    {
        const char* what;
        image::PictureView view;
    };
    const Case cases[] = {
        {"no width", {pixels, 0, 4, 30, image::PixelLayout::Rgb24}},
        {"negative height", {pixels, 10, -1, 30, image::PixelLayout::Rgb24}},
        {"stride shorter than a row", {pixels, 10, 4, 29, image::PixelLayout::Rgb24}},
        {"one byte short",
         {std::span(pixels).first(pixels.size() - 1), 10, 4, 30, image::PixelLayout::Rgb24}},
        {"rows past the buffer", {pixels, 10, 5, 30, image::PixelLayout::Rgb24}},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(image::encode_png(c.view).empty()) << c.what;
        // The invalid view makes write_png return false before it tries to open the unwritable
        // path.
        EXPECT_FALSE(image::write_png("/nonexistent-dir/x.png", c.view)) << c.what;
    }
    EXPECT_FALSE(image::encode_png({pixels, 10, 4, 30, image::PixelLayout::Rgb24}).empty());
}

} // namespace
