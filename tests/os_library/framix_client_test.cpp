// A program with libqmbos.so and libframix.so: FRAMIX has no Win32 layer of its own, so its
// debug lines land in the process's one sink and the process has one clock. The libraries'
// symbol tables (read with binutils' nm) show where the platform's code is.
#include <cstdio>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/win32/debug_output.h"
#include "qmb/FRAMIX.h"

namespace {

TEST(OsLibraryFramix, FramixDebugLinesReachTheProcessSink)
{
    win32::debug_output::clear();
    FRAMIX_HANDLE context = FRAMIX_Open();
    ASSERT_NE(context, nullptr);
    ASSERT_NE(FRAMIX_Init(context, FRAMIX_CODEC_MPEG4, 176, 144), 0);
    const uint8_t not_a_start_code[] = {0x12, 0x34, 0x56, 0x78};
    int got_picture = 0;
    EXPECT_LT(FRAMIX_Decompress(context, &got_picture, not_a_start_code, sizeof not_a_start_code), 0);
    FRAMIX_Close(context);
    EXPECT_TRUE(win32::debug_output::contains("decompress buffer does not start with 0x000001!"));
}

// Names of symbols the library defines, demangled, one per line.
std::string defined_symbols(const char* library)
{
    const std::string command = std::string("nm -C --defined-only '") + library + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string text;
    char buffer[4096];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe.get()))
        text += buffer;
    return text;
}

// The clock, the debug sink, the handle table and the machine: defined in libqmbos.so only.
TEST(OsLibraryFramix, ThePlatformIsDefinedOnceInTheProcess)
{
    const char* platform_symbols[] = {" timeGetTime()", " OutputDebugStringA(", " CloseHandle(",
                                      " vboard::Machine::instance()", " pc::boot()"};
    struct Library
    {
        const char* path;
        bool defines_platform;
    };
    const Library libraries[] = {{QMB_LIBQMBOS, true}, {QMB_LIBFRAMIX, false}, {QMB_LIBQMBAPI, false}};
    for (const Library& library : libraries) {
        const std::string symbols = defined_symbols(library.path);
        ASSERT_FALSE(symbols.empty()) << library.path;
        for (const char* symbol : platform_symbols)
            EXPECT_EQ(symbols.find(symbol) != std::string::npos, library.defines_platform)
                << library.path << ":" << symbol;
    }
}

} // namespace
