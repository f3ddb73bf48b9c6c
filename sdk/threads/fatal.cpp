/*
 * Shows a fatal failure in a message box and then ends the process through a replaceable function
 * held in an atomic pointer; the default ending flushes the C streams and exits at once with the
 * code.
 */
#include "sdk/threads/fatal.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "platform/win32/windows.h"

namespace qmb::threads {
namespace {

void default_ending(uint32_t code)
{
    std::fflush(nullptr);
    ::_exit(static_cast<int>(code));
}

void show_fatal(uint32_t code, const char* text)
{
    char line[2048];
    // %05x prints lower-case hex padded to five digits, so 0xC002F appears as "c002f".
    std::snprintf(line, sizeof line, "Fatal [%05x]: %s", code, text ? text : "");
    MessageBoxA(nullptr, line, "Internal error", MB_ICONERROR);
}

std::atomic<FatalEnding> ending{nullptr};

} // namespace

FatalEnding set_fatal_ending(FatalEnding e)
{
    return ending.exchange(e);
}

void fatal(uint32_t code, const char* text)
{
    show_fatal(code, text);
    FatalEnding e = ending.load();
    (e ? e : default_ending)(code);
}

} // namespace qmb::threads
