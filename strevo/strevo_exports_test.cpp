// The library as a client links it: handles, forwarding and refusals.
#include "qmb/STREVO.h"
#include "strevo/testing/store_fixtures.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <map>
#include <string>
#include <vector>

namespace qmb::store::test {
namespace {

// Passes only when each of the fourteen entry points can be found by name in the loaded library.
TEST(StrevoExports, AllFourteenAreExportedByName)
{
    // With RTLD_NOLOAD, dlopen returns a handle only if libstrevo.so.1 is already mapped, so this
    // asserts the test binary itself links the library and does not load a second copy.
    void* lib = dlopen("libstrevo.so.1", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(lib, nullptr);
    for (const char* name :
         {"STREVO_Init", "STREVO_Cleanup", "STREVO_Open", "STREVO_OpenWrite", "STREVO_Close", "STREVO_Write",
          "STREVO_WriteEx", "STREVO_Read", "STREVO_ReadEx", "STREVO_Count", "STREVO_CountEx",
          "STREVO_GetFileInfo", "STREVO_GetChannelInfo", "STREVO_GetPacketTimes"})
        EXPECT_NE(dlsym(lib, name), nullptr) << name;
    // The store class stays inside.
    EXPECT_EQ(dlsym(lib, "_ZN3qmb5store14RecordingStore5CloseEv"), nullptr);
    // Drops the reference that dlopen added; the library stays mapped because the binary links it.
    dlclose(lib);
}

TEST(StrevoExports, HandlesAndRefusals)
{
    // Calls on a null handle must not crash: Cleanup does nothing, Count answers 0 and Open
    // refuses with -1.
    STREVO_Cleanup(nullptr);
    // 0xFFFF as the channel counts every channel at once; with a write handle that holds 31
    // packets it answers 31.
    EXPECT_EQ(STREVO_Count(nullptr, 0xFFFF), 0u);
    EXPECT_EQ(STREVO_Open(nullptr, "x"), -1);
    STREVO_HANDLE h = STREVO_Init();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(STREVO_Count(h, 0xFFFF), 0u);
    PacketRecord r{};
    EXPECT_EQ(STREVO_Read(h, &r), -1);
    EXPECT_EQ(STREVO_Read(h, nullptr), -1);
    EXPECT_EQ(STREVO_WriteEx(h, nullptr), -1);
    EXPECT_EQ(STREVO_GetPacketTimes(h, 0xFFFF, nullptr, nullptr), -1);
    // A path that cannot be opened answers -2, set apart from the -1 of a refused argument or
    // state.
    EXPECT_EQ(STREVO_Open(h, "/no/such/recording"), -2);
    // Close with nothing open still answers 0, so a client may close unconditionally before
    // Cleanup.
    EXPECT_EQ(STREVO_Close(h), 0);
    STREVO_Cleanup(h);
}

TEST(StrevoExports, WriteThenReadThroughTheLibrary)
{
    ScratchDir dir;
    const std::string data = dir.path("rec.mpg");
    const auto units = sample_units(12);
    auto infos = channel_infos();
    FileInfo file{};
    file.bytes[0] = 0x80; // each packet carries its own encoder field
    file.name = "lobby";

    STREVO_HANDLE w = STREVO_Init();
    // Sets up a write with 32 channel descriptions; the handle then takes packets through Write
    // and WriteEx.
    ASSERT_EQ(STREVO_OpenWrite(w, data.c_str(), &file, 32, infos.data()), 0);
    for (const auto& u : units) {
        auto p = make_packet(u);
        ASSERT_EQ(STREVO_Write(w, p.data(), static_cast<unsigned>(p.size())), 0);
    }
    // A built packet at the end, with its own encoder field.
    std::vector<uint8_t> payload(77, 0x42);
    // WriteEx builds the packet from the record's fields; channel 16 is the first audio channel in
    // the fixtures' numbering.
    PacketRecord built{};
    built.channel = 16;
    built.year = 2026;
    built.month = 12;
    built.day = 13;
    built.hour = 2;
    built.payload = payload.data();
    built.payloadLength = 77;
    built.encoderField = 2;
    ASSERT_EQ(STREVO_WriteEx(w, &built), 0);
    // sample_units(12) gives 12 pictures on channel 0, 12 audio blocks on 16 and 6 pictures on 3,
    // so 30 units plus the built packet make 31.
    EXPECT_EQ(STREVO_Count(w, 0xFFFF), units.size() + 1);
    EXPECT_EQ(STREVO_Close(w), 0);

    STREVO_HANDLE r = STREVO_Init();
    ASSERT_EQ(STREVO_Open(r, data.c_str()), 0);
    // A handle opened for reading refuses Write with -1, with or without bytes.
    EXPECT_EQ(STREVO_Write(r, nullptr, 0), -1);
    unsigned char dummy[32] = {};
    EXPECT_EQ(STREVO_Write(r, dummy, 32), -1);
    ASSERT_EQ(STREVO_Count(r, 0xFFFF), units.size() + 1);
    FileInfo back{};
    ASSERT_EQ(STREVO_GetFileInfo(r, &back), 0);
    EXPECT_STREQ(back.name, "lobby");
    ChannelInfo ci{};
    EXPECT_EQ(STREVO_GetChannelInfo(r, -1, &ci), -1);
    ASSERT_EQ(STREVO_GetChannelInfo(r, 3, &ci), 0);
    // channel_infos gives channel k the stream id 0xE0 + k, so channel 3 reads back 0xE3.
    EXPECT_EQ(ci.streamId, 0xE3);

    // Expected payloads per channel in write order; Read with index i must return the i-th packet
    // of that channel.
    std::map<unsigned, std::vector<std::vector<uint8_t>>> by_channel;
    for (const auto& u : units)
        by_channel[u.channel].push_back(u.payload);
    by_channel[16].push_back(payload);
    std::vector<uint8_t> buffer(1 << 16);
    for (const auto& [channel, list] : by_channel) {
        ASSERT_EQ(STREVO_Count(r, static_cast<int>(channel)), list.size());
        for (uint32_t i = 0; i < list.size(); ++i) {
            PacketRecord p{};
            p.channel = static_cast<uint16_t>(channel);
            p.index = i;
            p.buffer = buffer.data();
            // On entry length is the buffer's capacity; after Read it marks the end of the stored
            // packet that payload_of cuts the payload from.
            p.length = static_cast<uint32_t>(buffer.size());
            ASSERT_EQ(STREVO_Read(r, &p), 0);
            EXPECT_EQ(payload_of(buffer, p.length), list[i]) << channel << "/" << i;
        }
    }
    PacketRecord last{};
    last.channel = 16;
    // The built packet was written last on channel 16, so it has the highest index there; its
    // encoderField and hour must come back unchanged.
    last.index = static_cast<uint32_t>(by_channel[16].size() - 1);
    ASSERT_EQ(STREVO_Read(r, &last), 0);
    EXPECT_EQ(last.encoderField, 2);
    EXPECT_EQ(last.hour, 2u);

    const unsigned short set[] = {3, 16};
    // Channel 3 holds 6 packets and channel 16 holds 12 plus the built one, so the set counts 19.
    ASSERT_EQ(STREVO_CountEx(r, 2, set), by_channel[3].size() + by_channel[16].size());
    PacketRecord ex{};
    ex.index = 0;
    ex.buffer = buffer.data();
    ex.length = static_cast<uint32_t>(buffer.size());
    // Index 0 over the set is the first packet of either channel in file order; each picture
    // writes channel 0, then 16, then 3, so it is the first audio block.
    ASSERT_EQ(STREVO_ReadEx(r, &ex, 2, set), 0);
    EXPECT_EQ(ex.channel, 16);
    PacketRecord first{}, final_{};
    ASSERT_EQ(STREVO_GetPacketTimes(r, 0xFFFF, &first, &final_), 0);
    // The first packet's time is the first unit's, 3,600,000 ms.
    EXPECT_EQ(first.timeOfDay, units[0].time_ms);
    // A channel that is not among the recording's 32 is refused.
    EXPECT_EQ(STREVO_GetPacketTimes(r, 40, &first, &final_), -1);
    // Open on an open handle closes the first recording.
    ASSERT_EQ(STREVO_Open(r, data.c_str()), 0);
    // The count is still 31 after the reopen, so the second open did not add to the first.
    EXPECT_EQ(STREVO_Count(r, 0xFFFF), units.size() + 1);
    STREVO_Cleanup(r);
    // w was closed earlier, but its handle still needs Cleanup.
    STREVO_Cleanup(w);
}

// A client copies a recording's descriptions into a new recording on the same handle: the names
// it passes live in the handle, which the open closes first.
TEST(StrevoExports, OpenWriteTakesDescriptionsReadFromTheSameHandle)
{
    ScratchDir dir;
    const std::string source = dir.path("source.mpg");
    const std::string copy = dir.path("copy.mpg");
    auto infos = channel_infos();
    // Names on two channels, including the last one, that must survive being read and written
    // again.
    infos[3].name = "north gate";
    infos[31].name = "intercom";
    FileInfo file{};
    file.name = "lobby";
    STREVO_HANDLE h = STREVO_Init();
    ASSERT_EQ(STREVO_OpenWrite(h, source.c_str(), &file, 32, infos.data()), 0);
    ASSERT_EQ(STREVO_Close(h), 0);

    ASSERT_EQ(STREVO_Open(h, source.c_str()), 0);
    FileInfo described{};
    ASSERT_EQ(STREVO_GetFileInfo(h, &described), 0);
    std::vector<ChannelInfo> channels(32);
    for (int k = 0; k < 32; ++k)
        ASSERT_EQ(STREVO_GetChannelInfo(h, k, &channels[static_cast<size_t>(k)]), 0) << k;
    // The file description and all 32 channel descriptions handed in here were filled by this same
    // handle from source.mpg.
    ASSERT_EQ(STREVO_OpenWrite(h, copy.c_str(), &described, 32, channels.data()), 0);
    ASSERT_EQ(STREVO_Close(h), 0);

    ASSERT_EQ(STREVO_Open(h, copy.c_str()), 0);
    FileInfo back{};
    ASSERT_EQ(STREVO_GetFileInfo(h, &back), 0);
    EXPECT_STREQ(back.name, "lobby");
    for (int k : {3, 31}) {
        ChannelInfo c{};
        ASSERT_EQ(STREVO_GetChannelInfo(h, k, &c), 0);
        // Compares against the test's own strings rather than the read-back copies, so a match
        // proves the names survived both the read and the rewrite.
        EXPECT_STREQ(c.name, infos[static_cast<size_t>(k)].name) << k;
    }
    STREVO_Cleanup(h);
}

} // namespace
} // namespace qmb::store::test
