// A device slot as encoder control sees the board: the chips' command channel, the running mask
// in EncSM, the mailbox, the DSP clock and the audio-only board's NEBAudioSM.
#pragma once

#include "sdk/bringup/bring_up.h"
#include "sdk/stream/encoder_control.h"

namespace qmb::bringup {

class SlotEncoderBoard : public stream::EncoderBoard
{
public:
    SlotEncoderBoard(int slot, core::DeviceRecord& record, SlotState& state, core::DebugLog& log)
        : slot_(slot), record_(record), state_(state), log_(log)
    {
    }

    int chip_command(int encoder, const std::vector<uint16_t>& words) override;
    uint32_t running_mask() override;
    bool audio_running() override;
    int exchange(uint32_t command_word, uint32_t command, uint32_t argument, int timeout_ms) override;
    int command_timeout_ms() override;
    void set_dsp_clock() override;
    void note_start_stop(int encoder) override;
    bool has_encode_buffer() override;
    int sequence_channels(int encoder) override;
    void write_neb(uint32_t byte_offset, uint32_t value) override;
    uint32_t read_neb(uint32_t byte_offset) override;
    uint32_t now_ms() override;
    void sleep_ms(uint32_t ms) override;

private:
    const int slot_;
    core::DeviceRecord& record_;
    SlotState& state_;
    core::DebugLog& log_;
};

// The encoder argument of an export: 0 to the board's encoder count - 1.
bool encoder_in_range(const core::DeviceRecord& record, int encoder);

} // namespace qmb::bringup
