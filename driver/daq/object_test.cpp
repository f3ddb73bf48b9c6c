#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "driver/daq/channel.h"
#include "driver/daq/event_manager.h"
#include "driver/daq/handle_table.h"
#include "driver/daq/hlkdaq.h"
#include "driver/daq/memory_manager.h"
#include "driver/daq/message_manager.h"
#include "driver/daq/name_space.h"
#include "driver/daq/object.h"
#include "driver/daq/settings.h"
#include "driver/daq/sgbuffer.h"
#include "driver/daq/target_log.h"
#include "driver/daq/trace.h"
#include "driver/daq/version_resource.h"
#include "driver/daq/vintr.h"
#include "platform/kernel/debugger.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/registry.h"

namespace daq {
namespace {

TEST(TraceFormat, ConvertsOnlyItsFourConversions)
{
    struct Case
    {
        const char* format;
        std::vector<TraceArg> args;
        std::string expected;
    };
    const char* name = "HAL ";
    const std::vector<Case> cases = {
        {"%d", {0xFFFFFFFFu}, "4294967295"},
        {"%x", {2748}, "ABC"},
        {"%x:%d", {0, 0}, "0:0"},
        {"[%c%c]", {'O', 0x14B}, "[OK]"},
        {"%s!", {name}, "HAL !"},
        {"%08x then %x", {0x12}, "%08x then 12"},
        {"%ld %wZ %%", {5}, "%ld %wZ %%"},
        {"end %", {}, "end %"},
        {"%s", {7}, "(null)"},
        {"%d", {-1}, "4294967295"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(trace_format(c.format, c.args), c.expected) << c.format;
    const std::string long_text(400, 'a');
    EXPECT_EQ(trace_format(long_text.c_str(), {}).size(), 255u);
    const std::string long_arg(300, 'b');
    EXPECT_EQ(trace_format("x%s", {long_arg.c_str()}), "x" + std::string(254, 'b'));
}

TEST(Trace, BitmapAndOutputTypeChooseWhatReachesTheDebugger)
{
    struct Case
    {
        uint32_t bitmap, type, level;
        bool written;
    };
    const Case cases[] = {{1, 2, TRACE_FAIL, true},  {0, 2, TRACE_FAIL, false},
                          {1, 0, TRACE_FAIL, false}, {1, 1, TRACE_FAIL, false},
                          {2, 2, TRACE_FAIL, false}, {0x80000000u, 2, TRACE_HOSTLOG, true}};
    for (const Case& c : cases) {
        kernel::debugger::clear();
        traceInit(0x1000, c.bitmap, c.type);
        trace(c.level, "line %d\n", 1);
        EXPECT_EQ(kernel::debugger::lines().size(), c.written ? 1u : 0u) << c.bitmap << "/" << c.type;
    }
    traceInit(0x1000, 1, 0);
}

TEST(Objects, ValidationNamesTheExpectedTagAndRefusesStaleObjects)
{
    traceInit(0x1000, 1, 2);
    kernel::debugger::clear();
    const auto live = kernel::pool_live(kPoolTag).blocks;
    void* channel = objectAllocate(64, fourcc("CHNL"));
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(kernel::pool_live(kPoolTag).blocks, live + 1);
    EXPECT_EQ(objectValidate(channel, fourcc("CHNL")), 1);
    EXPECT_EQ(objectValidate(channel, fourcc("EVNT")), 0);
    EXPECT_EQ(objectValidate(nullptr, fourcc("EVNT")), 0);
    alignas(8) uint8_t copy[64];
    std::memcpy(copy, channel, sizeof(copy)); // right tag, wrong self pointer
    EXPECT_EQ(objectValidate(copy, fourcc("CHNL")), 0);
    const std::vector<std::string> expected = {
        "dspman:objectValidate:FourCCID MISMATCH:FAIL\n", "dspman:objectValidate:FourCC[EVNT]:FAIL\n",
        "dspman:objectValidate:NULL Object:FAIL\n",       "dspman:objectValidate:FourCC[EVNT]:FAIL\n",
        "dspman:objectValidate:INVALID SelfRef:FAIL\n",   "dspman:objectValidate:FourCC[CHNL]:FAIL\n"};
    EXPECT_EQ(kernel::debugger::lines(), expected);
    objectFree(channel);
    EXPECT_EQ(kernel::pool_live(kPoolTag).blocks, live);
    traceInit(0x1000, 1, 0);
}

TEST(Objects, ListInsertionKeepsItsRules)
{
    ObjectList list{};
    ASSERT_EQ(objectlistCreate(&list, 2), 1);
    int a = 0, b = 0, c = 0;
    EXPECT_EQ(objectlistInsert(&list, &a, 2), 0); // out of range
    EXPECT_EQ(objectlistInsert(&list, &a, 0), 1);
    EXPECT_EQ(objectlistInsert(&list, &b, 0), 0); // taken
    EXPECT_EQ(objectlistInsert(&list, &b, 1), 1);
    EXPECT_EQ(objectlistInsert(&list, &c, 1), 0); // full
    EXPECT_EQ(list.FreeCount, 0u);
    EXPECT_EQ(objectlistGetObject(&list, 1), &b);
    EXPECT_EQ(objectlistGetObject(&list, 5), nullptr);
    objectlistDelete(&list, &b, 1);
    objectlistDelete(&list, &b, 1); // twice: the free count must not grow past the capacity
    EXPECT_EQ(list.FreeCount, 1u);
    objectlistDestroy(&list);
    EXPECT_EQ(list.Objects, nullptr);
}

TEST(Strings, CompareIsUnsignedAndPrefixesDiffer)
{
    EXPECT_EQ(strCmp("abc", "abc"), 0);
    EXPECT_NE(strCmp("abc", "abcd"), 0);
    EXPECT_NE(strCmp("abcd", "abc"), 0);
    EXPECT_GT(strCmp("\xFF", "a"), 0);
    char name[20];
    strSprintf(name, "%d\\%s", 5, "buffer");
    EXPECT_STREQ(name, "5\\buffer");
}

// An operation that refuses its object writes the layer's lines, then its own, and answers 1.
TEST(ObjectValidation, EveryOperationNamesItselfWhenItRefusesItsObject)
{
    traceInit(0x1000, TRACE_FAIL, TRACE_TYPE_DEBUGGER);
    alignas(8) uint8_t junk[256] = {}; // no tag, no self pointer
    uint8_t packet[kPacketSize] = {};
    struct Case
    {
        const char* operation;
        std::function<DSPMAN_STATUS()> call;
    };
    const Case cases[] = {
        {"memoryDestroy", [&] { return memoryDestroy(reinterpret_cast<MemoryObject*>(junk)); }},
        {"memoryCreate",
         [&] {
             void* data = nullptr;
             MemoryObject* o = nullptr;
             return memoryCreate(reinterpret_cast<MemoryManager*>(junk), nullptr, "m", 4, &data, &o);
         }},
        {"eventSignal", [&] { return eventSignal(reinterpret_cast<Event*>(junk)); }},
        {"messageReceive", [&] { return messageReceive(reinterpret_cast<Message*>(junk), packet); }},
        {"channelSend", [&] { return channelSend(reinterpret_cast<Channel*>(junk), packet); }},
        {"sgbufferDestroy", [&] { return sgbufferDestroy(reinterpret_cast<SGBuffer*>(junk)); }},
        {"namespaceDestroy", [&] { return namespaceDestroy(reinterpret_cast<NameEntry*>(junk)); }},
        {"vintrGenerateInterrupt", [&] { return vintrGenerateInterrupt(reinterpret_cast<VIntr*>(junk)); }},
    };
    for (const Case& c : cases) {
        kernel::debugger::clear();
        EXPECT_EQ(c.call(), statusInvalidHandle) << c.operation;
        const auto& lines = kernel::debugger::lines();
        ASSERT_FALSE(lines.empty()) << c.operation;
        EXPECT_EQ(lines.front(), "dspman:objectValidate:FourCCID MISMATCH:FAIL\n") << c.operation;
        EXPECT_EQ(lines.back(), std::string("dspman:") + c.operation + ":objectValidate:FAIL\n");
    }
    traceInit(0x1000, 1, 0);
    kernel::debugger::clear();
}

TEST(HandleTable, TokensAreCheckedForKindAndGeneration)
{
    HandleTable table;
    int object = 0;
    const uint32_t token = table.insert(&object, fourcc("EVNT"));
    ASSERT_NE(token, 0u);
    EXPECT_EQ(table.lookup(token, fourcc("EVNT")), &object);
    EXPECT_EQ(table.lookup(token, fourcc("MSGO")), nullptr);
    EXPECT_EQ(table.lookup(0, fourcc("EVNT")), nullptr);
    EXPECT_EQ(table.lookup(token + 1, fourcc("EVNT")), nullptr);
    EXPECT_TRUE(table.remove(token));
    EXPECT_FALSE(table.remove(token));
    const uint32_t reused = table.insert(&object, fourcc("EVNT"));
    EXPECT_NE(reused, token); // same slot, new generation
    EXPECT_EQ(table.lookup(token, fourcc("EVNT")), nullptr);
    EXPECT_EQ(table.live(), 1u);
}

TEST(Settings, ServiceKeyValuesReplaceDefaultsOnlyWhenFourBytesLong)
{
    const char* key = "\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Test";
    struct Case
    {
        const char* registry_line; // null: the key is absent
        uint32_t map_sdram;
    };
    const Case cases[] = {{nullptr, 1},
                          {"", 1},
                          {"\"MapSDRAM\"=dword:00000000", 0},
                          {"\"MapSDRAM\"=hex:00,00,00,00,00,00,00,00", 1},
                          {"\"MapSDRAM\"=hex:00,00", 1},
                          {"\"MapSDRAM\"=\"0\"", 1},
                          {"\"MapSDRAM\"=hex:05,00,00,00", 5}};
    for (const Case& c : cases) {
        kernel::registry::load_text(c.registry_line ? std::string("[") + key + "]\n" + c.registry_line + "\n"
                                                    : "");
        HostTraceSettings host{};
        DriverSettings settings{};
        kernel::NTSTATUS open_status = 0;
        EXPECT_EQ(read_driver_settings(key, &host, &settings, &open_status), c.registry_line != nullptr);
        EXPECT_EQ(settings.MapSDRAM, c.map_sdram) << (c.registry_line ? c.registry_line : "absent");
        EXPECT_EQ(settings.MemorySize, 0x100000u);
        EXPECT_EQ(settings.MMIOInterruptNumber, 28u);
        EXPECT_EQ(host.HostTraceBufferSize, 0x1000u);
    }
    EXPECT_EQ(kernel::registry::open_keys(), 0u);
    kernel::registry::clear();
    // The table: twenty values in reading order with their defaults.
    const std::vector<std::pair<std::string, uint32_t>> expected = {{"HostTraceBufferSize", 0x1000},
                                                                    {"HostTraceLevelBitmap", 1},
                                                                    {"HostTraceType", 0},
                                                                    {"TargetTraceBufferSize", 0x1000},
                                                                    {"TargetTraceLevelBitmap", 1},
                                                                    {"TargetTraceType", 0},
                                                                    {"MemorySize", 0x100000},
                                                                    {"MailboxCount", 64},
                                                                    {"ChannelCount", 16},
                                                                    {"VIntrCount", 4},
                                                                    {"MessageCount", 16},
                                                                    {"EventCount", 16},
                                                                    {"StreamCount", 16},
                                                                    {"NameSpaceCount", 64},
                                                                    {"MemoryCount", 64},
                                                                    {"SGBufferCount", 32},
                                                                    {"SpeculativeLoadFix", 0},
                                                                    {"PCIInterruptNumber", 0},
                                                                    {"MMIOInterruptNumber", 28},
                                                                    {"MapSDRAM", 1}};
    std::vector<std::pair<std::string, uint32_t>> rows;
    for (const SettingRow& r : driver_setting_rows())
        rows.emplace_back(r.name, r.default_value);
    EXPECT_EQ(rows, expected);
}

// A small SDRAM image with a record at a 64-byte boundary.
struct LogImage
{
    static constexpr uint64_t kBase = 0x20000000;
    std::vector<uint8_t> sdram = std::vector<uint8_t>(0x1000, 0);
    void record(uint32_t at, const char* marker, uint32_t wrapped, uint32_t size, uint32_t write_offset,
                uint32_t start, bool swap)
    {
        std::memcpy(&sdram[at], marker, std::strlen(marker) + 1);
        auto put = [&](uint32_t offset, uint32_t v) {
            if (swap)
                v = __builtin_bswap32(v);
            std::memcpy(&sdram[at + offset], &v, 4);
        };
        put(kLogRecordWrapped, wrapped);
        put(kLogRecordSize, size);
        put(kLogRecordWriteOffset, write_offset);
        put(kLogRecordBufferStart, start);
    }
};

// The image's version resource is queried by value name, and its numbers are those the driver
// answers a version negotiation with.
TEST(VersionResource, ValuesByNameAgreeWithTheNegotiatedVersion)
{
    struct Case
    {
        const char* name;
        const char* text; // null: no such value
    };
    const Case cases[] = {
        {"FileVersion", "1.0.5.12"},
        {"ProductVersion", "v1.0.5"},
        {"FileDescription", "HLKDAQ WDM Driver"},
        {"ProductName", "HLK Data Acquisition"},
        {"CompanyName", nullptr},
        {"productname", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        const char* text = dspmanVersionValue(c.name);
        if (c.text)
            EXPECT_STREQ(text, c.text) << c.name;
        else
            EXPECT_EQ(text, nullptr) << c.name;
    }
    const VersionResource& r = dspmanVersionResource();
    EXPECT_EQ(r.FileVersionMS(), 0x00010000u);
    EXPECT_EQ(r.FileVersionLS(), 0x0005000Cu);
    uint32_t version[3] = {1, 0, 0};
    ASSERT_EQ(dspmanKernelModeNegotiateVersion(version), statusSuccess);
    EXPECT_EQ(r.FileVersion[0], version[0]);
    EXPECT_EQ(r.FileVersion[1], version[1]);
    EXPECT_EQ(r.FileVersion[3], version[2]);
}

TEST(TargetLog, RecordGivesTheOlderAndNewerPartsInsideSdram)
{
    struct Case
    {
        const char* name;
        uint32_t wrapped, size, write_offset, start;
        int found;
        uint32_t older_offset, older_length, newer_offset, newer_length;
    };
    const uint32_t start = LogImage::kBase + 0x800;
    const Case cases[] = {
        {"not wrapped", 0, 0x400, 0x10, start, 1, 0, 0, 0x800, 0x10},
        {"wrapped", 1, 0x400, 0x10, start, 1, 0x810, 0x3F0, 0x800, 0x10},
        {"size past the end is clamped", 1, 0x10000, 0x10, start, 1, 0x810, 0x7F0, 0x800, 0x10},
        {"write offset beyond size", 1, 0x400, 0x401, start, 0, 0, 0, 0, 0},
        {"buffer below SDRAM", 0, 0x400, 0, 0x100, 0, 0, 0, 0, 0},
        {"buffer past SDRAM", 0, 0x400, 0, uint32_t(LogImage::kBase + 0x1000), 0, 0, 0, 0, 0},
    };
    for (bool swap : {false, true}) {
        for (const Case& c : cases) {
            LogImage image;
            image.record(0x40, kTargetLogMarker, c.wrapped, c.size, c.write_offset, c.start, swap);
            LogParts parts;
            EXPECT_EQ(
                find_log_record(image.sdram.data(), 0x1000, LogImage::kBase, kTargetLogMarker, swap, &parts),
                c.found)
                << c.name;
            EXPECT_EQ(parts.older_offset, c.older_offset) << c.name;
            EXPECT_EQ(parts.older_length, c.older_length) << c.name;
            EXPECT_EQ(parts.newer_offset, c.newer_offset) << c.name;
            EXPECT_EQ(parts.newer_length, c.newer_length) << c.name;
            // The other variant's marker is not this one.
            EXPECT_EQ(
                find_log_record(image.sdram.data(), 0x1000, LogImage::kBase, kTargetLogMarker2, swap, &parts),
                0);
        }
    }
}

TEST(TargetLog, MarkerNearTheEndOfAnOddSizedSdramIsNotReadPastIt)
{
    // 0x1000 + 20 bytes: the last 64-byte offset leaves too little room for a record.
    std::vector<uint8_t> sdram(0x1000 + 20, 0);
    std::memcpy(&sdram[0x1000], kTargetLogMarker, 20); // truncated marker at the end
    LogParts parts;
    EXPECT_EQ(find_log_record(sdram.data(), static_cast<uint32_t>(sdram.size()), 0, kTargetLogMarker, false,
                              &parts),
              0);
    EXPECT_EQ(hostLogFind(&parts), 0);
    EXPECT_EQ(parts.newer, nullptr);
}

} // namespace
} // namespace daq
