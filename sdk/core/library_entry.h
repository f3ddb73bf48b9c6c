// The board SDK library's entry: what happens when a process loads and unloads the library.
// Attach reads the `config` keys, keeps the PC and its display awake while the library is
// loaded, and attaches the DSP manager host library; detach cleans up every device that is still
// up, then detaches the host library, which closes the driver. The host library's entry and the
// device cleanup are handed in, so the order is tested without a driver or a board.
#pragma once

#include <functional>

#include "platform/win32/win32_types.h"
#include "sdk/core/config.h"
#include "sdk/core/device_table.h"
#include "sdk/core/log.h"

#ifndef DLL_PROCESS_ATTACH
#define DLL_PROCESS_DETACH 0u
#define DLL_PROCESS_ATTACH 1u
#define DLL_THREAD_ATTACH 2u
#define DLL_THREAD_DETACH 3u
#endif

namespace qmb::core {

using DllInitializeFunction = BOOL (*)(HMODULE module, DWORD reason, LPVOID reserved);
// QMB_Board_Cleanup(device, flag) as the library runs it.
using CleanupFunction = std::function<int(int device, int flag)>;

class LibraryEntry
{
public:
    LibraryEntry(DeviceTable& table, DebugLog& log, DllInitializeFunction dll_initialize)
        : table_(table), log_(log), dll_initialize_(dll_initialize)
    {
    }
    LibraryEntry(const LibraryEntry&) = delete;
    LibraryEntry& operator=(const LibraryEntry&) = delete;

    // The cleanup the detach runs for a device that is up. Until one is set, a device that is
    // up is only cleared.
    void set_cleanup(CleanupFunction cleanup) { cleanup_ = std::move(cleanup); }

    // The DLL entry point: returns what the host library's entry returns, for every reason.
    BOOL dll_main(HMODULE module, DWORD reason, LPVOID reserved);

    // The keys read at attach (defaults before it).
    const LoadConfig& config() const { return config_; }
    // Attach ran and the host library accepted it; every board export depends on it.
    bool attached() const { return attached_; }
    // What a board export answers before its own work: 0, or QMB_ERR_INIT when the library's
    // attach failed (a shared library cannot refuse its load here, so it refuses its work).
    int board_export_gate() const { return attached_ ? 0 : QMB_ERR_INIT; }

private:
    BOOL attach(HMODULE module, LPVOID reserved);
    BOOL detach(HMODULE module, LPVOID reserved);

    DeviceTable& table_;
    DebugLog& log_;
    DllInitializeFunction dll_initialize_;
    CleanupFunction cleanup_;
    LoadConfig config_;
    bool attached_ = false;
};

} // namespace qmb::core
