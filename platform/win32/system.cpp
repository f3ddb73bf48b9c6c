// Calls on the PC as a whole, recorded.
#include <cstdio>
#include <mutex>

#include "platform/win32/errors.h"
#include "platform/win32/system.h"

namespace win32::system {
namespace {

// Every recorded call lives behind one mutex, and the handlers are stored oldest first.
struct Record
{
    std::mutex lock;
    ExecutionStateRecord execution;
    std::vector<PHANDLER_ROUTINE> handlers; // oldest first
};

Record& record()
{
    // The record is never destroyed, so calls made while other statics are torn down at exit still
    // find a live record.
    static auto* r = new Record;
    return *r;
}

} // namespace

ExecutionStateRecord execution_state()
{
    auto& r = record();
    std::lock_guard lock(r.lock);
    return r.execution;
}

std::vector<PHANDLER_ROUTINE> console_handlers()
{
    auto& r = record();
    std::lock_guard lock(r.lock);
    // Reversing the copy gives newest first. The lock is released on return, so
    // raise_console_event runs the handlers unlocked and a handler may call SetConsoleCtrlHandler
    // without deadlocking.
    return {r.handlers.rbegin(), r.handlers.rend()};
}

bool raise_console_event(DWORD control_type)
{
    for (auto handler : console_handlers())
        if (handler(control_type))
            return true;
    return false;
}

thread_local int com_count = 0;

int com_initialisations()
{
    return com_count;
}

} // namespace win32::system

// S_OK for the first initialisation of a thread, S_FALSE for the ones after, as the original.
HRESULT CoInitializeEx(LPVOID, DWORD)
{
    // The comparison uses the old count. On a fresh thread, 0 gives S_OK and leaves 1; the next
    // call sees 1 and gives S_FALSE.
    return win32::system::com_count++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize()
{
    if (win32::system::com_count > 0)
        --win32::system::com_count;
}

EXECUTION_STATE SetThreadExecutionState(EXECUTION_STATE flags)
{
    auto& r = win32::system::record();
    std::lock_guard lock(r.lock);
    EXECUTION_STATE previous = r.execution.current;
    r.execution.calls.push_back(flags);
    // Without ES_CONTINUOUS the request is one-off and the continuous state stays.
    if (flags & ES_CONTINUOUS)
        r.execution.current = flags;
    // With nothing continuous stored yet, it reports ES_CONTINUOUS. For example, a first call with
    // ES_CONTINUOUS | ES_SYSTEM_REQUIRED returns 0x80000000 and stores 0x80000001, which the next
    // call then returns.
    return previous == 0 ? ES_CONTINUOUS : previous;
}

BOOL GetVersionExA(OSVERSIONINFOA* info)
{
    // A size below 148 bytes fails before anything is written.
    if (!info || info->dwOSVersionInfoSize < sizeof(OSVERSIONINFOA)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    info->dwMajorVersion = 5;
    info->dwMinorVersion = 1;
    info->dwBuildNumber = 2600;
    info->dwPlatformId = VER_PLATFORM_WIN32_NT;
    info->szCSDVersion[0] = '\0';
    return TRUE;
}

BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add)
{
    auto& r = win32::system::record();
    std::lock_guard lock(r.lock);
    if (!handler) // a null handler toggles ignoring ^C on the original; nothing to do here
        return TRUE;
    if (add) {
        r.handlers.push_back(handler);
        return TRUE;
    }
    // Searching from the newest end removes only the latest copy of a handler that was added
    // twice. std::next(it).base() is the forward iterator at that same element.
    for (auto it = r.handlers.rbegin(); it != r.handlers.rend(); ++it) {
        if (*it == handler) {
            r.handlers.erase(std::next(it).base());
            return TRUE;
        }
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

HWND GetDesktopWindow()
{
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(0x10010));
}

int wvsprintfA(LPSTR buffer, LPCSTR format, va_list args)
{
    if (!buffer || !format)
        return 0;
    int n = std::vsnprintf(buffer, 1024, format, args);
    if (n < 0) {
        buffer[0] = '\0';
        return 0;
    }
    // vsnprintf stores at most 1023 characters but returns the full length it wanted, so a
    // 2000-character result is clamped to 1023.
    return n > 1023 ? 1023 : n;
}

int wsprintfA(LPSTR buffer, LPCSTR format, ...)
{
    va_list args;
    va_start(args, format);
    int n = wvsprintfA(buffer, format, args);
    va_end(args);
    return n;
}
