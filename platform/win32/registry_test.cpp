/*
 * Checks the file registry from both sides. A hand-written file with CR LF endings, a comment and
 * a malformed line is read through the path functions and the Win32 calls. Values written through
 * the Win32 calls are read back, deleted and compared with the file text. A table of broken lines
 * shows what parse counts and skips. Each test's scratch environment has a root holding the
 * registry.txt that these calls read and write.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "platform/win32/registry_text.h"
#include "platform/win32/testing/scratch_environment.h"
#include "platform/win32/windows.h"

namespace {

// This is the kernel spelling of the key that the first file writes as HKLM\Software\..., so a
// match shows that root aliases and paths match without regard to case.
const char* kDeviceKey = "\\REGISTRY\\MACHINE\\SOFTWARE\\Talvo Technologies\\TalvoDAQ\\Device0";

TEST(Registry, KernelAndWin32SpellingsReachTheSameKey)
{
    win32::testing::ScratchEnvironment env;
    std::ofstream(env.root() + "/registry.txt")
        << "; made by hand\r\n"
           "[HKLM\\Software\\Talvo Technologies\\TalvoDAQ\\Device0]\r\n"
           "\"SDRAMSize\"=dword:01000000\r\n"
           "\"Odd\"=hex:01,02,03,04,05,06,07,08\r\n"
           "not a value line\r\n"
           "\"Name\"=\"a \\\"quoted\\\" text\"\r\n";
    // The name is asked for in lower case, while the file spells it SDRAMSize.
    auto v = win32::registry::read_value(kDeviceKey, "sdramsize");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->type, REG_DWORD);
    // dword:01000000 is stored low byte first: 00, 00, 00, then 01.
    EXPECT_EQ(v->data, (std::vector<uint8_t>{0, 0, 0, 1}));

    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Talvo Technologies\\TalvoDAQ\\Device0", 0,
                            KEY_READ, &key),
              ERROR_SUCCESS);
    DWORD type = 0, value = 0, size = sizeof value;
    EXPECT_EQ(RegQueryValueExA(key, "SDRAMSize", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(value, 0x01000000u);
    // A value of another length does not fit a DWORD: the caller is told the size it needs.
    size = sizeof value;
    // Odd holds eight bytes and the buffer has four, so the call fails, sets size to 8 and still
    // reports the type.
    EXPECT_EQ(RegQueryValueExA(key, "Odd", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size),
              ERROR_MORE_DATA);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(type, REG_BINARY);
    char text[64];
    size = sizeof text;
    EXPECT_EQ(RegQueryValueExA(key, "name", nullptr, &type, reinterpret_cast<BYTE*>(text), &size),
              ERROR_SUCCESS);
    // Reading undoes the escaped quotes; the 15 characters plus the terminating zero give the 16
    // checked next.
    EXPECT_STREQ(text, "a \"quoted\" text");
    EXPECT_EQ(size, 16u); // the zero counts
    EXPECT_EQ(RegQueryValueExA(key, "Absent", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    // Once a handle is closed it is gone, so a second close is refused.
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
    // The report is for "not a value line"; the value after it was still loaded.
    EXPECT_TRUE(win32::debug_output::contains("unreadable line"));
}

TEST(Registry, WritesSurviveARoundTripThroughTheFile)
{
    win32::testing::ScratchEnvironment env;
    HKEY key = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\TalvoDAQ", 0, nullptr,
                              0, KEY_ALL_ACCESS, nullptr, &key, &disposition),
              ERROR_SUCCESS);
    // The key is reported as new because the scratch file started without it.
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    DWORD v = 0xDEADBEEF;
    EXPECT_EQ(RegSetValueExA(key, "HostTraceType", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExA(key, "Text", 0, REG_SZ, reinterpret_cast<const BYTE*>("x\\y"), 3),
              ERROR_SUCCESS);
    // REG_DWORD must come with four bytes, so two are refused.
    EXPECT_EQ(RegSetValueExA(key, "Short", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 2),
              ERROR_INVALID_PARAMETER);
    RegCloseKey(key);
    // Parents exist; a sibling does not.
    EXPECT_TRUE(win32::registry::key_exists("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet"));
    EXPECT_FALSE(win32::registry::key_exists("HKEY_LOCAL_MACHINE\\SYSTEM\\Other"));
    EXPECT_FALSE(win32::registry::key_exists("NOROOT\\SYSTEM"));

    std::ifstream in(env.root() + "/registry.txt");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto hive = win32::registry::parse(text);
    // The file was last written by format, so parsing it and formatting it again must give the
    // same text byte for byte.
    EXPECT_EQ(win32::registry::format(hive), text);
    auto t = win32::registry::read_value("\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Services\\TalvoDAQ",
                                         "TEXT");
    ASSERT_TRUE(t);
    // Three bytes, x\y, were stored and four come back, because the text is held with a
    // terminating zero.
    EXPECT_EQ(std::string(t->data.begin(), t->data.end()), std::string("x\\y\0", 4));
    // The value is deleted through yet another root spelling and case, and later reads no longer
    // find it.
    EXPECT_TRUE(win32::registry::delete_value("HKLM\\SYSTEM\\CurrentControlSet\\Services\\TalvoDAQ", "text"));
    EXPECT_FALSE(win32::registry::read_value("HKLM\\SYSTEM\\CurrentControlSet\\Services\\TalvoDAQ", "Text"));
}

TEST(Registry, MalformedLinesAreSkippedNotFatal)
{
    struct Case
    {
        const char* text;
        int bad;
    } cases[] = {
        {"\"x\"=dword:1\n", 1},                         // value before any key
        {"[NOROOT\\x]\n\"a\"=dword:1\n", 2},            // unknown root, then an orphan value
        {"[HKLM\\x]\n\"a\"=dword:123456789\n", 1},      // nine digits
        {"[HKLM\\x]\n\"a\"=hex:1,22\n", 1},             // one-digit byte
        {"[HKLM\\x]\n\"a=dword:1\n", 1},                // unterminated name
        {"[HKLM\\x\n", 1},                              // unterminated key
        {"[HKLM\\x]\n@=hex(7):00,01\n\"b\"=hex:\n", 0}, // default value, other type, empty binary
    };
    for (auto& c : cases) {
        int bad = -1;
        // bad starts at -1, so a parse that never writes the count fails the check.
        win32::registry::parse(c.text, &bad);
        EXPECT_EQ(bad, c.bad) << c.text;
    }
}

} // namespace
