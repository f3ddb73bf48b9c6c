// The bring-up's display steps: the device's display state, the PC's display devices and the PC
// display path.
#include "sdk/bringup/bring_up_steps.h"

#include <memory>

#include "sdk/bringup/display_devices.h"

namespace qmb::bringup::steps {

// ---- Display state
// ---------------------------------------------------------------------------------------------

// Nothing routed yet, every output's scaler thresholds at 16, an empty FPGA shadow. Made before the
// FPGA's first register write, which the shadow then follows.
int display_state_init(Context& c)
{
    display::reset_display_state(c.s.display);
    return 0;
}

void display_state_exit(Context& c)
{
    c.s.display = display::DisplayState{};
}

// ---- 33. The PC's display devices ---------------------------------------------------------------

int display_init(Context& c)
{
    c.s.display_taken = true;
    c.bd.info.display.count = DisplayDevices::instance().acquire(c.log);
    return 0;
}

// Only a device that took a use drops one, so the devices go with the last board that had them.
void display_exit(Context& c)
{
    if (c.s.display_taken)
        DisplayDevices::instance().release();
    c.s.display_taken = false;
}

int nothing_to_init(Context&)
{
    return 0;
}

int pc_display_init(Context& c)
{
    if (c.audio_only() || (c.bd.info.display.flags & 1u) == 0)
        return 0;
    uint8_t* table = board::translate_dsp_address(
        c.s.sdram, c.s.memory.shared.load(lay::shared::kDisplayBlock), display::kFrameTableBytes, c.log);
    if (table == nullptr)
        return -1;
    SlotState& s = c.s;
    c.s.pc_display = std::make_unique<display::DeviceDisplay>(
        c.slot, c.s.memory.shared, table, *c.s.mailbox, c.s.plx_open ? &c.s.plx : nullptr, c.log,
        c.s.callbacks,
        [&s] {
            return s.memory.command.load(lay::command::kFieldHeight) == 240 ? QMB_STANDARD_NTSC
                                                                            : QMB_STANDARD_PAL;
        },
        c.s.display.display_page_windows, c.s.display_taken ? &DisplayDevices::instance() : nullptr);
    c.s.event_host.display.store(c.s.pc_display.get());
    return 0;
}

void pc_display_exit(Context& c)
{
    c.s.event_host.display.store(nullptr);
    c.s.pc_display.reset();
}

} // namespace qmb::bringup::steps
