#include "framix/avcodec_binding.h"

#include <gtest/gtest.h>

#include "framix/fixture_streams.h"
#include "platform/win32/debug_output.h"
#include "qmb/FRAMIX.h"

namespace framix {
namespace {

struct RestoreBinding
{
    ~RestoreBinding() { testing::rebind_avcodec(avcodec_module_names()); }
};

TEST(AvcodecBinding, BindsTheInstalledLibraryByItsSoname)
{
    RestoreBinding restore;
    win32::debug_output::clear();
    ASSERT_TRUE(testing::rebind_avcodec({"libavcodec-absent.so.1", avcodec_module_names().front()}));
    EXPECT_EQ(avcodec().version >> 16, static_cast<unsigned>(LIBAVCODEC_VERSION_MAJOR));
    EXPECT_TRUE(avcodec().avcodec_send_packet && avcodec().avcodec_receive_frame && avcodec().av_frame_alloc);
    const std::string line = "Loading avcodec version " + std::to_string(avcodec().version >> 16) + "." +
                             std::to_string((avcodec().version >> 8) & 255) + "." +
                             std::to_string(avcodec().version & 255) + "\n";
    EXPECT_TRUE(win32::debug_output::contains(line)) << win32::debug_output::joined();
}

// A library that loads but is not libavcodec (no version call, or no decoding calls) is not bound,
// and nothing is called through a missing entry.
TEST(AvcodecBinding, ModulesThatAreNotLibavcodecAreNotBound)
{
    RestoreBinding restore;
    EXPECT_FALSE(testing::rebind_avcodec({"libm.so.6"}));
    EXPECT_FALSE(testing::rebind_avcodec({}));
    EXPECT_FALSE(avcodec().bound());
    EXPECT_EQ(avcodec().avcodec_send_packet, nullptr);
}

// Pictures of the committed H.264 stream decoded through the process's binding.
int decode_h264_pictures()
{
    auto stream = testing::load_fixture("h264.264");
    FRAMIX_HANDLE h = FRAMIX_Open();
    EXPECT_EQ(FRAMIX_Init(h, FRAMIX_CODEC_H264, 96, 64), 1);
    int pictures = 0, got = 0;
    for (const auto& p : stream.pictures) {
        EXPECT_GE(FRAMIX_Decompress(h, &got, p.data(), static_cast<int>(p.size())), 0);
        pictures += got;
    }
    while (FRAMIX_Decompress(h, &got, nullptr, 0) == 0 && got)
        ++pictures;
    FRAMIX_Close(h);
    return pictures;
}

// A library without the version call (older builds lack it) is bound all the same, without the
// version line, and decodes.
TEST(AvcodecBinding, ModuleWithoutTheVersionCallIsBound)
{
    RestoreBinding restore;
    const int expected = decode_h264_pictures();
    ASSERT_GT(expected, 0);
    win32::debug_output::clear();
    ASSERT_TRUE(testing::rebind_avcodec({FRAMIX_UNVERSIONED_AVCODEC}));
    EXPECT_EQ(avcodec().avcodec_version, nullptr);
    EXPECT_FALSE(win32::debug_output::contains("Loading avcodec version")) << win32::debug_output::joined();
    EXPECT_EQ(decode_h264_pictures(), expected);
}

TEST(AvcodecBinding, KitStartUpLogsItsVersionAndProcessor)
{
    win32::debug_output::clear();
    start_kit();
    const std::string log = win32::debug_output::joined();
    EXPECT_NE(log.find("IPP Version: mediakit"), std::string::npos) << log;
    EXPECT_NE(log.find("IPP CPU Type: x86-64\n"), std::string::npos) << log;
}

// Before the stream has told it, the codec knows no size: Width and Height answer the codec's,
// not the size given to Init; from the first decoded data on, the stream's.
TEST(AvcodecBinding, H264SizeIsTheCodecsOwn)
{
    ASSERT_TRUE(avcodec().bound());
    auto stream = testing::load_fixture("h264.264");
    FRAMIX_HANDLE h = FRAMIX_Open();
    ASSERT_EQ(FRAMIX_Init(h, FRAMIX_CODEC_H264, 320, 240), 1);
    EXPECT_EQ(FRAMIX_Width(h), 0);
    EXPECT_EQ(FRAMIX_Height(h), 0);
    int got = 0;
    ASSERT_GT(
        FRAMIX_Decompress(h, &got, stream.pictures[0].data(), static_cast<int>(stream.pictures[0].size())),
        0);
    EXPECT_EQ(FRAMIX_Width(h), 96);
    EXPECT_EQ(FRAMIX_Height(h), 64);
    FRAMIX_Close(h);
}

TEST(AvcodecBinding, WithoutTheLibraryH264ContextsUseTheKit)
{
    RestoreBinding restore;
    ASSERT_FALSE(testing::rebind_avcodec({"libavcodec-absent.so.1"}));
    FRAMIX_HANDLE h = FRAMIX_Open();
    EXPECT_EQ(FRAMIX_Init(h, FRAMIX_CODEC_H264, 96, 64), 1);
    EXPECT_EQ(FRAMIX_IsInitialized(h), 1);
    EXPECT_EQ(FRAMIX_GetCodec(h), FRAMIX_CODEC_H264);
    FRAMIX_Close(h);
}

} // namespace
} // namespace framix
