// The library's load hook. On Linux a shared library has no entry point that the loader calls
// with reasons, so the constructor below stands for the process attach and the destructor of an
// object it makes last for the process detach.
//
// That object is made after the virtual PC has booted and the attach has run: exit handlers and
// static destructors run in reverse order of registration, so the devices are cleaned up and the
// driver handle is closed while the machine, the firmware threads and the driver are all still
// there. A static object of this library made at load would instead be destroyed after them,
// while firmware threads still run against objects being destroyed.
#define QMBAPI_BUILD
#include "qmb/QMBAPI.h"

#include <dlfcn.h>

#include "pc/pc.h"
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

// The detach as the destructor of an object made after the boot and the attach: it goes into the
// same list as the destructors of the platform's statics (made before it), so it runs first. A
// handler given to atexit() is ordered the same way by the C library, but not by every runtime
// that intercepts atexit (the thread sanitizer runs its own list after those destructors).
struct Detach
{
    ~Detach() { process_detach(); }
};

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
    static Detach detach;
}

} // namespace
