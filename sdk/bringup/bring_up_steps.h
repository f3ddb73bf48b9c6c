// The bring-up's steps over one slot, each an init and, where it makes something, an exit; the
// table in bring_up.cpp runs them in order and the exits in reverse. Their bodies are grouped by
// what they work on: the bridges and the PLX (bridge_steps.cpp), the DSP and its shared blocks
// (dsp_steps.cpp), the chips (chip_steps.cpp), the displays (display_steps.cpp), and the DSP events,
// streamer, recorder and playback (stream_steps.cpp).
#pragma once

#include "platform/win32/windows.h"
#include "sdk/board/board_table.h"
#include "sdk/board/shared_layout.h"
#include "sdk/bringup/bring_up.h"
#include "sdk/bringup/pci_access.h"
#include "sdk/core/log.h"

namespace qmb::bringup::steps {

namespace lay = board::layout;
using core::kLevelError;
using core::kLevelInfo;

// The slot's EvtSigSM among its shared blocks.
inline constexpr int kEvtSigSmIndex = 3;

// What one step works on.
struct Context
{
    BoardBringUp& owner;
    int slot;
    core::DeviceRecord& bd;
    SlotState& s;
    core::DebugLog& log;
    ConfigSpace config() const { return ConfigSpace{s.plx_open}; }
    bool audio_only() const { return board::design_of(bd.type) == board::kDesignAudioOnly; }
    // Encoders that are not the audio-only board's, or a decoder: the PLX bridge and the chips.
    bool has_local_bus() const
    {
        return (bd.info.encoders.count > 0 &&
                (bd.info.encoders.flags[0] & QMB_ENCODER_FLAG_AUDIO_ONLY_BOARD) == 0) ||
               bd.info.decoders.count > 0;
    }
};

// A poll of a word the DSP writes, on the process clock: true once `done` holds.
template <typename Done> bool wait_for(Done done, DWORD interval_ms, DWORD limit_ms)
{
    const DWORD start = timeGetTime();
    for (;;) {
        if (done())
            return true;
        if (timeGetTime() - start >= limit_ms)
            return done();
        Sleep(interval_ms);
    }
}

// Display outputs the FPGA composes: the table row's monitor outputs (when they count as display
// outputs) and encoders, and the PC display path; the row's counts even where the description's
// differ.
inline int display_output_count(const board::BoardTableRow& row)
{
    return ((row.monitor_flags & 1) ? row.monitor_out : 0) + row.encoders + ((row.display_flags & 1) ? 1 : 0);
}

// The steps, in the order of kSteps (bring_up.cpp). An init returns 0, -1 after its error line,
// or a status; an exit releases what its init made and tests what exists, so that it runs after a
// failed bring-up as well as after a whole one.
int pci_init(Context& c);
void pci_exit(Context& c);
int identity_init(Context& c);
int bridge_init(Context& c);
int plx_init(Context& c);
void plx_exit(Context& c);
int latency_init(Context& c);
// The reset pulse on the upstream bridge's general-purpose outputs (the EEPROM step's last resort).
void pulse_bridge_outputs(Context& c);

int dsp_init(Context& c);
void dsp_exit(Context& c);
int shared_init(Context& c);
void shared_exit(Context& c);
int buffers_init(Context& c);
void buffers_exit(Context& c);
int start_init(Context& c);
void start_exit(Context& c);
int version_init(Context& c);
void version_exit(Context& c);

int fpga_init(Context& c);
int clock_init(Context& c);
int eeprom_init(Context& c);
int defaults_init(Context& c);
int vin_init(Context& c);
int chips_init(Context& c);
int encoder_parameters_init(Context& c);
void encoder_parameters_exit(Context& c);
int counts_init(Context& c);
int standard_init(Context& c);

int display_state_init(Context& c);
void display_state_exit(Context& c);
int display_init(Context& c);
void display_exit(Context& c);
int nothing_to_init(Context& c);
int pc_display_init(Context& c);
void pc_display_exit(Context& c);

int events_init(Context& c);
void events_exit(Context& c);
int recorder_init(Context& c);
void recorder_exit(Context& c);
int playback_init(Context& c);
void playback_exit(Context& c);

} // namespace qmb::bringup::steps
