// The virtual PC of the process: what a Windows PC has in place once it has started with its
// drivers, before any application loads the board SDK. boot() builds the machine that
// QMB_MACHINE describes, gives every board its behaviour (DSP registers, firmware lower and upper
// level, PLX bridge registers, encoder chips, I2C devices) and starts the DSP manager driver
// HLKDAQ, so that "\\.\TalvoDAQ" opens; it registers the serial ports, the processor's and
// memory's description and the display devices of the machine description. The board SDK library calls it
// when it is loaded; tests that build a machine of their own call the same installers on it instead.
#pragma once

#include <cstddef>
#include <string>

#include "platform/ddraw/display_config.h"
#include "vboard/description.h"

namespace pc {

struct BootState
{
    bool machine = false; // the machine description was read and the machine built
    size_t boards = 0;    // boards on the machine, each with its behaviour installed
    bool driver = false;  // HLKDAQ loaded and its control device registered
    std::string error;    // why the machine or the driver is missing
};

// Boots once per process; later calls (from any thread) wait for the first and return its
// result. True when the driver runs.
bool boot();
// What the boot did; all false before the first boot().
BootState boot_state();

// The DirectDraw devices of the description's `display` line.
ddraw::DisplayConfig display_config_of(const vboard::DisplayDescription& display);

} // namespace pc
