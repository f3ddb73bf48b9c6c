// Registering the device's nine DSP events with the DSP manager and the firmware at the end of the
// bring-up, and removing them first at cleanup. In polled mode there are no events to register;
// the firmware is still told to destroy them at removal.
#pragma once

#include <cstdint>

#include "platform/win32/windows.h"
#include "sdk/board/mailbox.h"
#include "sdk/core/log.h"
#include "sdk/stream/events.h"

namespace qmb::stream {

// The DSP manager's events of the device's DSP (dspmanEventCreate/Destroy in the library).
class DspEventApi
{
public:
    virtual ~DspEventApi() = default;
    // A named event bound to `os_event`, synchronisation kind 2. DSP manager status; 0 success.
    virtual uint32_t create(const char* name, HANDLE os_event, uint32_t* event) = 0;
    virtual uint32_t destroy(uint32_t event) = 0;
};

// The device's events; zero where there is none. Removal clears what it released.
struct DeviceEvents
{
    HANDLE os[kEventCount] = {};
    uint32_t dsp[kEventCount] = {};
};

// 0, or -1 with its error line when an event cannot be made or registered or the firmware does
// not acknowledge the create request; what was made stays in `events` for the removal. The
// self-test that follows only writes lines.
int register_events(int slot, bool polled, DeviceEvents& events, board::Mailbox& mailbox, DspEventApi& api,
                    core::DebugLog& log);

// Tells the firmware (when its command block is known) and releases every event. The streamer
// must be gone first.
void remove_events(DeviceEvents& events, board::Mailbox* mailbox, DspEventApi& api, core::DebugLog& log);

} // namespace qmb::stream
