#include "pc/pc.h"

#include <exception>
#include <mutex>

#include "driver/host/driver_host.h"
#include "platform/ddraw/display_config.h"
#include "platform/ddraw/x11_presenter.h"
#include "platform/win32/debug_output.h"
#include "platform/win32/pc_hardware.h"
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

    // The serial ports, the processor's registry values and the physical memory, then the
    // display devices DirectDraw enumerates: all from the same description, so every process
    // on the machine sees the same PC.
    win32::pc_hardware::install(*machine);
    if (!ddraw::install_display_config(display_config_of(machine->description().display)))
        state.error = "the display devices of the machine description cannot be shown";
    else
        ddraw::start_x11_presenter(); // the overlay made visible on an X screen, when there is one

    state.driver = daq::system_driver() != nullptr;
    if (!state.driver)
        state.error = "the DSP manager driver did not start";
}

} // namespace

ddraw::DisplayConfig display_config_of(const vboard::DisplayDescription& display)
{
    ddraw::DisplayDevice device;
    device.width = display.width;
    device.height = display.height;
    // The description's parser accepts only the names the stand-in knows.
    device.format = ddraw::display_format_from_name(display.format).value_or(ddraw::DisplayFormat::rgb32);
    device.overlay = display.overlay;
    return ddraw::DisplayConfig{std::vector<ddraw::DisplayDevice>(display.count, device)};
}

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
