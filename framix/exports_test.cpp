// libframix.so offers exactly the C interface of FRAMIX.h (and the voice codec classes).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "qmb/FRAMIX.h"

namespace {

TEST(FramixLibrary, ExportsTheSixteenEntryPointsAndNoInternals)
{
    void* lib = dlopen(FRAMIX_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    const char* names[] = {"FRAMIX_Open",           "FRAMIX_LowDelay",     "FRAMIX_SetWatermark",
                           "FRAMIX_Init",           "FRAMIX_Decompress",   "FRAMIX_GetImage",
                           "FRAMIX_Width",          "FRAMIX_Height",       "FRAMIX_IsInitialized",
                           "FRAMIX_IsValidImage",   "FRAMIX_IsFirstFrame", "FRAMIX_GetCodec",
                           "FRAMIX_CheckWatermark", "FRAMIX_Cleanup",      "FRAMIX_Close"};
    for (const char* name : names)
        EXPECT_NE(dlsym(lib, name), nullptr) << name;
    EXPECT_NE(dlsym(lib, "FRAMIX_DecodeAudio"), nullptr);
    // Clients link the voice classes by their members' mangled names: a parameter type that
    // differs (a const added to the encoders' sample buffer, say) is a different symbol.
    const char* members[] = {
        "_ZN4G71110ALawEncodeEs",      // G711::ALawEncode(short)
        "_ZN4G71110ALawDecodeEh",      // G711::ALawDecode(unsigned char)
        "_ZN4G71110ULawEncodeEs",      // G711::ULawEncode(short)
        "_ZN4G71110ULawDecodeEh",      // G711::ULawDecode(unsigned char)
        "_ZN4G71110ALawToULawEh",      // G711::ALawToULaw(unsigned char)
        "_ZN4G71110ULawToALawEh",      // G711::ULawToALaw(unsigned char)
        "_ZN4G71110ALawEncodeEPhPsj",  // G711::ALawEncode(unsigned char*, short*, unsigned int)
        "_ZN4G71110ALawDecodeEPsPKhj", // G711::ALawDecode(short*, const unsigned char*, unsigned int)
        "_ZN4G71110ULawEncodeEPhPsj",  // G711::ULawEncode(unsigned char*, short*, unsigned int)
        "_ZN4G71110ULawDecodeEPsPKhj", // G711::ULawDecode(short*, const unsigned char*, unsigned int)
        "_ZN4G71110ALawToULawEPhPKhj", // G711::ALawToULaw(unsigned char*, const unsigned char*, unsigned int)
        "_ZN4G71110ULawToALawEPhPKhj", // G711::ULawToALaw(unsigned char*, const unsigned char*, unsigned int)
        "_ZN9IMA_ADPCM10EncodeInitEss", // IMA_ADPCM::EncodeInit(short, short)
        "_ZN9IMA_ADPCM6EncodeEs",       // IMA_ADPCM::Encode(short)
        "_ZN9IMA_ADPCM6DecodeEj",       // IMA_ADPCM::Decode(unsigned int)
        "_ZN9IMA_ADPCM6EncodeEPhiPKsj", // IMA_ADPCM::Encode(unsigned char*, int, const short*, unsigned int)
        "_ZN9IMA_ADPCM6DecodeEPsPKhij", // IMA_ADPCM::Decode(short*, const unsigned char*, int, unsigned int)
    };
    for (const char* name : members)
        EXPECT_NE(dlsym(lib, name), nullptr) << name;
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

TEST(FramixLibrary, DecodeAudioBlockSizes)
{
    uint8_t block[36] = {0x10, 0x00, 5, 0};
    int16_t pcm[64] = {};
    EXPECT_EQ(FRAMIX_DecodeAudio(pcm, block, 36), 128);
    EXPECT_EQ(FRAMIX_DecodeAudio(pcm, block, 4), 0);
    EXPECT_EQ(FRAMIX_DecodeAudio(pcm, block, 3), FRAMIX_ERR_SHORT_BLOCK);
}

} // namespace
