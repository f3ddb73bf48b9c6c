// libframix.so offers exactly the documented C interface (and the voice codec classes).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "framix/FRAMIX.h"

namespace {

TEST(FramixLibrary, ExportsTheSixteenEntryPointsAndNoInternals)
{
    void* lib = dlopen(FRAMIX_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    const char* names[] = {"FRAMIX_Open",         "FRAMIX_LowDelay",     "FRAMIX_SetWatermark", "FRAMIX_Init",
                           "FRAMIX_Decompress",   "FRAMIX_GetImage",     "FRAMIX_Width",        "FRAMIX_Height",
                           "FRAMIX_IsInitialized", "FRAMIX_IsValidImage", "FRAMIX_IsFirstFrame", "FRAMIX_GetCodec",
                           "FRAMIX_CheckWatermark", "FRAMIX_Cleanup",     "FRAMIX_Close"};
    for (const char* name : names)
        EXPECT_NE(dlsym(lib, name), nullptr) << name;
#if __has_include("framix/voice/voice.h")
    EXPECT_NE(dlsym(lib, "FRAMIX_DecodeAudio"), nullptr);
    EXPECT_NE(dlsym(lib, "_ZN4G71110ULawDecodeEh"), nullptr);  // G711::ULawDecode(unsigned char)
    EXPECT_NE(dlsym(lib, "_ZN9IMA_ADPCM6DecodeEj"), nullptr);  // IMA_ADPCM::Decode(unsigned int)
#endif
    // Inner parts stay inside.
    EXPECT_EQ(dlsym(lib, "_ZN6framix17jpeg_chroma_classEPKhm"), nullptr);
    EXPECT_EQ(dlsym(lib, "OutputDebugStringA"), nullptr);
    dlclose(lib);
}

TEST(FramixLibrary, DecodesThroughTheSharedLibrary)
{
    FRAMIX_HANDLE h = FRAMIX_Open();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(FRAMIX_Init(h, FRAMIX_CODEC_H264, 96, 64), 1);
    int got = 0;
    EXPECT_EQ(FRAMIX_Decompress(h, &got, nullptr, 0), FRAMIX_ERR_EMPTY_FIRST);
    FRAMIX_Close(h);
}

#if __has_include("framix/voice/voice.h")
TEST(FramixLibrary, DecodeAudioBlockSizes)
{
    uint8_t block[36] = {0x10, 0x00, 5, 0};
    int16_t pcm[64] = {};
    EXPECT_EQ(FRAMIX_DecodeAudio(pcm, block, 36), 128);
    EXPECT_EQ(FRAMIX_DecodeAudio(pcm, block, 4), 0);
    EXPECT_EQ(FRAMIX_DecodeAudio(pcm, block, 3), FRAMIX_ERR_SHORT_BLOCK);
}
#endif

}  // namespace
