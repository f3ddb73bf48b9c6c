#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win32/windows.h"
#include "sdk/core/log.h"

namespace {

using qmb::core::DebugLog;

// Which levels print under each ODSflags value: the flag word is read as a signed int, so bit 31
// (verbose lines) is a negative value.
TEST(DebugLog, FlagsSelectLevels)
{
    struct Case
    {
        int32_t flags;
        std::vector<int> printed;
        std::vector<int> silent;
        bool verbose;
    };
    const Case cases[] = {
        {0, {-1}, {0, 1, 3, 30, 31}, false},
        {2, {-1, 1}, {0, 3, 9, 30}, false},
        {1, {-1, 0}, {1, 30}, false},
        {0x40000000, {-1, 30}, {0, 1}, false},
        {-1, {-1, 0, 1, 3, 9, 30, 31}, {}, true},
    };
    for (const Case& c : cases) {
        DebugLog log(c.flags);
        for (int level : c.printed) {
            win32::debug_output::clear();
            EXPECT_EQ(log.line(level, "level %d\n", level), -1);
            EXPECT_EQ(win32::debug_output::joined(), "level " + std::to_string(level) + "\n")
                << "flags " << c.flags << " level " << level;
        }
        for (int level : c.silent) {
            win32::debug_output::clear();
            EXPECT_EQ(log.line(level, "level %d\n", level), -1);
            EXPECT_TRUE(win32::debug_output::texts().empty()) << "flags " << c.flags << " level " << level;
        }
        // Levels no bit stands for never print.
        win32::debug_output::clear();
        log.line(32, "x");
        log.line(-2, "x");
        EXPECT_TRUE(win32::debug_output::texts().empty());
        win32::debug_output::clear();
        EXPECT_EQ(log.verbose("v"), -1);
        EXPECT_EQ(win32::debug_output::texts().size(), c.verbose ? 1u : 0u) << "flags " << c.flags;
    }
}

TEST(DebugLog, LinesEndInNewlineAndLongLinesAreCutKeepingIt)
{
    DebugLog log(-1);
    win32::debug_output::clear();
    log.line(0, "no newline");
    log.line(0, "one newline\n");
    const std::string name(300, 'n'); // a config file name of up to 255 characters in a message
    log.line(0, "Resource %s = %d bytes\n", name.c_str(), 7);
    log.verbose("%s", name.c_str());
    auto texts = win32::debug_output::texts();
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[0], "no newline\n");
    EXPECT_EQ(texts[1], "one newline\n");
    for (int i : {2, 3}) {
        EXPECT_EQ(texts[i].size(), 255u); // 254 characters of text, "\n", and the zero fill the buffer
        EXPECT_EQ(texts[i].back(), '\n');
    }
    EXPECT_EQ(texts[2].substr(0, 9), "Resource ");
}

TEST(DebugLog, TimingLinesCountFromThePreviousOneAndTheFirstOnlyNotesTheTime)
{
    // Process time nearly stands still: the line counts the advance alone, however long a loaded
    // machine keeps this thread between the two lines.
    process_clock::ScopedRate still(1e-6);
    DebugLog log(1 << 30);
    win32::debug_output::clear();
    log.timing(2, "first", 10);
    EXPECT_TRUE(win32::debug_output::texts().empty());
    process_clock::advance(std::chrono::milliseconds(250));
    log.timing(2, "start DSP", 976);
    auto texts = win32::debug_output::texts();
    ASSERT_EQ(texts.size(), 1u);
    int ms = -1;
    ASSERT_EQ(std::sscanf(texts[0].c_str(), "2:TIMING:start DSP: 976 (%d ms)\n", &ms), 1) << texts[0];
    EXPECT_EQ(ms, 250);
}

} // namespace
