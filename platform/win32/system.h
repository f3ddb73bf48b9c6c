// Calls on the PC as a whole. On this platform they change nothing; each records its calls so
// that tests can see what the system asked for.
#pragma once

#include <cstdarg>
#include <vector>

#include "platform/win32/win32_types.h"

using EXECUTION_STATE = DWORD;
#define ES_SYSTEM_REQUIRED 0x00000001u
#define ES_DISPLAY_REQUIRED 0x00000002u
#define ES_CONTINUOUS 0x80000000u

EXECUTION_STATE SetThreadExecutionState(EXECUTION_STATE flags);

struct OSVERSIONINFOA
{
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    CHAR szCSDVersion[128];
};
static_assert(sizeof(OSVERSIONINFOA) == 148);
#define VER_PLATFORM_WIN32s 0u
#define VER_PLATFORM_WIN32_WINDOWS 1u
#define VER_PLATFORM_WIN32_NT 2u
// Reports the NT family (5.1, build 2600).
BOOL GetVersionExA(OSVERSIONINFOA* info);

using PHANDLER_ROUTINE = BOOL(WINAPI*)(DWORD control_type);
#define CTRL_C_EVENT 0u
#define CTRL_BREAK_EVENT 1u
#define CTRL_CLOSE_EVENT 2u
BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add);

HWND GetDesktopWindow();

// COM on a thread: counted per thread as the original does; nothing else happens here.
using HRESULT = LONG;
#define S_OK 0
#define S_FALSE 1
#define COINIT_MULTITHREADED 0x0u
#define COINIT_APARTMENTTHREADED 0x2u
HRESULT CoInitializeEx(LPVOID reserved, DWORD flags);
void CoUninitialize();

// As the original's: formats into at most 1024 characters (the zero included); no floating point.
int wsprintfA(LPSTR buffer, LPCSTR format, ...) __attribute__((format(printf, 2, 3)));
int wvsprintfA(LPSTR buffer, LPCSTR format, va_list args);

namespace win32::system {

struct ExecutionStateRecord
{
    std::vector<EXECUTION_STATE> calls;
    EXECUTION_STATE current = 0;
};
ExecutionStateRecord execution_state();

// The installed console handlers, newest first (the order the original calls them in).
std::vector<PHANDLER_ROUTINE> console_handlers();
// Calls the handlers newest first until one returns TRUE; answers whether one did.
bool raise_console_event(DWORD control_type);

// CoInitializeEx calls not yet matched by CoUninitialize on the calling thread.
int com_initialisations();

} // namespace win32::system
