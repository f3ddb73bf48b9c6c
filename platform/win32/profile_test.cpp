/*
 * Checks the profile functions against raw ini text in a scratch Windows directory. put writes a
 * file byte for byte, get reads one value of QMBAPI.ini through GetPrivateProfileStringA, and
 * read_back returns a file's bytes. Most tests are tables of cases, and each case rewrites the
 * file before its call, so no case depends on the one before.
 */
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/win32/ini_text.h"
#include "platform/win32/testing/scratch_environment.h"
#include "platform/win32/windows.h"

namespace {

class Profile : public ::testing::Test
{
protected:
    void put(const std::string& name, const std::string& text)
    {
        // Binary mode keeps the CR LF or lone LF of each case exactly as written.
        std::ofstream(env.windows() + "/" + name, std::ios::binary) << text;
    }
    std::string read_back(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string get(const char* section, const char* key, const char* def, DWORD size = 256)
    {
        // One spare byte past `size`, everything filled with '#'. The check that buffer[n] is zero
        // then proves the call itself placed a terminator right after the returned length.
        std::vector<char> buffer(size + 1, '#');
        DWORD n = GetPrivateProfileStringA(section, key, def, buffer.data(), size, "QMBAPI.ini");
        EXPECT_EQ(buffer[n], '\0');
        return std::string(buffer.data(), n);
    }
    // Supplies the private folders the tests use: bare file names resolve under env.windows(),
    // drive paths under env.root() + "/drives".
    win32::testing::ScratchEnvironment env;
};

TEST_F(Profile, LookupFollowsTheOriginalsRules)
{
    struct Case
    {
        const char* text;
        const char* section;
        const char* key;
        const char* def;
        const char* expected;
    } cases[] = {
        {"[config]\r\nODSflags=3\r\n", "config", "odsflags", "d", "3"},
        {"[Config]\nkey = spaced value  \n", "CONFIG", "KEY", "d", "spaced value"},
        {"  [ config ]  \r\n  key=v\r\n", "config", "key", "d", "v"},
        {"[DeviceNumbers]\nDEVICE001=SERNUM123\n", "DEVICENUMBERS", "device001", "", "SERNUM123"},
        {"[a]\nk=first\nK=second\n", "a", "k", "d", "first"},
        {"[a]\nk=1\n[A]\nk=2\nj=3\n", "a", "k", "d", "1"},
        {"[a]\nk=1\n[A]\nk=2\nj=3\n", "a", "j", "d", "d"},
        {"[a]\nk=\"quoted value \"\n", "a", "k", "d", "quoted value "},
        {"[a]\nk='x'\n", "a", "k", "d", "x"},
        {"[a]\nk=\"x\n", "a", "k", "d", "\"x"},
        {"[a]\nk=v=w\n", "a", "k", "d", "v=w"},
        {"[a]\nk=\n", "a", "k", "d", ""},
        {"[a]\r\nk=v\r", "a", "k", "d", "v"},
        {"[a]\n;k=comment\n", "a", "k", "d", "d"},
        {"[a]\nk\n", "a", "k", "d", "d"},
        {"k=outside\n[a]\n", "a", "k", "d", "d"},
        {"[a]\nk=v\n", "b", "k", "default  ", "default"},
        {"[a]\nk=v\n", "a", "missing", nullptr, ""},
        {"", "a", "k", "d", "d"},
    };
    // Rows of note: the later duplicate [A] is never searched, so its j is missing. An unmatched
    // quote is kept. A line without '=' or before any section is no key, and a final bare CR still
    // ends a line.
    for (auto& c : cases) {
        put("QMBAPI.ini", c.text);
        EXPECT_EQ(get(c.section, c.key, c.def), c.expected) << c.text << " [" << c.section << "] " << c.key;
    }
    std::filesystem::remove(env.windows() + "/QMBAPI.ini");
    // With no file at all the default is still returned, with its trailing blanks removed.
    EXPECT_EQ(get("config", "k", "missing file  "), "missing file");
}

TEST_F(Profile, IntegersParseAsTheOriginalDoes)
{
    struct Case
    {
        const char* value; // null: no such key
        UINT expected;
    } cases[] = {
        {"3", 3},
        {"-1", 0xFFFFFFFFu},
        {"0x0102", 0x102},
        {"0X1f", 31},
        {"007", 7},
        {"12abc", 12},
        {"abc", 0},
        {"", 77},
        {"  42  ", 42},
        {"+5", 5},
        {"-0x10", static_cast<UINT>(-16)},
        {"4294967297", 1},
        {"\"9\"", 9},
        {nullptr, 77},
    };
    // "-1" wraps to 0xFFFFFFFF and "4294967297" (2^32 + 1) to 1. A quoted "9" loses its quotes
    // before parsing, and an empty value gives the default 77 where "abc" gives 0.
    for (auto& c : cases) {
        put("QMBAPI.ini", c.value ? std::string("[config]\r\nkey=") + c.value + "\r\n" : "[config]\r\n");
        EXPECT_EQ(GetPrivateProfileIntA("Config", "KEY", 77, "QMBAPI.ini"), c.expected)
            << (c.value ? c.value : "(none)");
    }
    // A missing file returns the default cast to UINT, so -1 reads as 0xFFFFFFFF.
    EXPECT_EQ(GetPrivateProfileIntA("config", "key", -1, "NOFILE.ini"), 0xFFFFFFFFu);
}

TEST_F(Profile, WritesChangeOnlyTheirLine)
{
    struct Case
    {
        const char* before;
        const char* section;
        const char* key;   // null deletes the section
        const char* value; // null deletes the key
        const char* after;
    } cases[] = {
        {"", "config", "k", "v", "[config]\r\nk=v\r\n"},
        {"[a]\r\nx=1\r\n\r\n[b]\r\ny=2\r\n", "A", "z", "3", "[a]\r\nx=1\r\nz=3\r\n\r\n[b]\r\ny=2\r\n"},
        {"; top\n[A]\nK=old\nother line\n", "a", "k", "new", "; top\n[A]\nk=new\nother line\n"},
        {"[a]\nk=1\nk=2\n", "a", "k", "3", "[a]\nk=3\nk=2\n"},
        {"[a]\nk=1\nj=2\n", "a", "K", nullptr, "[a]\nj=2\n"},
        {"[a]\nk=1\n[b]\nj=2\n", "A", nullptr, nullptr, "[b]\nj=2\n"},
        {"[a]\nk=1", "b", "j", "2", "[a]\nk=1\r\n[b]\r\nj=2\r\n"},
        {"[a]\nk=1", "a", "j", "2", "[a]\nk=1\r\nj=2\r\n"},
        {"[a]\nk=1\n", "a", "missing", nullptr, "[a]\nk=1\n"},
        {"[a]\nk=1\n", "b", nullptr, nullptr, "[a]\nk=1\n"},
        {"[a]\nk=1\n", "a", "k", "", "[a]\nk=\n"},
    };
    // Rows of note: a new key goes after the section's last key, before the blank line. Only the
    // first duplicate k is replaced, and the line takes the written key's spelling. A file without
    // a final line end gets CR LF before the new text. Deleting a missing key or section leaves
    // the bytes unchanged.
    for (auto& c : cases) {
        put("QMBAPI.ini", c.before);
        EXPECT_TRUE(WritePrivateProfileStringA(c.section, c.key, c.value, "QMBAPI.ini"));
        EXPECT_EQ(read_back(env.windows() + "/QMBAPI.ini"), c.after) << c.before;
    }
}

TEST_F(Profile, WriteCreatesTheFileAndReadsItBackWhateverTheCaseOfItsName)
{
    // The write must create the Windows directory itself, parents included, before it can create
    // the file.
    std::filesystem::remove_all(env.windows()); // not even the folder exists yet
    EXPECT_TRUE(WritePrivateProfileStringA("config", "DefaultVideoStandard", "1", "QMBAPI.ini"));
    EXPECT_EQ(read_back(env.windows() + "/QMBAPI.ini"), "[config]\r\nDefaultVideoStandard=1\r\n");
    EXPECT_EQ(GetPrivateProfileIntA("CONFIG", "defaultvideostandard", 0, "qmbapi.INI"), 1u);
    // A differently cased name finds the existing file through the case-insensitive lookup, so no
    // second file appears; the check two lines on confirms it.
    EXPECT_TRUE(WritePrivateProfileStringA("config", "DefaultVideoStandard", "0", "qmbapi.INI"));
    EXPECT_EQ(GetPrivateProfileIntA("config", "DefaultVideoStandard", 5, "QMBAPI.ini"), 0u);
    EXPECT_FALSE(std::filesystem::exists(env.windows() + "/qmbapi.INI"));
    // Deleting from a file that does not exist creates nothing.
    EXPECT_TRUE(WritePrivateProfileStringA("config", "k", nullptr, "OTHER.ini"));
    EXPECT_FALSE(std::filesystem::exists(env.windows() + "/OTHER.ini"));
}

TEST_F(Profile, WritesThatWouldBreakTheLinesAreRefused)
{
    const char* original = "[DeviceNumbers]\r\nDEVICE001=SERNUM1\r\n";
    struct Case
    {
        const char* section;
        const char* key;
        const char* value;
    } cases[] = {
        {"SERNUM1\r\n[DeviceNumbers", "BUS", "001"},
        {"SERNUM]x", "BUS", "001"},
        {"DeviceNumbers", "DEVICE002\nDEVICE001", "x"},
        {"DeviceNumbers", "DEVICE001=y", "x"},
        {"DeviceNumbers", "DEVICE002", "SERNUM2\r\nDEVICE001=SERNUM2"},
    };
    for (auto& c : cases) {
        put("QMBAPI.ini", original);
        // Every row would inject a line end, put ']' in a section name or put '=' in a key. The
        // file must stay byte-identical, so the refusal comes before any read-modify-write.
        EXPECT_FALSE(WritePrivateProfileStringA(c.section, c.key, c.value, "QMBAPI.ini"))
            << c.section << c.key;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
        EXPECT_EQ(read_back(env.windows() + "/QMBAPI.ini"), original);
    }
}

TEST_F(Profile, DrivePathsLandUnderTheDriveRoot)
{
    EXPECT_TRUE(WritePrivateProfileStringA("s", "k", "v", "C:\\Program Files\\x.ini"));
    // The drive letter becomes a lower-case folder under the drive root, and backslashes become
    // slashes.
    EXPECT_TRUE(std::filesystem::exists(env.root() + "/drives/c/Program Files/x.ini"));
    char buffer[16];
    // Reading with forward slashes and a lower-case drive letter reaches the same file; the value
    // "v" is one character.
    EXPECT_EQ(GetPrivateProfileStringA("s", "k", "", buffer, sizeof buffer, "c:/Program Files/x.ini"), 1u);
    EXPECT_STREQ(buffer, "v");
}

TEST_F(Profile, ListsEndInTwoZerosAndAreCutAsTheOriginalCutsThem)
{
    // The text holds a duplicate key K in [a] and a later duplicate section [A] with key z.
    put("QMBAPI.ini", "[a]\nk=1\nj=2\nK=3\n[b]\n[A]\nz=1\n");
    // n + 1 bytes include the list's final zero.
    auto list = [](const char* buffer, DWORD n) { return std::string(buffer, n + 1); };
    char buffer[64];
    DWORD n = GetPrivateProfileSectionNamesA(buffer, sizeof buffer, "QMBAPI.ini");
    // [A] repeats [a], so it is listed only once.
    EXPECT_EQ(list(buffer, n), std::string("a\0b\0\0", 5));
    n = GetPrivateProfileStringA("A", nullptr, "ignored", buffer, sizeof buffer, "QMBAPI.ini");
    // Only the first [a] is searched, and K repeats k, so it is left out; z from [A] is absent and
    // the default is ignored.
    EXPECT_EQ(list(buffer, n), std::string("k\0j\0\0", 5));
    n = GetPrivateProfileSectionA("a", buffer, sizeof buffer, "QMBAPI.ini");
    // Section lines keep the duplicate K=3, unlike the key list.
    EXPECT_EQ(list(buffer, n), std::string("k=1\0j=2\0K=3\0\0", 13));
    // Cut to fit: size 4 holds "a", its zero, and the closing zeros.
    n = GetPrivateProfileSectionNamesA(buffer, 4, "QMBAPI.ini");
    // The full list "a\0b\0" needs 5 bytes with its closing zero. Size 4 does not fit, so size - 2
    // = 2 bytes ("a\0") are copied, two zeros follow, and 2 is returned.
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(std::string(buffer, 4), std::string("a\0\0\0", 4));
    // A missing section gives an empty list: two zeros and a count of 0, never the default "x".
    n = GetPrivateProfileStringA("missing", nullptr, "x", buffer, sizeof buffer, "QMBAPI.ini");
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(std::string(buffer, 2), std::string("\0\0", 2));
}

TEST_F(Profile, ValueCutToTheBuffer)
{
    put("QMBAPI.ini", "[a]\nk=abcdef\n");
    // Size 4 leaves room for 3 characters and the zero; size 1 holds only the zero.
    EXPECT_EQ(get("a", "k", "", 4), "abc");
    EXPECT_EQ(get("a", "k", "", 1), "");
}

} // namespace
