// Encoder control: parameter sets that reach the chips, the motion mask and the watermark, and
// starting and stopping the encoders (the audio engine on the audio-only board) through the DSP.
// What it needs of the board is the small interface below, so the logic runs against a fake in
// tests and against the mailbox and the chips' command channel in the library.
//
// A start notes its time as a stop does: the chips take no command within 1500 ms of either, and a
// start that did not note it let the next parameter set reach a chip still starting.
#pragma once

#include <cstdint>
#include <vector>

#include "sdk/core/log.h"
#include "sdk/stream/encoder_parameters.h"

namespace qmb::stream {

inline constexpr int kAudioStartTimeoutMs = 9000;
inline constexpr int kAudioStopTimeoutMs = 1000;

class EncoderBoard
{
public:
    virtual ~EncoderBoard() = default;
    // One command to an encoder chip through the DSP (0, -9022, ...).
    virtual int chip_command(int encoder, const std::vector<uint16_t>& words) = 0;
    virtual uint32_t running_mask() = 0; // EncSM word 0
    virtual bool audio_running() = 0;    // NEBAudioSM's running flag (audio-only board)
    // A mailbox exchange with commandArgument: 0 on the acknowledgement, -9022 after `timeout_ms`.
    virtual int exchange(uint32_t command_word, uint32_t command, uint32_t argument, int timeout_ms) = 0;
    virtual int command_timeout_ms() = 0; // -1: no limit
    virtual void set_dsp_clock() = 0;     // and note the time (the ring's clock refresh counts from it)
    virtual void note_start_stop(int encoder) = 0;
    virtual bool has_encode_buffer() = 0;
    virtual int sequence_channels(int encoder) = 0; // channels in the encoder's input sequence
    virtual void write_neb(uint32_t byte_offset, uint32_t value) = 0;
    virtual uint32_t read_neb(uint32_t byte_offset) = 0;
    virtual uint32_t now_ms() = 0;
    virtual void sleep_ms(uint32_t ms) = 0;
};

class EncoderControl
{
public:
    EncoderControl(EncoderBoard& board, EncoderParameters& parameters, core::DebugLog& log)
        : board_(board), parameters_(parameters), log_(log)
    {
    }

    int set_parm(int encoder, int channel, unsigned kind, double value);
    int get_parm(int encoder, int channel, unsigned kind, double* value) const;
    int set_mask(int encoder, int channel, const uint8_t* mask);
    int watermark(int encoder, int on, unsigned level, const uint8_t* value);
    int start(int encoder);
    int stop(int encoder); // -1: every encoder

private:
    bool running(int encoder);
    void send(int encoder, int channel, const ParmPlan& plan);
    // Polls `done` every millisecond up to `timeout_ms` (-1: no limit); `each` runs at every poll.
    bool wait_for(int timeout_ms, const auto& done, const auto& each);
    int start_audio();
    int stop_audio();

    EncoderBoard& board_;
    EncoderParameters& parameters_;
    core::DebugLog& log_;
};

} // namespace qmb::stream
