/*
 * Drives the attach path against a fake driver that records each request and keeps per-board
 * words, open references and injected failures. The parameterized scenario adds boards 0, 1 and 4
 * and lets each case change the fake. It then compares attach's result, its single error box, a
 * debug line and every table row. It also checks that every DSP opened for the table was closed
 * again and that no request carried an unknown handle. Separate tests cover the platform mapping,
 * what a good attach sends and installs, the thread reasons, a repeated attach and a failed one.
 */
#include "sdk/dspman/testing/host_library_fixture.h"

namespace dspman::testing {
namespace {

using namespace ioctl;

// Minor 0 is the only Windows-family value refused; Win32s is refused whatever its minor.
TEST(PlatformCode, OnlyLaterWindows9xAndTheNTFamilyPass)
{
    struct Case
    {
        DWORD platform, minor;
        uint32_t code;
    };
    const Case cases[] = {
        {VER_PLATFORM_WIN32_WINDOWS, 0, kPlatformUnsupported}, // Windows 95
        {VER_PLATFORM_WIN32_WINDOWS, 10, kPlatformWindows9x},
        {VER_PLATFORM_WIN32_WINDOWS, 90, kPlatformWindows9x},
        {VER_PLATFORM_WIN32_NT, 0, kPlatformNT},
        {VER_PLATFORM_WIN32_NT, 1, kPlatformNT},
        {VER_PLATFORM_WIN32s, 1, kPlatformUnsupported},
    };
    for (const Case& c : cases) {
        OSVERSIONINFOA v{};
        v.dwPlatformId = c.platform;
        v.dwMinorVersion = c.minor;
        EXPECT_EQ(platform_code(v), c.code) << c.platform << "." << c.minor;
    }
}

// One row per way attach can end: what the device does, then the result, the box and debug line
// it leaves and the rows of the DSPMappingTable it fills.
struct AttachCase
{
    const char* name;
    // Changes the fake after the three boards are added and before attach runs.
    std::function<void(TalvoDaqStandIn&)> setup;
    BOOL result;
    const char* box;   // null: no box
    const char* debug; // null: not checked
    // Indexes whose row must match the fake board's words; every other row must be zero.
    std::vector<uint32_t> rows;
};

class AttachScenario : public HostLibrary, public ::testing::WithParamInterface<AttachCase>
{
};

TEST_P(AttachScenario, EndsAsExpected)
{
    const AttachCase& c = GetParam();
    add_two_boards();
    // Adds a board at index 4, so filled rows 0, 1 and 4 around empty rows 2 and 3 show that gaps
    // do not end the table loop.
    fake.add_board(4, sdram0.word_address(), 0x09000000, 0x100000, 0x30400000, 0xF0000000,
                   block0.word_address(), 0x0A000000, 0x10000);
    c.setup(fake);
    EXPECT_EQ(dspmanAttach(), c.result);

    const auto boxes = win32::message_boxes::shown();
    if (c.box) {
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, c.box);
        EXPECT_EQ(boxes[0].caption, "ERROR");
        EXPECT_EQ(boxes[0].type, MB_ICONERROR);
    } else {
        // The streamed text is evaluated only when the check fails, so it names the unexpected
        // box.
        EXPECT_TRUE(boxes.empty()) << boxes[0].text;
    }
    if (c.debug) {
        EXPECT_TRUE(debug_contains(c.debug)) << win32::debug_output::joined();
    }

