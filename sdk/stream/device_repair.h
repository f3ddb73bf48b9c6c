// The header repair's view of a device that is up: its channel settings from the device record
// (record parameters for motion counts and input, encoder parameters for audio enable), the alarm
// trigger tables against the alarm input word the DSP publishes, and the device's debug log.
#pragma once

#include "common/packet/header_repair.h"
#include "sdk/board/dsp_memory.h"
#include "sdk/core/device_table.h"
#include "sdk/core/log.h"

namespace qmb::stream {

class DeviceRepairContext : public packet::RepairContext
{
public:
    DeviceRepairContext(int device, const core::DeviceRecord& record, board::WordBlock shared,
                        core::DebugLog& log)
        : device_(device), record_(record), shared_(shared), log_(log)
    {
    }

    long device() const override { return device_; }
    unsigned encoder_count() const override;
    double motion_set_count(unsigned encoder, unsigned channel) const override;
    double motion_clear_count(unsigned encoder, unsigned channel) const override;
    int video_input(unsigned encoder, unsigned channel) const override;
    bool audio_enabled(unsigned encoder, unsigned audio_channel) const override;
    bool alarm_triggers(unsigned trigger_index) const override;
    void log(int level, const std::string& line) const override;

private:
    double record_parm(unsigned encoder, unsigned channel, int kind) const;

    const int device_;
    const core::DeviceRecord& record_;
    const board::WordBlock shared_;
    core::DebugLog& log_;
};

} // namespace qmb::stream
