// Through the shared library, as a client links it.
#include "qmb/QMBAPI.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>

namespace {

// Calls the two exports that need no board, so no QMB_Board_Init comes first; the header is read
// from a fixed 32-byte packet, and the expected fields follow.
TEST(QmbapiBoardlessExports, DecodeAndFrameMaskThroughTheLibrary)
{
    uint8_t packet[32] = {0,    0,    1,    0xE2, 0,    26,   0x80, 0xC1, 23,   0x31, 0,
                          1,    0,    1,    0x11, 0,    1,    0,    1,    0x0F, 0x8B, 0xFF,
                          0xFF, 0xFF, 0x80, 0x08, 0x20, 0x1D, 0x13, 0xC0, 0x8D, 0x35};
    PacketHeaderInfo info;
    ASSERT_EQ(QMB_Encoder_GetPacketHeader(packet, &info), QMB_OK);
    EXPECT_EQ(info.channel, 2);
    EXPECT_EQ(info.kind, 1);
    EXPECT_EQ(info.encoder, 1);
    EXPECT_EQ(info.input, 3);
    EXPECT_EQ(info.length, 32u);
    EXPECT_EQ(info.previousLength, 0x3FFFFFu);
    EXPECT_EQ(info.year, 26);
    EXPECT_EQ(info.month, 12);
    EXPECT_EQ(info.day, 13);
    EXPECT_EQ(QMB_Encoder_GetPacketHeader(nullptr, &info), QMB_ERR_NULL_POINTER);
    // Changing only the first byte is enough for the start-code check to refuse the same packet.
    packet[0] = 1;
    EXPECT_EQ(QMB_Encoder_GetPacketHeader(packet, &info), QMB_ERR_START_CODE);

    int mask = 0;
    // Rate 30 on standard 0 sets the low 30 bits, so the mask is 0x3FFFFFFF, which is 2^30 - 1.
    EXPECT_EQ(QMB_Encoder_FrameRateBitmask(0, 30, &mask), QMB_OK);
    EXPECT_EQ(mask, 0x3FFFFFFF);
    EXPECT_EQ(QMB_Encoder_FrameRateBitmask(1, 26, &mask), QMB_ERR_VALUE);
    EXPECT_EQ(QMB_Encoder_FrameRateBitmask(2, 10, &mask), QMB_ERR_VIDEO_STANDARD);
    EXPECT_EQ(QMB_Encoder_FrameRateBitmask(0, 10, nullptr), QMB_ERR_NULL_POINTER);
}

TEST(QmbapiBoardlessExports, AreExportedByName)
{
    // RTLD_NOLOAD returns a handle only if the library is already mapped, so this asserts that the
    // test binary itself linked libqmbapi.so.1 rather than loading it here.
    void* self = dlopen("libqmbapi.so.1", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(self, nullptr);
    EXPECT_NE(dlsym(self, "QMB_Encoder_GetPacketHeader"), nullptr);
    EXPECT_NE(dlsym(self, "QMB_Encoder_FrameRateBitmask"), nullptr);
    dlclose(self);
}

} // namespace