    const DSPMappingRow* table = dspmanDSPMappingTable();
    for (uint32_t i = 0; i < kDSPMappingRows; ++i) {
        const bool filled = std::find(c.rows.begin(), c.rows.end(), i) != c.rows.end();
        const FakeBoard* b = fake.boards.count(i) ? &fake.boards.at(i) : nullptr;
        SCOPED_TRACE(i);
        if (!filled) {
            // An unfilled row is checked through the OR of its user addresses and SDRAM length,
            // which is 0 only when each of them is 0.
            EXPECT_EQ(table[i].mmio.user | table[i].sdram.user | table[i].memory_block.user |
                          table[i].sdram.length,
                      0u);
            continue;
        }
        ASSERT_NE(b, nullptr);
        // The fake keeps words in record order: info[0..5] are the SDRAM then MMIO windows, and
        // internal[6..8] are the memory-block words at record offsets 6 to 8.
        EXPECT_EQ(table[i].sdram.user, b->info[0]);
        EXPECT_EQ(table[i].sdram.physical, b->info[1]);
        EXPECT_EQ(table[i].sdram.length, b->info[2]);
        EXPECT_EQ(table[i].mmio.user, b->info[3]);
        EXPECT_EQ(table[i].mmio.physical, b->info[4]);
        EXPECT_EQ(table[i].mmio.length, b->info[5]);
        EXPECT_EQ(table[i].memory_block.user, b->internal[6]);
        EXPECT_EQ(table[i].memory_block.physical, b->internal[7]);
        EXPECT_EQ(table[i].memory_block.length, b->internal[8]);
    }
    // Every DSP the table loop opened was closed again.
    for (const auto& [index, b] : fake.boards)
        EXPECT_EQ(b.references, 0) << index;
    // No request ever carried a handle the driver did not hand out.
    for (const Request& r : fake.requests)
        if (r.code == constIOCTLdspmanDSPInfo || r.code == constIOCTLdspmanDSPInternalInfo ||
            r.code == constIOCTLdspmanDSPClose) {
            // words[1] is the request's handle word; it must equal the handle of some fake board.
            bool known = false;
            for (const auto& [index, b] : fake.boards)
                known |= b.handle == r.words[1];
            EXPECT_TRUE(known) << std::hex << r.code << " " << r.words[1];
        }
}

// The failure texts are built from the fake's major and minor for the driver version and 1.0 for
// the library's; the bracketed hex value in each debug line is the fake's last error.
const AttachCase kAttachCases[] = {
    {"Boards0_1_4", [](TalvoDaqStandIn&) {}, TRUE, nullptr, nullptr, {0, 1, 4}},
    {"NoDSP", [](TalvoDaqStandIn& f) { f.boards.clear(); }, TRUE, nullptr, nullptr, {}},
    {"NotInstalled",
     [](TalvoDaqStandIn& f) { f.missing = true; },
     FALSE,
     "Device Driver (HLKDAQ.sys) not INSTALLED\nRefer to Troubleshooting Guide to install Device Driver.",
     "DLLInitialize:CreateFile:FAIL[2]\n",
     {}},
    {"Version1_1",
     [](TalvoDaqStandIn& f) { f.minor = 1; },
     FALSE,
     "Device Driver (HLKDAQ.sys) Version[1.1] is INCOMPATIBLE with QMBAPI.dll Version[1.0]\nRefer to "
     "Troubleshooting Guide to fix this problem",
     "DLLInitialize:VersionCheck:FAIL\n",
     {}},
    {"Version2_0",
     [](TalvoDaqStandIn& f) { f.major = 2; },
     FALSE,
     "Device Driver (HLKDAQ.sys) Version[2.0] is INCOMPATIBLE with QMBAPI.dll Version[1.0]\nRefer to "
     "Troubleshooting Guide to fix this problem",
     "DLLInitialize:VersionCheck:FAIL\n",
     {}},
    {"VersionStatusIgnored",
     [](TalvoDaqStandIn& f) { f.status[constIOCTLdspmanNegotiateVersion] = 9; },
     TRUE,
     nullptr,
     nullptr,
     {0, 1, 4}},
    {"VersionCallFails",
     [](TalvoDaqStandIn& f) { f.fail.insert(constIOCTLdspmanNegotiateVersion); },
     FALSE,
     "Device Driver (HLKDAQ.sys) is INCOMPATIBLE with QMBAPI.dll Version[1.0]\nRefer to Troubleshooting "
     "Guide to "
     "fix this problem",
     "DLLInitialize:DeviceIoControl:NEGOTIATEVERSION:FAIL[1f]\n",
     {}},
    // A stopped board answers its open with 20 and no handle: its row stays empty, the others fill.
    {"StoppedBoardSkipped",
     [](TalvoDaqStandIn& f) { f.boards.at(1).stopped = true; },
     TRUE,
     nullptr,
     nullptr,
     {0, 4}},
    // A board whose information the driver refuses gives no row.
    {"RefusedInfoSkipped",
     [](TalvoDaqStandIn& f) { f.boards.at(0).info_status = 1; },
     TRUE,
     nullptr,
     nullptr,
     {1, 4}},
    {"OpenCallFails",
     [](TalvoDaqStandIn& f) { f.fail.insert(constIOCTLdspmanDSPOpen); },
     FALSE,
     nullptr,
     nullptr,
     {}},
    {"InfoCallFails",
     [](TalvoDaqStandIn& f) { f.fail.insert(constIOCTLdspmanDSPInternalInfo); },
     FALSE,
     nullptr,
     nullptr,
     {}},
};

// Each case's name becomes its test name.
INSTANTIATE_TEST_SUITE_P(Attach, AttachScenario, ::testing::ValuesIn(kAttachCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HostLibrary, AttachOnWindows95ShowsItsBoxAndOpensNothing)
{
    // attach is called directly with the unsupported code, skipping GetVersionExA, so the box path
    // runs on any host.
    EXPECT_EQ(attach(kPlatformUnsupported), FALSE);
    ASSERT_EQ(win32::message_boxes::shown().size(), 1u);
    EXPECT_EQ(win32::message_boxes::shown()[0].text, "Windows 95 is not currently supported.\n");
    // No request and no open handle, because the platform check comes before CreateFile.
    EXPECT_TRUE(fake.requests.empty());
    EXPECT_EQ(fake.live_opens(), 0);
    // Detach after such an attach closes nothing and succeeds.
    EXPECT_EQ(dspmanDetach(), TRUE);
}

TEST_F(HostLibrary, AttachSendsVersionOneZeroAndAsksEveryDSPNumber)
{
    add_two_boards();
    attach_ok();
    const Request* version = fake.last(constIOCTLdspmanNegotiateVersion);
    ASSERT_NE(version, nullptr);
    // Words 2 and 3 are the version record's major and minor, after status and unused.
    EXPECT_EQ(version->words[2], 1u);
    EXPECT_EQ(version->words[3], 0u);
    std::vector<uint32_t> asked;
    for (const Request& r : fake.requests)
        if (r.code == constIOCTLdspmanDSPOpen)
            asked.push_back(r.words[1]);
    // All ten numbers are asked even though only two boards exist.
    EXPECT_EQ(asked, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    // 100000000 is the clock frequency attach resets to.
    EXPECT_EQ(library().clock_frequency, 100000000u);
    // The one live open is the driver connection itself; every DSP opened for the table is closed
    // again.
    EXPECT_EQ(fake.live_opens(), 1);
    // The console handler is installed, and says what it got without handling it.
    const auto handlers = win32::system::console_handlers();
    ASSERT_FALSE(handlers.empty());
    // CTRL_BREAK_EVENT is 1, which is what the handler's debug line shows.
    EXPECT_EQ(handlers.front()(CTRL_BREAK_EVENT), FALSE);
    EXPECT_TRUE(debug_contains("\nControlHandler [1]\n"));

    // Detach through the entry point closes the connection, removes exactly the one handler and
    // zeroes the table.
    EXPECT_EQ(DLLInitialize(nullptr, DSPMAN_PROCESS_DETACH, nullptr), TRUE);
    EXPECT_EQ(fake.live_opens(), 0);
    EXPECT_EQ(win32::system::console_handlers().size(), handlers.size() - 1);
    EXPECT_EQ(dspmanDSPMappingTable()[0].sdram.user, 0u);
}

TEST_F(HostLibrary, ThreadReasonsDoNothing)
{
    add_two_boards();
    // Reasons 2 and 3 are the thread attach and detach reasons.
    for (DWORD reason : {2u, 3u}) {
        EXPECT_EQ(DLLInitialize(nullptr, reason, nullptr), TRUE);
        EXPECT_TRUE(fake.requests.empty());
        EXPECT_EQ(fake.live_opens(), 0);
    }
}

TEST_F(HostLibrary, AttachingTwiceKeepsOneConnection)
{
    add_two_boards();
    const size_t handlers = win32::system::console_handlers().size();
    attach_ok();
    // The second attach detaches first, so there is still one open and one added handler, and the
    // table is filled again.
    attach_ok();
    EXPECT_EQ(fake.live_opens(), 1);
    EXPECT_EQ(win32::system::console_handlers().size(), handlers + 1);
    EXPECT_NE(dspmanDSPMappingTable()[1].sdram.user, 0u);
}

TEST_F(HostLibrary, FailedAttachAfterTheOpenKeepsTheHandleUntilDetach)
{
    // A minor version of 1 fails the version check after CreateFile has succeeded.
    fake.minor = 1;
    EXPECT_EQ(DLLInitialize(nullptr, DSPMAN_PROCESS_ATTACH, nullptr), FALSE);
    // The failed attach leaves the device handle open; only the detach closes it.
    EXPECT_EQ(fake.live_opens(), 1);
    EXPECT_EQ(DLLInitialize(nullptr, DSPMAN_PROCESS_DETACH, nullptr), TRUE);
    EXPECT_EQ(fake.live_opens(), 0);
}

} // namespace
} // namespace dspman::testing
