/*
 * Check reads w, r and their offsets from DecSM and asks decoder_room whether a packet fits; copy
 * polls that until room appears or the time-out passes, then lays the packet out with
 * decoder_place and publishes the slot by storing w last. Start, stop and mode travel through the
 * mailbox as decoderCommand codes, and flush pauses a running decoder under mode_lock_, pulls w
 * back to r + 1 and restores the mode in force.
 */
#include "sdk/stream/decoder_ring.h"

#include <cmath>
#include <cstring>

#include "platform/win32/windows.h"
#include "qmb/QMBAPI.h"
#include "sdk/board/shared_layout.h"

namespace qmb::stream {

namespace dec = board::layout::dec;
namespace cmd = board::layout::command;

namespace {

// Slot indexes wrap with this mask, 255, because kDecoderSlots is a power of two.
constexpr uint32_t kSlotMask = kDecoderSlots - 1;
constexpr uint32_t word_of(uint32_t byte)
{
    return byte / 4;
}

} // namespace

int decoder_room(uint32_t filled, uint32_t d, uint32_t e, uint64_t length, uint32_t buffer_size)
{
    const uint64_t need = length + kDecoderTrailer;
    if (filled >= kDecoderSlots - 1)
        return QMB_ERR_FULL;
    // An empty ring needs only the whole buffer to be large enough, because decoder_place moves
    // the packet to 0 when it would pass the end.
    if (filled == 0)
        return need <= buffer_size ? 0 : QMB_ERR_FULL;
    // Offsets past the buffer describe no room at all (a damaged ring, never a write outside).
    if (d > buffer_size || e > buffer_size)
        return QMB_ERR_FULL;
    // The writer is behind the reader: buffer 1000, d 600, e 100, length 400 needs 432, under the
    // 500-byte gap, so it fits at 100; the strict < keeps its end short of d.
    if (e < d)
        return need < uint64_t(d - e) ? 0 : QMB_ERR_FULL;
    // Otherwise it fits at e before the end or wraps to 0 ahead of d: buffer 1000, d 300, e 900,
    // length 100 needs 132, too much for the 100 at the tail but under 300, so it goes at 0.
    return need < uint64_t(buffer_size - e) || need < d ? 0 : QMB_ERR_FULL;
}

uint32_t decoder_place(uint32_t e, uint64_t length, uint32_t buffer_size)
{
    return uint64_t(e) + length + kDecoderTrailer > buffer_size ? 0 : e;
}

bool decoder_mode_code_valid(int code)
{
    switch (code) {
    case 96:
    case 128:
    case 256:
    case 289:
    case 290:
    case 321:
    case 322:
    case 512:
        return true;
    default:
        return false;
    }
}

// Checking the range before the cast keeps the double-to-int16 conversion defined; 3.9 becomes 3,
// and -0.5 truncates to 0 and is accepted.
int decoder_parm_word(double value, uint16_t* word)
{
    // The chip takes a signed 16-bit word: -1 is -1 (refused), not 0xFFFF, and 65,536 is not 0.
    if (!(value >= -32768.0 && value < 32768.0))
        return QMB_ERR_VALUE;
    const auto v = static_cast<int16_t>(std::trunc(value));
    if (v < 0 || v > 4)
        return QMB_ERR_VALUE;
    *word = static_cast<uint16_t>(v);
    return 0;
}

DecoderRing::DecoderRing(int device, DecoderRingMemory memory, board::Mailbox& mailbox, core::DebugLog& log,
                         std::function<int()> command_timeout)
    : device_(device), memory_(memory), mailbox_(mailbox), log_(log),
      command_timeout_(std::move(command_timeout))
{
}

uint32_t DecoderRing::state() const
{
    return memory_.dec_sm.load(word_of(dec::kRunning));
}

uint32_t DecoderRing::read_index() const
{
    return memory_.dec_sm.load(word_of(dec::kRead)) & kSlotMask;
}

uint32_t DecoderRing::write_index() const
{
    return memory_.dec_sm.load(word_of(dec::kWrite)) & kSlotMask;
}

// A read_limit of 300 is masked to slot 44; with w 3 and r 250, filled is (3 - 250) & 255 = 9.
int DecoderRing::check(unsigned* state, int* filled, uint64_t length, int read_limit) const
{
    if (!state || !filled)
        return QMB_ERR_NULL_POINTER;
    const uint32_t w = write_index();
    const uint32_t r = read_limit >= 0 ? uint32_t(read_limit) & kSlotMask : read_index();
    *state = this->state();
    *filled = int((w - r) & kSlotMask);
    const uint32_t d = memory_.dec_sm.load(word_of(dec::kOffsets) + r);
    const uint32_t e = memory_.dec_sm.load(word_of(dec::kOffsets) + w);
    return decoder_room(uint32_t(*filled), d, e, length, memory_.dec_dma_size);
}

int DecoderRing::copy(uint64_t length, const void* data, int read_limit)
{
    if (!data)
        return QMB_ERR_NULL_POINTER;
    // Without a time-out callback the wait is 1000 ms; a negative time-out waits with no limit,
    // and the unsigned difference of timeGetTime stays right across its wrap.
    const int timeout = command_timeout_ ? command_timeout_() : 1000;
    const DWORD started = timeGetTime();
    for (;;) {
        unsigned state = 0;
        int filled = 0;
        const int room = check(&state, &filled, length, read_limit);
        // A stopped decoder is reported before room is looked at, so it fails even when the packet
        // would fit.
        if (state == 0)
            return QMB_ERR_RUN_STATE;
        if (room == 0)
            break;
        if (timeout >= 0 && timeGetTime() - started > DWORD(timeout)) {
            log_.line(core::kLevelError, "timeout Decoder Copy\n");
            return QMB_ERR_TIMEOUT;
        }
        Sleep(1);
    }
    const uint32_t w = write_index();
    const uint32_t pos =
        decoder_place(memory_.dec_sm.load(word_of(dec::kOffsets) + w), length, memory_.dec_dma_size);
    // Room was found for it, so pos + length + 32 lies inside DecDMA.
    std::memcpy(memory_.dec_dma + pos, data, size_t(length));
    std::memset(memory_.dec_dma + pos + length, 0, kDecoderTrailer);
    // With pos 0 and length 100, end is 132, which offset[next] holds as the place for the
    // following packet.
    const uint32_t end = pos + uint32_t(length) + kDecoderTrailer;
    // offset[w] is rewritten because decoder_place may have moved the packet to 0.
    memory_.dec_sm.store(word_of(dec::kOffsets) + w, pos);
    memory_.dec_sm.store(word_of(dec::kLengths) + w, uint32_t(length) + kDecoderTrailer);
    const uint32_t next = (w + 1) & kSlotMask;
    memory_.dec_sm.store(word_of(dec::kOffsets) + next, end);
    // w last, with release order: the DSP sees the slot's words and bytes with it.
    memory_.dec_sm.store(word_of(dec::kWrite), next);
    return 0;
}

int DecoderRing::exchange(uint32_t command, uint32_t argument, const char* timeout_line)
{
    const int status = mailbox_.command(cmd::decoderCommand, command, [&](const board::WordBlock& block) {
        block.store(cmd::commandArgument, argument);
    });
    if (status == QMB_ERR_TIMEOUT)
        log_.line(core::kLevelError, "%s", timeout_line);
    return status;
}

int DecoderRing::start()
{
    if (!has_buffer())
        return QMB_ERR_NULL_POINTER;
    // The host writes r only while the DSP's decoder is stopped.
    if (state() != 0) {
        const int stopped = stop();
        if (stopped != 0)
            return stopped;
    }
    // The listener runs after any needed stop succeeded and before r, w and offset[0] are reset,
    // so it still sees the old ring; a failed stop returns its status with the ring untouched.
    if (start_listener_)
        start_listener_();
    memory_.dec_sm.store(word_of(dec::kRead), 0);
    memory_.dec_sm.store(word_of(dec::kWrite), 0);
    memory_.dec_sm.store(word_of(dec::kOffsets), 0);
    return exchange(kDecoderStart, 0, "timeout Decoder Start\n");
}

int DecoderRing::stop()
{
    return exchange(kDecoderStop, 0, "timeout Decoder Stop\n");
}

int DecoderRing::mode(int code)
{
    // An invalid code is refused before the lock and the mailbox; mode_in_force_ changes only on
    // success, because flush restores it.
    if (!decoder_mode_code_valid(code))
        return QMB_ERR_VALUE;
    std::lock_guard lock(mode_lock_);
    const int status = exchange(DSP_CMD_DECODER_MODE, uint32_t(code), "timeout Trick Mode\n");
    if (status == 0)
        mode_in_force_ = code;
    return status;
}

int DecoderRing::flush(uint32_t* kept)
{
    std::lock_guard lock(mode_lock_);
    // A running DSP may move r between our read and our write of w; paused, it cannot.
    const bool running = state() != 0;
    if (running) {
        const int paused = exchange(DSP_CMD_DECODER_MODE, kModePause, "timeout Trick Mode\n");
        if (paused != 0)
            return paused;
    }
    const uint32_t r = read_index();
    // With r 10 and w 20, w becomes 11, leaving only slot 10 filled; an empty ring with w equal to
    // r is left alone.
    if (write_index() != r)
        memory_.dec_sm.store(word_of(dec::kWrite), (r + 1) & kSlotMask);
    if (kept)
        *kept = r;
    // A pause already in force stays, and a stopped decoder gets no mode command at all.
    if (running && mode_in_force_ != kModePause)
        return exchange(DSP_CMD_DECODER_MODE, uint32_t(mode_in_force_), "timeout Trick Mode\n");
    return 0;
}

const uint8_t* DecoderRing::slot_packet(uint32_t slot, uint32_t* length) const
{
    slot &= kSlotMask;
    const uint32_t offset = memory_.dec_sm.load(word_of(dec::kOffsets) + slot);
    const uint32_t bytes = memory_.dec_sm.load(word_of(dec::kLengths) + slot);
    // The 64-bit sum keeps a large offset from wrapping past the bounds check; fewer than 32 bytes
    // could not hold the trailer.
    if (!memory_.dec_dma || bytes < kDecoderTrailer || uint64_t(offset) + bytes > memory_.dec_dma_size)
        return nullptr;
    if (length)
        *length = bytes - kDecoderTrailer;
    return memory_.dec_dma + offset;
}

} // namespace qmb::stream
