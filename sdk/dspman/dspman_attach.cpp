// Attach and detach: the driver connection, its version check and the DSPMappingTable of the DSPs'
// address windows.
#include <cstdio>

#include "sdk/dspman/dspman.h"
#include "sdk/dspman/dspman_library.h"

namespace dspman {
namespace {

// Both names appear only in the message-box texts; 1.0 is the interface version attach sends and
// must get back unchanged.
constexpr const char* kDriverName = "HLKDAQ";
constexpr const char* kLibraryName = "QMBAPI";
constexpr uint32_t kInterfaceMajor = 1;
constexpr uint32_t kInterfaceMinor = 0;

void error_box(const char* text)
{
    MessageBoxA(nullptr, text, "ERROR", MB_ICONERROR);
}

template <class... Args> void debug_line(const char* format, Args... args)
{
    char text[1024];
    wsprintfA(text, format, args...);
    OutputDebugStringA(text);
}

// Reads one DSP's windows into its row. A DSP that cannot be opened, or whose information the
// driver refuses, leaves its row zero: its handle and words mean nothing. False only when a
// device call itself fails.
bool read_row(uint32_t index, MappingRow& row)
{
    ioctl::DSPOpenRecord open{};
    open.Index = index;
    if (!device_call(ioctl::constIOCTLdspmanDSPOpen, open))
        return false;
    if (open.Status != 0)
        return true; // no DSP at this number (or it is stopped); numbers need not be dense
    const uint32_t dsp = open.Handle;

    ioctl::InfoRecord info{};
    info.Handle = dsp;
    ioctl::InternalInfoRecord internal{};
    internal.Handle = dsp;
    // The internal request is sent only if the information request went through; either refusal
    // leaves the row zero yet still closes the DSP.
    const bool called = device_call(ioctl::constIOCTLdspmanDSPInfo, info) &&
                        device_call(ioctl::constIOCTLdspmanDSPInternalInfo, internal);
    if (called && info.Status == 0 && internal.Status == 0) {
        // Each window holds the user address, the DSP-side or physical address, and the length.
        // The row is written only when both statuses are 0, so it is never half-filled.
        row.mmio = {info.Info.MMIOUser, info.Info.MMIOPhysical, info.Info.MMIOLength};
        row.sdram = {info.Info.SDRAMUser, info.Info.SDRAMPhysical, info.Info.SDRAMLength};
        row.memory_block = {internal.Info.MemoryBlockUser, internal.Info.MemoryBlockAddress,
                            internal.Info.MemoryBlockSize};
    }
    // Closed on every path after a successful open, so the table loop holds no DSP afterwards; the
    // close's own status is ignored.
    dspmanDSPClose(dsp);
    return called;
}

} // namespace

Library& library()
{
    // One object per process, built on first use; attach, detach, DSPSetClockFreq and the table
    // accessor all use it.
    static Library state;
    return state;
}

uint32_t platform_code(const OSVERSIONINFOA& version)
{
    // Windows-family minor 0 (Windows 95) and any other platform id fall through to unsupported;
    // for example, Windows-family minor 10 gives kPlatformWindows9x.
    if (version.dwPlatformId == VER_PLATFORM_WIN32_NT)
        return kPlatformNT;
    if (version.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS && version.dwMinorVersion > 0)
        return kPlatformWindows9x;
    return kPlatformUnsupported;
}

BOOL WINAPI ControlHandler(DWORD control_type)
{
    // Returning FALSE passes the event on to the next handler in the chain; this one only logs the
    // control type in hex.
    debug_line("\nControlHandler [%x]\n", control_type);
    return FALSE;
}

BOOL attach(uint32_t platform)
{
    Library& lib = library();
    // A second attach without a detach starts from nothing rather than leaking the first.
    if (lib.driver != INVALID_HANDLE_VALUE || lib.handler_installed)
        detach();
    // detach deletes the lock and clears the flag, so each attach after a detach initializes it
    // again.
    if (!lib.message_lock_created) {
        InitializeCriticalSection(&lib.message_lock);
        lib.message_lock_created = true;
    }
    // Reset before the first check that can fail, so each attach starts from the default clock
    // frequency and an all-zero table.
    lib.driver = INVALID_HANDLE_VALUE;
    lib.platform = platform;
    lib.clock_frequency = kDefaultClockFrequency;
    for (MappingRow& row : lib.DSPMappingTable)
        row = {};

    // Checked before CreateFile, so an unsupported platform sends no request.
    if (platform == kPlatformUnsupported) {
        error_box("Windows 95 is not currently supported.\n");
        return FALSE;
    }

    lib.driver = CreateFileA("\\\\.\\TalvoDAQ", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (lib.driver == INVALID_HANDLE_VALUE) {
        debug_line("DLLInitialize:CreateFile:FAIL[%x]\n", GetLastError());
        char text[1024];
        wsprintfA(
            text,
            "Device Driver (%s.sys) not INSTALLED\nRefer to Troubleshooting Guide to install Device Driver.",
            kDriverName);
        error_box(text);
        return FALSE;
    }

    // The version words alone decide; the reply's status only repeats what they say.
    ioctl::NegotiateVersionRecord version{};
    version.Major = kInterfaceMajor;
    version.Minor = kInterfaceMinor;
    // A failed device call gets its own box, without driver version numbers, since no reply came
    // back.
    if (!device_call(ioctl::constIOCTLdspmanNegotiateVersion, version)) {
        debug_line("DLLInitialize:DeviceIoControl:NEGOTIATEVERSION:FAIL[%x]\n", GetLastError());
        char text[1024];
        wsprintfA(
            text,
            "Device Driver (%s.sys) is INCOMPATIBLE with %s.dll Version[%d.%d]\nRefer to Troubleshooting "
            "Guide to fix this problem",
            kDriverName, kLibraryName, int(kInterfaceMajor), int(kInterfaceMinor));
        error_box(text);
        return FALSE;
    }
    // Major and minor must both come back as sent; Build is not compared. Example: a reply of 1.1
    // shows Version[1.1] in the box.
    if (version.Major != kInterfaceMajor || version.Minor != kInterfaceMinor) {
        debug_line("DLLInitialize:VersionCheck:FAIL\n");
        char text[1024];
        wsprintfA(
            text,
            "Device Driver (%s.sys) Version[%d.%d] is INCOMPATIBLE with %s.dll Version[%d.%d]\nRefer to "
            "Troubleshooting Guide to fix this problem",
            kDriverName, int(version.Major), int(version.Minor), kLibraryName, int(kInterfaceMajor),
            int(kInterfaceMinor));
        error_box(text);
        return FALSE;
    }

    // Every DSP number is asked: a board that is missing (or stopped) leaves a gap, not the end.
    for (uint32_t index = 0; index < kDSPMappingRows; ++index) {
        MappingRow row{};
        // A row reaches the table only after its read returns true; a device failure ends attach
        // with the driver open and the earlier rows kept until detach.
        if (!read_row(index, row))
            return FALSE;
        lib.DSPMappingTable[index] = row;
    }

    // Installed last, so handler_installed is true only after a complete attach.
    if (!SetConsoleCtrlHandler(ControlHandler, TRUE)) {
        debug_line("DLLInitialize:SetConsoleCtrlHandler:FAIL[%x]\n", GetLastError());
        error_box("Cannot Install Console ^C Handler");
        return FALSE;
    }
    lib.handler_installed = true;
    return TRUE;
}

// Each step acts only when its flag or handle shows the resource exists, so detach after a failed
// attach, or a second detach, still returns TRUE.
BOOL detach()
{
    Library& lib = library();
    if (lib.message_lock_created) {
        DeleteCriticalSection(&lib.message_lock);
        lib.message_lock = {};
        lib.message_lock_created = false;
    }
    if (lib.handler_installed) {
        SetConsoleCtrlHandler(ControlHandler, FALSE);
        lib.handler_installed = false;
    }
    if (lib.driver != INVALID_HANDLE_VALUE) {
        CloseHandle(lib.driver);
        lib.driver = INVALID_HANDLE_VALUE;
    }
    for (MappingRow& row : lib.DSPMappingTable)
        row = {};
    return TRUE;
}

} // namespace dspman

extern "C" {

// Only reasons 0 and 1 act; any other returns TRUE with no request, and an exception becomes FALSE
// instead of leaving the C entry.
BOOL DLLInitialize(HMODULE, DWORD reason, LPVOID)
{
    try {
        if (reason == DSPMAN_PROCESS_ATTACH)
            return dspmanAttach();
        if (reason == DSPMAN_PROCESS_DETACH)
            return dspmanDetach();
        return TRUE;
    } catch (...) {
        return FALSE;
    }
}

BOOL dspmanAttach(void)
{
    try {
        OSVERSIONINFOA version{};
        version.dwOSVersionInfoSize = sizeof version;
        // If GetVersionExA fails the platform stays unsupported and attach shows the Windows 95
        // box.
        uint32_t platform = dspman::kPlatformUnsupported;
        if (GetVersionExA(&version))
            platform = dspman::platform_code(version);
        return dspman::attach(platform);
    } catch (...) {
        return FALSE;
    }
}

BOOL dspmanDetach(void)
{
    try {
        return dspman::detach();
    } catch (...) {
        return FALSE;
    }
}

const DSPMappingRow* dspmanDSPMappingTable(void)
{
    return dspman::library().DSPMappingTable;
}

} // extern "C"
