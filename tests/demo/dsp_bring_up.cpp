/*
 * Brings up DSP 0 through the DSP manager and checks that the simulated firmware answers.
 * bring_up_first_dsp takes each step in order (driver, attach, open, stop, shared memory, event,
 * clock, load, start, boot wait, signal) and returns at the first failure with its message in
 * error. On every return the Session releases whatever those steps created. Fields filled before a
 * failure, such as dsp_count, keep their values.
 */
#include "tests/demo/dsp_bring_up.h"

#include <chrono>

#include "driver/host/driver_host.h"
#include "platform/win32/windows.h"
#include "sdk/dspman/dspman.h"
#include "vboard/firmware/dsp_firmware.h"
#include "vboard/machine.h"

namespace demo {
namespace {

constexpr uint32_t kClock = 143000000;

std::string status_text(const char* step, uint32_t status)
{
    return std::string(step) + " answered " + std::to_string(status) + " (" + dspmanStatusText(status) + ")";
}

// Releases whatever was created, in the reverse order, on every path.
struct Session
{
    uint32_t dsp = 0, memory = 0, event_handle = 0;
    HANDLE event = nullptr;
    bool attached = false;
    // Stops the DSP before its event and shared memory are destroyed and closes it only after
    // them; the OS event is closed next, and the detach comes last, once no DSP handle remains.
    ~Session()
    {
        if (dsp)
            dspmanDSPStop(dsp);
        if (event_handle)
            dspmanEventDestroy(event_handle);
        if (memory)
            dspmanSharedMemoryDestroy(memory);
        if (dsp)
            dspmanDSPClose(dsp);
        if (event)
            CloseHandle(event);
        if (attached)
            dspmanDetach();
    }
};

} // namespace

DspBringUpResult bring_up_first_dsp(const char* image_path)
{
    DspBringUpResult r;
    if (!daq::system_driver()) {
        r.error = "the driver did not start";
        return r;
    }
    Session s;
    s.attached = dspmanAttach() == TRUE;
    if (!s.attached) {
        r.error = "the host library could not attach to \\\\.\\TalvoDAQ";
        return r;
    }
    r.dsp_count = dspmanDSPCount();
    if (uint32_t st = dspmanDSPOpen(0, &s.dsp); st != 0) {
        // Cleared so the destructor does not stop or close a handle the open did not give.
        s.dsp = 0;
        r.error = status_text("dspmanDSPOpen", st);
        return r;
    }
    if (uint32_t st = dspmanDSPStop(s.dsp); st != 0) {
        r.error = status_text("dspmanDSPStop", st);
        return r;
    }
    void* shared = nullptr;
    if (uint32_t st = dspmanSharedMemoryCreate(s.dsp, "SharedMem", 4096, &shared, &s.memory); st != 0) {
        r.error = status_text("dspmanSharedMemoryCreate", st);
        return r;
    }
    // Auto-reset and initially unset, so the later wait succeeds only if the firmware signals it.
    s.event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (uint32_t st = dspmanEventCreate(s.dsp, "D0E0", s.event, 2, &s.event_handle); st != 0) {
        r.error = status_text("dspmanEventCreate", st);
        return r;
    }
    // Set before the load, so the boot parameters the firmware reads carry it and clock_freq can
    // show whether it got through.
    DSPSetClockFreq(kClock);
    if (uint32_t st = DSPLoadFile(s.dsp, 0xFFFFFFFF, image_path); st != 0) {
        r.error = status_text("DSPLoadFile", st);
        return r;
    }
    if (uint32_t st = dspmanDSPStart(s.dsp); st != 0) {
        r.error = status_text("dspmanDSPStart", st);
        return r;
    }
    auto firmware = vboard::firmware::firmware_of(vboard::Machine::instance(), 0);
    if (!firmware || !firmware->wait_booted(std::chrono::seconds(10))) {
        r.error = "the firmware did not boot: " + (firmware ? firmware->boot_error() : std::string("none"));
        return r;
    }
    const vboard::firmware::BootParameters p = firmware->parameters();
    r.clock_freq = p.clock_freq;
    r.number_of_nodes = p.number_of_nodes;
    // The board firmware's own events come later; the DSP side signals the event by name here.
    if (firmware->signal_host_event("D0E0", 1) != vboard::firmware::SignalResult::ok) {
        r.error = "the firmware found no event D0E0";
        return r;
    }
    // Waits at most 10 seconds; a timeout leaves event_seen false and sets error.
    r.event_seen = WaitForSingleObject(s.event, 10000) == WAIT_OBJECT_0;
    if (!r.event_seen)
        r.error = "the host's event was not set";
    return r;
}

} // namespace demo
