/*
 * Tests for the library's per-DSP calls, run on the HostLibrary fixture. Its fake driver records
 * every request (code, words and buffers), models two boards, and can be set to return a chosen
 * status per code or to fail a code's device call. Each case checks the words a call puts on the
 * wire and the status it returns. It also checks what it writes to its outputs on success, on a
 * driver refusal and on a failed device call, for which the library returns 10. Lock tests probe
 * from a second thread, through on_request, whether the translation mutex and the message critical
 * section are held.
 */
#include <atomic>
#include <thread>

#include "sdk/dspman/testing/host_library_fixture.h"

namespace dspman::testing {
namespace {

using namespace ioctl;

// Each test starts with two boards, a successful attach and DSP 0 open. Requests are cleared after
// attach and again after open, so count() and last() see only the test's own calls.
class Operations : public HostLibrary
{
protected:
    void SetUp() override
    {
        HostLibrary::SetUp();
        add_two_boards();
        attach_ok();
        fake.requests.clear();
        dsp = open_dsp(0);
        fake.requests.clear();
    }
    uint32_t dsp = 0;
};

// The requests that carry one handle and give back the driver's word: the handle goes out in
// word 1, the status comes back, and a failed device call is 10.
TEST_F(Operations, HandleRequestsSendTheHandleAndReturnTheDriversWord)
{
    struct Case
    {
        const char* name;
        uint32_t code;
        uint32_t (*call)(uint32_t);
    };
    const Case cases[] = {
        {"close", constIOCTLdspmanDSPClose, dspmanDSPClose},
        {"start", constIOCTLdspmanDSPStart, dspmanDSPStart},
        {"stop", constIOCTLdspmanDSPStop, dspmanDSPStop},
        {"reset", constIOCTLdspmanDSPReset, dspmanDSPReset},
        {"map", constIOCTLdspmanDSPMapSDRAM, dspmanDSPMapSDRAM},
        {"unmap", constIOCTLdspmanDSPUnmapSDRAM, dspmanDSPUnmapSDRAM},
        {"event destroy", constIOCTLdspmanEventDestroy, dspmanEventDestroy},
        {"event signal", constIOCTLdspmanEventSignal, dspmanEventSignal},
        {"memory destroy", constIOCTLdspmanSharedMemoryDestroy, dspmanSharedMemoryDestroy},
        {"message destroy", constIOCTLdspmanMessageDestroy, dspmanMessageDestroy},
        {"sg destroy", constIOCTLdspmanSGBufferDestroy, dspmanSGBufferDestroy},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.requests.clear();
        // Any status the driver gives, 33 here, must come back unchanged.
        fake.status[c.code] = 33;
        EXPECT_EQ(c.call(0xABCD), 33u);
        ASSERT_EQ(fake.count(c.code), 1u);
        EXPECT_EQ(fake.last(c.code)->words[1], 0xABCDu);
        // The status override is erased before the failure is set, so the 10 comes from the failed
        // device call alone.
        fake.status.erase(c.code);
        fake.fail.insert(c.code);
        EXPECT_EQ(c.call(0xABCD), 10u);
        fake.fail.erase(c.code);
    }
    // On the open board, the modelled state moves from 1 to 2 on start and back to 1 on stop.
    EXPECT_EQ(dspmanDSPStart(dsp), 0u);
    EXPECT_EQ(fake.boards.at(0).state, 2u);
    EXPECT_EQ(dspmanDSPStop(dsp), 0u);
    EXPECT_EQ(fake.boards.at(0).state, 1u);
}

TEST_F(Operations, OpenGivesAHandleOnlyWhenTheDriverAccepts)
{
    uint32_t handle = 0xDEADBEEF;
    // Board 1 is open on success, so it is closed at the end.
    EXPECT_EQ(dspmanDSPOpen(1, &handle), 0u);
    EXPECT_EQ(handle, fake.boards.at(1).handle);
    fake.boards.at(1).stopped = true;
    handle = 0xDEADBEEF;
    // A stopped board is refused with 20, and board 7, which the fake does not have, with 7. Both
    // refusals write 0 to the handle.
    EXPECT_EQ(dspmanDSPOpen(1, &handle), 20u);
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(dspmanDSPOpen(7, &handle), 7u);
    EXPECT_EQ(handle, 0u);
    fake.fail.insert(constIOCTLdspmanDSPOpen);
    handle = 0xDEADBEEF;
    EXPECT_EQ(dspmanDSPOpen(1, &handle), 10u);
    // A failed device call leaves the caller's word as it was.
    EXPECT_EQ(handle, 0xDEADBEEFu);
    EXPECT_EQ(dspmanDSPClose(fake.boards.at(1).handle), 0u);
}

TEST_F(Operations, InformationRecordsComeBackWordForWord)
{
    DSPInfoRecord info{};
    ASSERT_EQ(dspmanDSPInfo(dsp, &info), 0u);
    EXPECT_EQ(0, std::memcmp(&info, fake.boards.at(0).info, sizeof info));
    EXPECT_EQ(info.BoardNumber, 0u);
    DSPInternalInfoRecord internal{};
    ASSERT_EQ(dspmanDSPInternalInfo(dsp, &internal), 0u);
    EXPECT_EQ(0, std::memcmp(&internal, fake.boards.at(0).internal, sizeof internal));
    // An unknown handle gets the driver's status 1 back.
    EXPECT_EQ(dspmanDSPInfo(0x4444, &info), 1u);

    internal.UserWord0 = 0x11;
    internal.UserWord1 = 0x22;
    EXPECT_EQ(dspmanDSPSetInternalInfo(dsp, &internal), 0u);
    EXPECT_EQ(fake.boards.at(0).internal[0], 0x11u);
    EXPECT_EQ(fake.boards.at(0).internal[1], 0x22u);

    // State and byte order give 0 whatever the driver's word, 10 only when the call fails.
    uint32_t value = 0;
    fake.boards.at(0).swap = 1;
    EXPECT_EQ(dspmanDSPEndianness(dsp, &value), 0u);
    EXPECT_EQ(value, 2u);
    EXPECT_EQ(dspmanDSPState(dsp, &value), 0u);
    EXPECT_EQ(value, 1u);
    fake.status[constIOCTLdspmanDSPState] = 1;
    EXPECT_EQ(dspmanDSPState(dsp, &value), 0u);
    fake.fail.insert(constIOCTLdspmanDSPEndianness);
    value = 77;
    EXPECT_EQ(dspmanDSPEndianness(dsp, &value), 10u);
    EXPECT_EQ(value, 77u);
    // A failed information call leaves the caller's record alone.
    fake.fail.insert(constIOCTLdspmanDSPInfo);
    info.BoardNumber = 99;
    EXPECT_EQ(dspmanDSPInfo(dsp, &info), 10u);
    EXPECT_EQ(info.BoardNumber, 99u);
}

// The companion of the internal record's write: the record goes back as the driver gave it, with
// word 4 replaced; a record that could not be read is not written.
TEST_F(Operations, ReplacingWord4WritesBackTheRecordAsRead)
{
    // Distinct words 0x100..0x108 make each position visible in the record that is written back.
    for (uint32_t i = 0; i < 9; ++i)
        fake.boards.at(0).internal[i] = 0x100 + i;
    ASSERT_EQ(dspmanDSPSetInternalInfoWord4(dsp, 0xABCD), 0u);
    const Request* sent = fake.last(constIOCTLdspmanDSPSetInternalInfo);
    ASSERT_NE(sent, nullptr);
    // words[0] is skipped. Word 1 is the DSP handle, followed by the nine record words, with the
    // fifth word (index 4) replaced by 0xABCD.
    EXPECT_EQ(std::vector<uint32_t>(sent->words.begin() + 1, sent->words.end()),
              (std::vector<uint32_t>{dsp, 0x100, 0x101, 0x102, 0x103, 0xABCD, 0x105, 0x106, 0x107, 0x108}));

    fake.requests.clear();
    // A refused read returns the driver's 1, and a failed read returns 10. The count after both
    // shows that neither sent a write.
    fake.status[constIOCTLdspmanDSPInternalInfo] = 1;
    EXPECT_EQ(dspmanDSPSetInternalInfoWord4(dsp, 7), 1u);
    fake.status.erase(constIOCTLdspmanDSPInternalInfo);
    fake.fail.insert(constIOCTLdspmanDSPInternalInfo);
    EXPECT_EQ(dspmanDSPSetInternalInfoWord4(dsp, 7), 10u);
    EXPECT_EQ(fake.count(constIOCTLdspmanDSPSetInternalInfo), 0u);
    fake.fail.clear();
    // A failed write also returns 10.
    fake.fail.insert(constIOCTLdspmanDSPSetInternalInfo);
    EXPECT_EQ(dspmanDSPSetInternalInfoWord4(dsp, 7), 10u);
}

TEST_F(Operations, CountIsTenBothForTenDSPsAndForAFailedCall)
{
    EXPECT_EQ(dspmanDSPCount(), 2u);
    // With board_count unset the fake reports its two boards. Setting it to 10 shows the count
    // passing through, and reset returns to the default before the failure case.
    fake.board_count = 10;
    EXPECT_EQ(dspmanDSPCount(), 10u);
    fake.board_count.reset();
    fake.fail.insert(constIOCTLdspmanDSPCount);
    EXPECT_EQ(dspmanDSPCount(), 10u);
}

TEST_F(Operations, NamesOfFifteenCharactersPassAndLongerOnesSendNothing)
{
    // Fifteen characters plus the terminator fill the 16-byte name field. The sixteenth character
    // leaves no room, so each create returns 162 without sending anything.
    const std::string fifteen = "ABCDEFGHIJKLMNO";
    const std::string sixteen = fifteen + "P";
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    // Its address must fit a 32-bit word, because scatter-gather creation refuses any wider one.
    LowMemory buffer(4096);
    struct Case
    {
        uint32_t code;
        std::function<uint32_t(const char*)> call;
    };
    const Case cases[] = {
        {constIOCTLdspmanEventCreate,
         [&](const char* n) {
             uint32_t h = 0;
             return dspmanEventCreate(dsp, n, event, 2, &h);
         }},
        {constIOCTLdspmanMessageCreate,
         [&](const char* n) {
             uint32_t h = 0;
             return dspmanMessageCreate(dsp, n, event, 2, &h);
         }},
        {constIOCTLdspmanSharedMemoryCreate,
         [&](const char* n) {
             void* a = nullptr;
             uint32_t h = 0;
             return dspmanSharedMemoryCreate(dsp, n, 64, &a, &h);
         }},
        {constIOCTLdspmanSGBufferCreate,
         [&](const char* n) {
             uint32_t h = 0;
             return dspmanSGBufferCreate(dsp, n, buffer.data(), 64, 0, &h);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::hex);
        SCOPED_TRACE(c.code);
        fake.requests.clear();
        EXPECT_EQ(c.call(sixteen.c_str()), 162u);
        EXPECT_TRUE(fake.requests.empty());
        EXPECT_EQ(c.call(fifteen.c_str()), 0u);
        const Request* r = fake.last(c.code);
        ASSERT_NE(r, nullptr);
        // The name field starts at word 2, right after the DSP handle in word 1, and is compared
        // over all 16 bytes including the terminator.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r->words[2]), 16), fifteen + '\0');
        EXPECT_EQ(r->words[1], dsp);
    }
    CloseHandle(event);
}

TEST_F(Operations, EventCreateCarriesTheProcessEventAndItsKind)
{
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    uint32_t handle = 0;
    ASSERT_EQ(dspmanEventCreate(dsp, "D0E0", event, 2, &handle), 0u);
    const Request* r = fake.last(constIOCTLdspmanEventCreate);
    // Word 6 carries the event handle cut to 32 bits, and word 7 carries the kind.
    EXPECT_EQ(r->words[6], uint32_t(reinterpret_cast<uintptr_t>(event)));
    EXPECT_EQ(r->words[7], 2u);
    EXPECT_NE(handle, 0u);
    // A driver status of 163 comes back and resets the caller's handle to 0.
    fake.status[constIOCTLdspmanEventCreate] = 163;
    EXPECT_EQ(dspmanEventCreate(dsp, "D0E0", event, 2, &handle), 163u);
    EXPECT_EQ(handle, 0u);
    CloseHandle(event);
}

TEST_F(Operations, SharedMemoryAddressIsTheBlockBaseOfTheDSPsRowPlusTheOffset)
{
    void* address = nullptr;
    uint32_t memory = 0;
    // next_offset makes the driver place the block at 0x2000, so the address is board 0's block
    // buffer plus 0x2000.
    fake.next_offset = 0x2000;
    ASSERT_EQ(dspmanSharedMemoryCreate(dsp, "SharedMem", 0x400, &address, &memory), 0u);
    EXPECT_EQ(address, block0.data() + 0x2000);
    EXPECT_NE(memory, 0u);
    // Word 6 carries the requested size.
    EXPECT_EQ(fake.last(constIOCTLdspmanSharedMemoryCreate)->words[6], 0x400u);
    // The second board's blocks are reached through its own row.
    const uint32_t dsp1 = open_dsp(1);
    ASSERT_EQ(dspmanSharedMemoryCreate(dsp1, "EncSM", 0x100, &address, &memory), 0u);
    // This block is reached from block1's base. Its offset 0x2400 equals the earlier 0x2000 plus
    // that block's size of 0x400.
    EXPECT_EQ(address, block1.data() + 0x2400);
    dspmanDSPClose(dsp1);
}

TEST_F(Operations, SharedMemoryCreateFormsNoAddressWithoutAGoodBase)
{
    struct Case
    {
        const char* name;
        std::function<void(TalvoDaqStandIn&)> setup;
        uint32_t status;
        bool create_sent;
    };
    // info[8] is the BoardNumber word. 12 lies past the mapping rows and 5 names a row with no
    // user base, so both return 7 before any create is sent.
    const Case cases[] = {
        {"info refused", [](TalvoDaqStandIn& f) { f.boards.at(0).info_status = 1; }, 1, false},
        {"info call fails", [](TalvoDaqStandIn& f) { f.fail.insert(constIOCTLdspmanDSPInfo); }, 10, false},
        {"DSP number beyond the table", [](TalvoDaqStandIn& f) { f.boards.at(0).info[8] = 12; }, 7, false},
        {"DSP number of an empty row", [](TalvoDaqStandIn& f) { f.boards.at(0).info[8] = 5; }, 7, false},
        {"create refused", [](TalvoDaqStandIn& f) { f.status[constIOCTLdspmanSharedMemoryCreate] = 81; }, 81,
         true},
        {"create call fails", [](TalvoDaqStandIn& f) { f.fail.insert(constIOCTLdspmanSharedMemoryCreate); },
         10, true},
        {"offset outside the block", [](TalvoDaqStandIn& f) { f.offset_override = 0xFFFF0; }, 81, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Board 0 is restored, and fail, status and offset_override are cleared after each case,
        // so every case starts from the same state.
        const FakeBoard saved = fake.boards.at(0);
        fake.requests.clear();
        c.setup(fake);
        // Sentinel values show whether the call wrote its outputs.
        void* address = reinterpret_cast<void*>(0x1234);
        uint32_t memory = 0x5678;
        EXPECT_EQ(dspmanSharedMemoryCreate(dsp, "EncSM", 0x100, &address, &memory), c.status);
        EXPECT_EQ(fake.count(constIOCTLdspmanSharedMemoryCreate), c.create_sent ? 1u : 0u);
        if (c.status != 10) {
            // When the memory word is untouched, no output was written. Once it changed, the
            // address must be null.
            EXPECT_EQ(memory == 0x5678 ? nullptr : address, nullptr);
        } else {
            EXPECT_EQ(address, reinterpret_cast<void*>(0x1234)); // a failed call writes nothing
        }
        fake.boards.at(0) = saved;
        fake.fail.clear();
        fake.status.clear();
        fake.offset_override = 0;
    }
    // A block the driver placed outside the mapping is given back at once.
    fake.requests.clear();
    fake.offset_override = 0xFFFF0;
    void* address = nullptr;
    uint32_t memory = 0;
    EXPECT_EQ(dspmanSharedMemoryCreate(dsp, "EncSM", 0x100, &address, &memory), 81u);
    ASSERT_EQ(fake.count(constIOCTLdspmanSharedMemoryDestroy), 1u);
    // The destroy carries the handle the driver gave for the block, so word 1 is non-zero.
    EXPECT_NE(fake.last(constIOCTLdspmanSharedMemoryDestroy)->words[1], 0u);
}

TEST_F(Operations, RestartQueryNeedsABuildThatReportsPower)
{
    fake.boards.at(0).power_changed = 1;
    EXPECT_NE(dspmanIsRestartReq(dsp), 0u);
    const Request* p = fake.last(constIOCTLdspmanGetParameter);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->words[1], dsp);
    // The parameter request carries the DSP in word 1 and 1 in word 2.
    EXPECT_EQ(p->words[2], 1u);

    fake.requests.clear();
    // With build 6, no parameter request is sent and the answer is 0.
    fake.build = 6;
    EXPECT_EQ(dspmanIsRestartReq(dsp), 0u);
    EXPECT_EQ(fake.count(constIOCTLdspmanGetParameter), 0u);

    fake.build = 7;
    // A failed parameter request answers 0 and leaves a debug line naming the call.
    fake.fail.insert(constIOCTLdspmanGetParameter);
    EXPECT_EQ(dspmanIsRestartReq(dsp), 0u);
    EXPECT_TRUE(debug_contains("DeviceIoControl:dspmanIsRestartReq:FAIL[0]\n"));

    // Assigning the set replaces the earlier failure. If version negotiation fails, the parameter
    // request is never sent.
    fake.fail = {constIOCTLdspmanNegotiateVersion};
    fake.requests.clear();
    EXPECT_EQ(dspmanIsRestartReq(dsp), 0u);
    EXPECT_EQ(fake.count(constIOCTLdspmanGetParameter), 0u);
}

TEST_F(Operations, NegotiateVersionByComponent)
{
    struct Case
    {
        int component;
        uint32_t in[3];
        uint32_t status;
        uint32_t out[3];
    };
    // The three words are rewritten in place even when the status is non-zero. For example,
    // component 1 with {2,5,0} returns 8 and leaves {1,0,12}.
    const Case cases[] = {
        {2, {1, 3, 0}, 9, {1, 0, 0}},  {2, {2, 0, 0}, 8, {1, 0, 0}},  {-1, {1, 0, 5}, 0, {1, 0, 0}},
        {1, {1, 0, 0}, 0, {1, 0, 12}}, {1, {2, 5, 0}, 8, {1, 0, 12}}, {1, {1, 1, 0}, 9, {1, 0, 12}},
        {3, {4, 4, 4}, 12, {4, 4, 4}},
    };
    for (const Case& c : cases) {
        uint32_t v[3] = {c.in[0], c.in[1], c.in[2]};
        SCOPED_TRACE(c.component);
        EXPECT_EQ(dspmanNegotiateVersion(c.component, v), c.status);
        EXPECT_EQ(std::vector<uint32_t>(v, v + 3), std::vector<uint32_t>(c.out, c.out + 3));
    }
    fake.fail.insert(constIOCTLdspmanNegotiateVersion);
    uint32_t v[3] = {1, 0, 0};
    // The failed call returns 10 and leaves v[2] at 0, not the 12 that a successful component-1
    // negotiation writes.
    EXPECT_EQ(dspmanNegotiateVersion(1, v), 10u);
    EXPECT_EQ(v[2], 0u);
}

// Whether another thread can take the named translation mutex right now.
bool xlate_mutex_free()
{
    bool free = false;
    // The probe runs on a separate thread, because a Windows mutex already owned by the calling
    // thread would be acquired again recursively. Opening by name reaches the library's mutex, and
    // the zero-timeout wait never blocks.
    std::thread([&] {
        HANDLE m = CreateMutexA(nullptr, FALSE, "dspman32XlateMutex");
        if (WaitForSingleObject(m, 0) == WAIT_OBJECT_0) {
            free = true;
            ReleaseMutex(m);
        }
        CloseHandle(m);
    }).join();
    return free;
}

TEST_F(Operations, TranslationHoldsTheNamedMutexAcrossBothRequests)
{
    std::vector<bool> free_during;
    // on_request runs inside each device call, so the mutex is probed while a translation is still
    // under way.
    fake.on_request = [&](const Request& r) {
        if (r.code == constIOCTLdspmanXlateRecord || r.code == constIOCTLdspmanXlateResult)
            free_during.push_back(xlate_mutex_free());
    };
    std::vector<uint8_t> surface(4096);
    uint32_t physical = 0;
    ASSERT_EQ(dspmanXlateAddress(surface.data(), uint32_t(surface.size()), &physical), 0u);
    // The driver answers with the buffer's 32-bit address with its top bit flipped, and the
    // expected value is computed the same way.
    EXPECT_EQ(physical, uint32_t(reinterpret_cast<uintptr_t>(surface.data())) ^ 0x80000000u);
    // Two false entries show the mutex is held during both the record and the result request.
    EXPECT_EQ(free_during, (std::vector<bool>{false, false}));
    const Request* r = fake.last(constIOCTLdspmanXlateRecord);
    // The record request sends 8 input bytes and uses the surface itself as its 4096-byte output
    // buffer.
    EXPECT_EQ(r->in_size, 8u);
    EXPECT_EQ(r->out, surface.data());
    EXPECT_EQ(r->out_size, 4096u);
    EXPECT_TRUE(xlate_mutex_free());

    // Failures release the mutex and leave the output alone.
    for (uint32_t failing : {constIOCTLdspmanXlateRecord, constIOCTLdspmanXlateResult}) {
        fake.fail = {failing};
        physical = 5;
        EXPECT_EQ(dspmanXlateAddress(surface.data(), 4096, &physical), 10u);
        EXPECT_EQ(physical, 5u);
        EXPECT_TRUE(xlate_mutex_free());
    }
    fake.fail.clear();
    // A null surface returns 10.
    EXPECT_EQ(dspmanXlateAddress(nullptr, 0, &physical), 10u);
    fake.status[constIOCTLdspmanXlateResult] = 1;
    // A driver status on the result request comes back unchanged, and physical keeps its earlier
    // 5.
    EXPECT_EQ(dspmanXlateAddress(surface.data(), 4096, &physical), 1u);
    EXPECT_EQ(physical, 5u);
}

TEST_F(Operations, MessageRequestsRunUnderTheMessageLock)
{
    std::vector<bool> lock_free;
    fake.on_request = [&](const Request&) {
        bool free = false;
        // TryEnterCriticalSection from another thread fails while the library holds the section.
        // The same thread would simply re-enter it.
        std::thread([&] {
            if (TryEnterCriticalSection(&library().message_lock)) {
                free = true;
                LeaveCriticalSection(&library().message_lock);
            }
        }).join();
        lock_free.push_back(free);
    };
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    uint32_t message = 0;
    ASSERT_EQ(dspmanMessageCreate(dsp, "echo", event, 2, &message), 0u);
    const uint32_t sent[6] = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(dspmanMessageSend(message, sent), 0u);
    uint32_t got[6] = {};
    ASSERT_EQ(dspmanMessageReceive(message, got), 0u);
    EXPECT_EQ(std::vector<uint32_t>(got, got + 6), std::vector<uint32_t>(sent, sent + 6));
    // With the one sent packet already received, a second receive returns the driver's 97.
    EXPECT_EQ(dspmanMessageReceive(message, got), 97u);
    fake.fail.insert(constIOCTLdspmanMessageReceive);
    EXPECT_EQ(dspmanMessageReceive(message, got), 10u);
    EXPECT_EQ(dspmanMessageDestroy(message), 0u);
    // Six requests ran with the lock held: create, send, three receives (including the failed one)
    // and destroy.
    EXPECT_EQ(lock_free, std::vector<bool>(6, false));
    // Left on every path.
    fake.on_request = nullptr;
    EXPECT_TRUE(TryEnterCriticalSection(&library().message_lock));
    LeaveCriticalSection(&library().message_lock);
    CloseHandle(event);
}

TEST_F(Operations, VendorRegisterWordsAndFailures)
{
    fake.status[constIOCTLdspmanGetParameter] = 0;
    (void)dspmanGetMSR(dsp, 0x1B);
    const Request* g = fake.last(constIOCTLdspmanGetParameter);
    EXPECT_EQ(std::vector<uint32_t>(g->words.begin() + 1, g->words.end()),
              (std::vector<uint32_t>{dsp, 2, 0x1B, 0, 0, 0}));
    EXPECT_EQ(dspmanSetMSR(dsp, 1, 0x22, 0x33), 0u);
    const Request* s = fake.last(constIOCTLdspmanSetParameter);
    // The last two arguments, 0x22 then 0x33, go on the wire as 0x33 then 0x22.
    EXPECT_EQ(std::vector<uint32_t>(s->words.begin() + 1, s->words.begin() + 5),
              (std::vector<uint32_t>{dsp, 1, 0x33, 0x22}));
    fake.fail = {constIOCTLdspmanGetParameter, constIOCTLdspmanSetParameter};
    // A failed get returns 0 and a failed set returns 10. Each also writes a debug line naming its
    // call.
    EXPECT_EQ(dspmanGetMSR(dsp, 0x1B), 0u);
    EXPECT_TRUE(debug_contains("DeviceIoControl:dspmanGetMSR:FAIL[0]\n"));
    EXPECT_EQ(dspmanSetMSR(dsp, 1, 0, 0), 10u);
    EXPECT_TRUE(debug_contains("DeviceIoControl:dspmanSetMSR:FAIL[0]\n"));
}

TEST_F(Operations, DebugTextPartsBecomeAddressesInsideTheSDRAM)
{
    // The words are older offset, older length, newer offset and newer length. Each offset is
    // added to board 0's SDRAM base.
    const uint32_t words[4] = {0x1000, 0x80, 0x200, 0x40};
    std::memcpy(fake.log_words, words, sizeof words);
    void* older = nullptr;
    void* newer = nullptr;
    uint32_t older_length = 0, newer_length = 0;
    ASSERT_EQ(dspmanTargetLogFind(dsp, &older, &older_length, &newer, &newer_length), 0u);
    EXPECT_EQ(older, sdram0.data() + 0x1000);
    EXPECT_EQ(older_length, 0x80u);
    EXPECT_EQ(newer, sdram0.data() + 0x200);
    EXPECT_EQ(newer_length, 0x40u);

    // No older part: its address is left as it was.
    fake.log_words[0] = 0;
    older = reinterpret_cast<void*>(0x99);
    ASSERT_EQ(dspmanTargetLogFind2(dsp, &older, &older_length, &newer, &newer_length), 0u);
    EXPECT_EQ(older, reinterpret_cast<void*>(0x99));
    EXPECT_EQ(fake.count(constIOCTLdspmanTargetLogFind2), 1u);

    // A part that runs past the SDRAM is not handed out.
    fake.log_words[2] = uint32_t(sdram0.size()) - 0x10;
    newer = nullptr;
    // An offset 0x10 short of the end plus a length of 0x40 runs 0x30 past the SDRAM, so 19 is
    // returned and newer stays null.
    EXPECT_EQ(dspmanTargetLogFind(dsp, &older, &older_length, &newer, &newer_length), 19u);
    EXPECT_EQ(newer, nullptr);
    fake.boards.at(0).info_status = 1;
    // A refused information request passes its status 1 through.
    EXPECT_EQ(dspmanTargetLogFind(dsp, &older, &older_length, &newer, &newer_length), 1u);

    uint32_t h[4] = {9, 9, 9, 9};
    // The host log lookup returns 145 here.
    EXPECT_EQ(dspmanHostLogFind(&h[0], &h[1], &h[2], &h[3]), 145u);
}

// Without a view of the SDRAM in this process a found part cannot be handed out, but an answer
// without parts keeps the driver's status.
TEST_F(Operations, DebugTextWithoutAnSDRAMViewKeepsTheDriversNotFound)
{
    struct Case
    {
        const char* name;
        uint32_t forced_status; // 0: the driver answers with the words below
        uint32_t words[4];
        uint32_t result;
    };
    const Case cases[] = {
        {"not found", 145, {0, 0, 0, 0}, 145},
        {"found, newer part only", 0, {0, 0, 0x200, 0x40}, 21},
        {"found, both parts", 0, {0x1000, 0x80, 0x200, 0x40}, 21},
    };
    fake.boards.at(0).info[0] = 0; // the SDRAM is not mapped into this process
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.status.clear();
        if (c.forced_status)
            fake.status[constIOCTLdspmanTargetLogFind] = c.forced_status;
        std::memcpy(fake.log_words, c.words, sizeof c.words);
        void* older = reinterpret_cast<void*>(0x77);
        void* newer = reinterpret_cast<void*>(0x77);
        uint32_t older_length = 5, newer_length = 5;
        // Neither address is ever written. When nothing is found, both lengths are zeroed and 145
        // is kept. When parts are found but cannot be handed out, the result is 21.
        EXPECT_EQ(dspmanTargetLogFind(dsp, &older, &older_length, &newer, &newer_length), c.result);
        EXPECT_EQ(older, reinterpret_cast<void*>(0x77));
        EXPECT_EQ(newer, reinterpret_cast<void*>(0x77));
        if (c.result == 145) {
            EXPECT_EQ(older_length, 0u);
            EXPECT_EQ(newer_length, 0u);
        }
    }
}

TEST_F(Operations, HostLogPrintIsCutToItsBufferAndSentWithItsTerminator)
{
    EXPECT_EQ(dspmanHostLogPrint("board %d: %s", 3, "up"), 0u);
    ASSERT_EQ(fake.host_log.size(), 1u);
    EXPECT_EQ(fake.host_log[0], "board 3: up");
    // 12 bytes are the 11 characters plus the terminator.
    EXPECT_EQ(fake.last(constIOCTLdspmanHostLogPrint)->in_size, 12u);
    const std::string long_text(3000, 'x');
    EXPECT_EQ(dspmanHostLogPrint("%s", long_text.c_str()), 0u);
    // 3000 characters are cut to 1023 plus a terminator, which makes a 1024-byte send.
    EXPECT_EQ(fake.host_log[1], std::string(1023, 'x'));
    EXPECT_EQ(fake.last(constIOCTLdspmanHostLogPrint)->in_size, 1024u);
    fake.fail.insert(constIOCTLdspmanHostLogPrint);
    EXPECT_EQ(dspmanHostLogPrint("x"), 10u);
}

TEST_F(Operations, ClockFrequencyIsKeptForTheNextLoad)
{
    EXPECT_EQ(library().clock_frequency, 100000000u);
    DSPSetClockFreq(177777777);
    EXPECT_EQ(library().clock_frequency, 177777777u);
    // Setting the frequency only stores it for the next load; no request reaches the driver.
    EXPECT_TRUE(fake.requests.empty());
}

TEST_F(Operations, SharedMemoryDSPAddressAndScatterGatherWords)
{
    uint32_t value = 0;
    EXPECT_EQ(dspmanSharedMemoryAddress(0x44, &value), 0u);
    // The driver's word for handle 0x44 is written through the output pointer, with status 0.
    EXPECT_EQ(value, 0x00ABD044u);
    LowMemory buffer(8192);
    uint32_t sg = 0;
    ASSERT_EQ(dspmanSGBufferCreate(dsp, "frames", buffer.data(), 8192, 1, &sg), 0u);
    const Request* r = fake.last(constIOCTLdspmanSGBufferCreate);
    // Words 6, 7 and 8 carry the buffer address, size and flags.
    EXPECT_EQ(r->words[6], buffer.word_address());
    EXPECT_EQ(r->words[7], 8192u);
    EXPECT_EQ(r->words[8], 1u);
    EXPECT_NE(sg, 0u);
    // An address a 32-bit word cannot carry is refused rather than cut.
    fake.requests.clear();
    // 1 shifted left by 40 does not fit 32 bits, so 19 comes back before any request is sent.
    EXPECT_EQ(dspmanSGBufferCreate(dsp, "far", reinterpret_cast<void*>(uintptr_t{1} << 40), 16, 0, &sg), 19u);
    EXPECT_TRUE(fake.requests.empty());
}

} // namespace
} // namespace dspman::testing
