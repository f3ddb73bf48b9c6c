/*
 * Unit tests for the object layer and the driver's string routines. They cover tagged allocation
 * and validation, with the debugger lines that each refusal writes, and the insertion rules of
 * object lists. They also check unsigned string comparison and bounded formatting. A last table of
 * manager and object operations must each refuse an untagged block with statusInvalidHandle and
 * name themselves last.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "driver/daq/channel.h"
#include "driver/daq/event_manager.h"
#include "driver/daq/memory_manager.h"
#include "driver/daq/message_manager.h"
#include "driver/daq/name_space.h"
#include "driver/daq/object.h"
#include "driver/daq/sgbuffer.h"
#include "driver/daq/trace.h"
#include "driver/daq/vintr.h"
#include "platform/kernel/debugger.h"
#include "platform/kernel/pool.h"

namespace daq {
namespace {

TEST(Objects, ValidationNamesTheExpectedTagAndRefusesStaleObjects)
{
    traceInit(0x1000, 1, 2);
    kernel::debugger::clear();
    // The pool's live block count before the allocation, so the test checks that exactly one block
    // is added and then given back, whatever earlier tests left behind.
    const auto live = kernel::pool_live(kPoolTag).blocks;
    void* channel = objectAllocate(64, fourcc("CHNL"));
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(kernel::pool_live(kPoolTag).blocks, live + 1);
    EXPECT_EQ(objectValidate(channel, fourcc("CHNL")), 1);
    EXPECT_EQ(objectValidate(channel, fourcc("EVNT")), 0);
    EXPECT_EQ(objectValidate(nullptr, fourcc("EVNT")), 0);
    alignas(8) uint8_t copy[64];
    // The copy keeps the original's Self pointer, which names the original block and not the copy,
    // so the tag check passes and the self-reference check is the one that refuses it.
    std::memcpy(copy, channel, sizeof(copy)); // right tag, wrong self pointer
    EXPECT_EQ(objectValidate(copy, fourcc("CHNL")), 0);
    // Each refusal writes two lines: the reason, then the tag that was asked for; even a null
    // object names the tag it was checked against.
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
    // Numbers run from 0 to Capacity - 1, so with capacity 2 the number 2 is out of range.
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
    // 0xFF compared as an unsigned byte is greater than 'a'; taken as a signed char it would be
    // negative and the sign of the result would flip.
    EXPECT_GT(strCmp("\xFF", "a"), 0);
    char name[20];
    strSprintf(name, "%d\\%s", 5, "buffer");
    EXPECT_STREQ(name, "5\\buffer");
}

// An operation that refuses its object writes the layer's lines, then its own, and answers 1.
TEST(ObjectValidation, EveryOperationNamesItselfWhenItRefusesItsObject)
{
    traceInit(0x1000, TRACE_FAIL, TRACE_TYPE_DEBUGGER);
    // Zero-filled, so the tag read is 0 and the first line of every refusal is the tag mismatch.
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
             // Here the junk block stands for the manager, so the refusal comes from
             // memoryCreate's check of its manager.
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
    // Puts tracing back to the settings the first test also ends with, and empties the captured
    // lines for whatever runs next.
    traceInit(0x1000, 1, 0);
    kernel::debugger::clear();
}

} // namespace
} // namespace daq
