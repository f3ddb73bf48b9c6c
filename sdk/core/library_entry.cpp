/*
 * Dispatches the DLL entry reasons. Attach reads the load keys first, keeps the PC awake, then
 * hands over to the host library's entry. Detach cleans up every slot still up, then lets the host
 * library detach. The host entry's result is returned for each reason.
 */
#include "sdk/core/library_entry.h"

#include "platform/win32/system.h"

namespace qmb::core {

BOOL LibraryEntry::dll_main(HMODULE module, DWORD reason, LPVOID reserved)
{
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        return attach(module, reserved);
    case DLL_PROCESS_DETACH:
        return detach(module, reserved);
    default:
        // Thread attach and detach go to the host library unchanged.
        return dll_initialize_(module, reason, reserved);
    }
}

BOOL LibraryEntry::attach(HMODULE module, LPVOID reserved)
{
    // Reads the keys before the host library attaches, so ODSflags already governs the log for its
    // lines.
    config_ = read_load_config(log_);
    // The PC and its display stay awake while the library is loaded.
    SetThreadExecutionState(ES_CONTINUOUS | ES_DISPLAY_REQUIRED | ES_SYSTEM_REQUIRED);
    const BOOL result = dll_initialize_(module, DLL_PROCESS_ATTACH, reserved);
    // The board exports are gated on the host library's answer, not on the keys.
    attached_ = result != 0;
    return result;
}

BOOL LibraryEntry::detach(HMODULE module, LPVOID reserved)
{
    log_.verbose("DllMain:DLL_PROCESS_DETACH\n");
    for (int device = 0; device < kSlotCount; ++device) {
        const int inited = table_.slot(device).inited;
        if (inited == 0)
            continue;
        log_.verbose("DllMain:DLL_PROCESS_DETACH calling QMB_Board_Cleanup(dev=%d)", device);
        // A slot whose inited holds any nonzero value is still cleaned up; a value other than 1
        // also gets a diagnostic line.
        if (inited != 1)
            log_.verbose("device = %d, BD.inited = %d\n", device, inited);
        if (cleanup_)
            cleanup_(device, 0);
        else
            table_.clear(device);
    }
    attached_ = false;
    // The host library detaches even after a failed attach, so it can close what it opened.
    return dll_initialize_(module, DLL_PROCESS_DETACH, reserved);
}

} // namespace qmb::core
