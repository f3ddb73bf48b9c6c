// The decoder ring: the host places packets for the board's decoder in the decode data buffer
// DecDMA and describes each in one of the 256 slots of DecSM; the DSP takes them in order.
//
// Ownership of the words: the host writes w, the offsets and the lengths; the DSP writes r and
// the running state. r is the slot the DSP takes next (the one it is taking): the slots before it
// were taken and their room is free again. Filled slots = (w - r) & 0xFF, the slots not yet taken,
// full at 255; an empty ring has r = w. offset[w] always holds where the next packet goes (just
// past the last one) unless it must wrap to 0. A flush keeps slot r, which the DSP may be reading,
// and the DSP still takes it.
//
// What the DSP writes is not trusted: r is masked to a slot number before it indexes anything,
// and an offset outside DecDMA never lets a packet be placed. The host writes r itself only while
// the decoder is stopped (start stops a running decoder first), and a flush pauses the decoder
// around its move of w, so a DSP that advances r meanwhile can never leave w behind r (which
// would present 255 stale slots as a full ring).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

#include "sdk/board/dsp_memory.h"
#include "sdk/board/mailbox.h"
#include "sdk/core/log.h"

namespace qmb::stream {

inline constexpr uint32_t kDecoderSlots = 256;
inline constexpr uint32_t kDecoderTrailer = 32; // zero bytes after each packet
// The decoderCommand codes.
inline constexpr uint32_t kDecoderStart = 1, kDecoderStop = 2, DSP_CMD_DECODER_MODE = 4;
inline constexpr int kModePause = 128;
inline constexpr int kModeNormal = 256;

// Whether a packet of `length` bytes fits now, from the filled count, the offset d of the slot
// the DSP reads and the offset e of the next slot: 0, or -9008.
int decoder_room(uint32_t filled, uint32_t d, uint32_t e, uint64_t length, uint32_t buffer_size);
// Where that packet goes: e, or 0 when it would pass the end of the buffer.
uint32_t decoder_place(uint32_t e, uint64_t length, uint32_t buffer_size);
// The trick-play codes the board takes.
bool decoder_mode_code_valid(int code);
// A decoder parameter value (the coding mode 0-4) as the chip command takes it, a signed 16-bit
// value: 0 with *word, or -9007.
int decoder_parm_word(double value, uint16_t* word);

struct DecoderRingMemory
{
    board::WordBlock dec_sm;
    uint8_t* dec_dma = nullptr;
    uint32_t dec_dma_size = 0;
    uint32_t dec_dma_physical = 0; // 0: the device has no decode buffer
};

class DecoderRing
{
public:
    // `command_timeout` answers the device's command time-out (ms, -1 no limit) at each wait.
    DecoderRing(int device, DecoderRingMemory memory, board::Mailbox& mailbox, core::DebugLog& log,
                std::function<int()> command_timeout);

    // QMB_Decoder_Check: stores the running state and filled count; 0 or -9008. `read_limit`
    // (0-255) stands for the DSP's read index: the feed of playback reckons its room only up to
    // the slot whose position it has reported.
    int check(unsigned* state, int* filled, uint64_t length, int read_limit = -1) const;
    // QMB_Decoder_Copy: 0, -9032 (not running), -9022 (no room within the time-out).
    int copy(uint64_t length, const void* data, int read_limit = -1);
    // Whether a packet of `length` bytes can ever fit (into an empty ring).
    bool fits_buffer(uint64_t length) const { return length + kDecoderTrailer <= memory_.dec_dma_size; }
    // QMB_Decoder_Start: 0, -9017 (no decode buffer), -9022.
    int start();
    int stop();
    // QMB_Decoder_Flush: every slot after the one the DSP takes is dropped. 0 with the read index
    // the flush kept in *kept (when given), or the failure of the pause around it (then nothing is
    // dropped).
    int flush(uint32_t* kept = nullptr);
    // QMB_Decoder_Mode: 0, -9007, -9022.
    int mode(int code);

    uint32_t state() const;
    uint32_t read_index() const;  // masked to a slot
    uint32_t write_index() const; // masked to a slot
    // The packet of slot i as placed (its length without the trailer), null when the slot's words
    // do not describe bytes inside DecDMA.
    const uint8_t* slot_packet(uint32_t slot, uint32_t* length) const;
    // Run when a start is about to reset the ring, with the decoder stopped and the ring's words
    // still as they were (playback takes back what it fed and was not shown, and restarts its play
    // position report).
    void set_start_listener(std::function<void()> listener) { start_listener_ = std::move(listener); }
    bool has_buffer() const { return memory_.dec_dma_physical != 0 && memory_.dec_dma != nullptr; }

private:
    int exchange(uint32_t command, uint32_t argument, const char* timeout_line);

    [[maybe_unused]] const int device_; // the slot, for the debugger
    const DecoderRingMemory memory_;
    board::Mailbox& mailbox_;
    core::DebugLog& log_;
    const std::function<int()> command_timeout_;
    std::function<void()> start_listener_;
    std::mutex mode_lock_; // the mode in force and the flush's pause around it
    int mode_in_force_ = kModeNormal;
};

} // namespace qmb::stream
