// The fatal handler of the thread and semaphore classes: a failure they cannot recover from (no
// thread or semaphore can be made, a thread is waited for wrongly) shows a box and ends the
// process with the failure's code.
#pragma once

#include <cstdint>

namespace qmb::threads {

enum FatalCode : uint32_t
{
    kFatalCreateThread = 0xC0028,   // "CreateThread() failed"
    kFatalSemaphore = 0xC0029,      // "Timed semaphore failed"
    kFatalWaitForSelf = 0xC002F,    // "Can not waitfor() on myself"
    kFatalWaitForAutofree = 0xC0030 // "Can not waitfor() on an autofree thread"
};

// Ends the process after the box; the default flushes the C streams and ends the process at
// once with the code (its low eight bits are what a Linux parent sees), without running static
// destructors under threads that still run.
using FatalEnding = void (*)(uint32_t code);

// Installs an ending; null restores the default. Returns the previous one.
FatalEnding set_fatal_ending(FatalEnding ending);

// Shows "Fatal [%05x]: %s" in a box captioned "Internal error", then runs the ending. Returns only
// when a test has installed an ending that returns.
void fatal(uint32_t code, const char* text);

} // namespace qmb::threads
