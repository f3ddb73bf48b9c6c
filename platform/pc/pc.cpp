#include "platform/pc/pc.h"

#include <exception>
#include <mutex>

#include "driver/host/driver_host.h"
#include "platform/win32/debug_output.h"
#include "vboard/boardfw/board_firmware.h"
#include "vboard/boardfw/encoder_engine.h"
#include "vboard/machine.h"

namespace pc {

namespace {

struct Boot
{
    std::mutex mutex;
    bool done = false;
    BootState state;
};

// Never destroyed: clients may still call in while static objects of other libraries go away.
Boot& the_boot()
{
    static Boot& boot = *new Boot;
    return boot;
}

void run(BootState& state)
{
    vboard::Machine* machine = nullptr;
    try {
        machine = &vboard::Machine::instance();
    } catch (const std::exception& e) {
        state.error = std::string("the machine description cannot be read: ") + e.what();
        return;
    }
    state.machine = true;
    // Behaviour before the driver: the driver starts every board as it is added, and a started
    // board's DSP must already answer in its register window.
    state.boards = vboard::boardfw::install(*machine).size();
    vboard::boardfw::install_encoder_engines(*machine);

    // COM ports: the serial port devices are registered here once they exist.

    // The PC's hardware description (processor values, physical memory) is handed to the Win32
    // layer here once it reads one.

    // Display devices: the display adapters DirectDraw enumerates are registered here once the
    // DirectDraw stand-in exists.

    state.driver = daq::system_driver() != nullptr;
    if (!state.driver)
        state.error = "the DSP manager driver did not start";
}

} // namespace

bool boot()
{
    Boot& boot = the_boot();
    std::lock_guard lock(boot.mutex);
    if (!boot.done) {
        boot.done = true;
        run(boot.state);
        if (!boot.state.error.empty())
            OutputDebugStringA(("pc: " + boot.state.error + "\n").c_str());
    }
    return boot.state.driver;
}

BootState boot_state()
{
    Boot& boot = the_boot();
    std::lock_guard lock(boot.mutex);
    return boot.state;
}

} // namespace pc
