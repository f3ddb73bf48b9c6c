#include "framix/avcodec_binding.h"

#include <gtest/gtest.h>

#include "framix/FRAMIX.h"
#include "platform/win32/debug_output.h"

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
