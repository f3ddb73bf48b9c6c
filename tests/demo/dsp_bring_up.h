// The DSP manager path of a board on the default machine: the driver HLKDAQ runs in this process,
// the host library attaches to it, opens the first DSP, creates a shared memory and an event,
// loads the stand-in DSP executable and starts it; the simulated firmware boots from the
// parameters the load wrote and signals the host's event.
#pragma once

#include <cstdint>
#include <string>

namespace demo {

struct DspBringUpResult
{
    std::string error; // empty on success
    uint32_t dsp_count = 0;
    uint32_t clock_freq = 0;      // as the firmware read it from the loaded image
    uint32_t number_of_nodes = 0; // likewise
    bool event_seen = false;
};

DspBringUpResult bring_up_first_dsp(const char* image_path);

} // namespace demo
