/*
 * Adapts one device slot to stream::EncoderBoard by forwarding each call to the slot's record,
 * state and log. It holds these by reference, so they must outlive it. Chip commands go to
 * at204x_rx_fifo, the running mask and NEBAudioSM words are read from shared-memory blocks as
 * 32-bit words, and exchanges go through the slot's mailbox. The time that note_start_stop stores
 * is the time at204x_rx_fifo measures its command spacing from.
 */
#include "sdk/bringup/encoder_board.h"

#include "platform/win32/clock.h"
#include "sdk/board/board_clock.h"
#include "sdk/board/shared_layout.h"
#include "sdk/bringup/encoder_chips.h"

namespace qmb::bringup {

namespace {
namespace lay = board::layout;
// Indexes into state_.shared_address: EncSM is block 1 and NEBAudioSM is block 4.
constexpr int kEncSmBlock = 1;
constexpr int kNebBlock = 4;
} // namespace

bool encoder_in_range(const core::DeviceRecord& record, int encoder)
{
    // Both limits apply: with two encoders recorded, encoder 2 is refused whatever the chip limit
    // is.
    return encoder >= 0 && encoder < record.info.encoders.count && encoder < stream::kEncoderChips;
}

int SlotEncoderBoard::chip_command(int encoder, const std::vector<uint16_t>& words)
{
    return at204x_rx_fifo(slot_, record_, state_, encoder, words.data(), int(words.size()), log_);
}

uint32_t SlotEncoderBoard::running_mask()
{
    return board::WordBlock(state_.shared_address[kEncSmBlock], lay::kEncSmSize).load(lay::enc::kRunning / 4);
}

bool SlotEncoderBoard::audio_running()
{
    return read_neb(lay::neb::kRunning) != 0;
}

int SlotEncoderBoard::exchange(uint32_t command_word, uint32_t command, uint32_t argument, int timeout_ms)
{
    // With no mailbox, the caller gets the same code as for a command the board never answered.
    if (!state_.mailbox)
        return QMB_ERR_TIMEOUT;
    return state_.mailbox->exchange(
        command_word, command,
        [&](const board::WordBlock& cb) { cb.store(lay::command::commandArgument, argument); }, timeout_ms,
        board::Pause::sleep);
}

int SlotEncoderBoard::command_timeout_ms()
{
    return record_.command_timeout_ms;
}

void SlotEncoderBoard::set_dsp_clock()
{
    board::set_dsp_clock(state_.memory.clock, log_);
    if (state_.ring)
        state_.ring->note_clock_set();
}

void SlotEncoderBoard::note_start_stop(int encoder)
{
    state_.encoder_start_stop_ms[encoder].store(timeGetTime());
}

bool SlotEncoderBoard::has_encode_buffer()
{
    return state_.enc.address != nullptr;
}

// The page sequence builder records the channels each encoder's sequence uses in the display
// state; the start reads that one record, so a client's QMB_Encoder_SetSequence is what it sees.
int SlotEncoderBoard::sequence_channels(int encoder)
{
    return state_.display.channels_in_use[size_t(encoder)];
}

void SlotEncoderBoard::write_neb(uint32_t byte_offset, uint32_t value)
{
    // Byte offsets become word indexes: offset 8 writes word 2, and an offset that is not a
    // multiple of 4 rounds down to the word holding it.
    board::WordBlock(state_.shared_address[kNebBlock], lay::kNebAudioSmSize).store(byte_offset / 4, value);
}

uint32_t SlotEncoderBoard::read_neb(uint32_t byte_offset)
{
    return board::WordBlock(state_.shared_address[kNebBlock], lay::kNebAudioSmSize).load(byte_offset / 4);
}

uint32_t SlotEncoderBoard::now_ms()
{
    return timeGetTime();
}

void SlotEncoderBoard::sleep_ms(uint32_t ms)
{
    Sleep(ms);
}

} // namespace qmb::bringup
