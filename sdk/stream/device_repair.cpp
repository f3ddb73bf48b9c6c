#include "sdk/stream/device_repair.h"

#include <atomic>

#include "sdk/board/board_io.h"
#include "sdk/board/shared_layout.h"

namespace qmb::stream {

unsigned DeviceRepairContext::encoder_count() const
{
    const int count = record_.info.encoders.count;
    return count < 0 ? 0 : count > core::kEncoderChips ? core::kEncoderChips : static_cast<unsigned>(count);
}

namespace {

// Settings are read on the thread that takes packets while a client thread may set them: whole
// values, as the setters store them.
double load(const double& value)
{
    return std::atomic_ref<double>(const_cast<double&>(value)).load(std::memory_order_relaxed);
}

} // namespace

// The repair checks chip and channel against its own bounds; these stay inside the record anyway.
double DeviceRepairContext::record_parm(unsigned encoder, unsigned channel, int kind) const
{
    if (encoder >= static_cast<unsigned>(core::kEncoderChips) ||
        channel >= static_cast<unsigned>(core::kRecordChannels))
        return 0;
    return load(record_.record_parms[encoder][channel][kind]);
}

double DeviceRepairContext::motion_set_count(unsigned encoder, unsigned channel) const
{
    return record_parm(encoder, channel, core::kRecordParmMotionSetCount);
}

double DeviceRepairContext::motion_clear_count(unsigned encoder, unsigned channel) const
{
    return record_parm(encoder, channel, core::kRecordParmMotionClearCount);
}

int DeviceRepairContext::video_input(unsigned encoder, unsigned channel) const
{
    const double input = record_parm(encoder, channel, core::kRecordParmInput);
    return input >= 0 && input < 16 ? static_cast<int>(input) : -1;
}

bool DeviceRepairContext::audio_enabled(unsigned encoder, unsigned audio_channel) const
{
    if (encoder >= static_cast<unsigned>(core::kEncoderChips) ||
        audio_channel >= static_cast<unsigned>(core::kEncoderChannels))
        return false;
    return load(record_.encoder_parms[encoder][audio_channel][core::kEncoderParmAudioEnable]) != 0;
}

bool DeviceRepairContext::alarm_triggers(unsigned trigger_index) const
{
    return board::alarm_triggers(record_, shared_.load(board::layout::shared::kDinState), trigger_index);
}

void DeviceRepairContext::log(int level, const std::string& line) const
{
    log_.line(level, "%s", line.c_str());
}

} // namespace qmb::stream
