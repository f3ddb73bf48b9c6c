// The library's load hook. On Linux a shared library has no entry point that the loader calls
// with reasons, so the constructor below stands for the process attach and an atexit() handler
// for the process detach.
//
// The detach is registered from the constructor, after the virtual PC has booted: atexit()
// handlers and static destructors run in reverse order of registration, so the devices are
// cleaned up and the driver handle is closed while the machine, the firmware threads and the
// driver are all still there. A static destructor of this library would instead run at a point
// where firmware threads are still running against objects being destroyed.
#define QMBAPI_BUILD
#include "sdk/QMBAPI.h"

#include <dlfcn.h>

#include <cstdlib>

#include "platform/pc/pc.h"
#include "platform/win32/debug_output.h"
#include "sdk/firmware_resources.h"
#include "sdk/library.h"

extern "C" BOOL QMBAPI_DllMain(HMODULE module, DWORD reason, LPVOID reserved)
{
    return qmb::sdk::library().entry.dll_main(module, reason, reserved);
}

namespace {

HMODULE this_module()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&QMBAPI_DllMain), &info) == 0)
        return nullptr;
    return info.dli_fbase;
}

void process_detach()
{
    QMBAPI_DllMain(this_module(), DLL_PROCESS_DETACH, nullptr);
}

__attribute__((constructor)) void process_attach()
{
    // The PC has started with its drivers before any application loads the library.
    pc::boot();
    // The board firmware travels inside the library, as resources of its module.
    qmb::sdk::register_firmware_resources();
    if (!QMBAPI_DllMain(this_module(), DLL_PROCESS_ATTACH, nullptr)) {
        // The load cannot be refused here: the library stays loaded and refuses its work. The
        // host library has shown why in its message box.
        OutputDebugStringA("QMBAPI: the DSP manager did not attach; every board function answers -9005\n");
        MessageBoxA(nullptr, "QMBAPI is not usable: every board function answers -9005 (QMB_ERR_INIT)",
                    "ERROR", MB_ICONERROR);
    }
    std::atexit(process_detach);
}

} // namespace
