// The encoder packet ring: the DSP hands every compressed packet to the host through 1024
// descriptors in EncSM and the packet bytes in the data buffer EncDMA (the audio-only board keeps
// 16 audio slots in NEBAudioSM instead). Every packet taken goes through the header repair (or
// the audio header synthesis) first.
//
// Everything the DSP wrote is checked before use: the count of waiting packets against the ring,
// each entry's address and length against EncDMA and its chip against the encoders, the audio
// ring's moduli, indices and packet length against the slots. A bad value refuses the packet with
// -9033 and a line; nothing is read or written outside the blocks.
//
// An entry is released to the DSP (the consumed count and the command block's consumedPackets)
// only after its bytes were copied or handed to the packet function: the DSP may reuse the space
// at once. One taker at a time: a taker claims the next entry under the ring's lock, where the
// record mask is checked too (so a client's Copy never claims while the recorder owns the
// stream), uses it without the lock and releases it under the lock again. The lock is never held
// while a packet is in use: the packet function (the recorder's drain, and the client functions
// the recorder calls from it) may call any export, record start and stop included, and a client
// thread's record start or stop never waits for a packet function to return. The taker's thread
// is known: from inside its packet function a second take of the same ring is refused (-9032)
// rather than waiting for itself, and so is the device's cleanup, which would free the ring under
// the packet in hand.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "common/packet/header_repair.h"
#include "sdk/board/dsp_memory.h"
#include "sdk/core/log.h"

namespace qmb::stream {

inline constexpr uint32_t kRingEntries = 1024;
inline constexpr uint32_t kLargestBoardPacket = 1'048'544;
inline constexpr uint32_t kClockRefreshMs = 5000;

struct EncoderRingMemory
{
    board::WordBlock enc_sm;  // EncSM
    board::WordBlock command; // the command block (consumedPackets)
    uint8_t* enc_dma = nullptr;
    uint32_t enc_dma_physical = 0; // as the DSP sees it
    uint32_t enc_dma_size = 0;
    board::WordBlock neb; // NEBAudioSM, on the audio-only board
    bool audio_only = false;
};

// What the ring asks of its device.
class RingDevice
{
public:
    virtual ~RingDevice() = default;
    virtual int command_timeout_ms() = 0; // -1: no limit
    virtual void set_clock() = 0;         // the DSP clock from the PC's time
};

// The packet function of QMB_Encoder_Proc: (user, -1, chip, packet, length).
using PacketFunction = int (*)(void* user, int kind, int chip, void* packet, int length);

class EncoderRing
{
public:
    EncoderRing(int device, EncoderRingMemory memory, core::DebugLog& log, packet::RepairState& repair_state,
                const packet::RepairContext& repair, RingDevice& owner);

    // QMB_Encoder_Check: the running mask (flag) and the packets waiting. 0 or -9033.
    int check(int* running, int* waiting);
    // QMB_Encoder_Copy: -9043 while an encoder records, -9032 when nothing runs and nothing waits,
    // -9022 when nothing arrives within the command time-out, the repair's status, or 0 with the
    // packet (at most kLargestBoardPacket bytes) in `destination`.
    int copy(int* chip, unsigned* length, void* destination);
    // QMB_Encoder_Proc: the packet function's result, a negative status as for copy (no record
    // check: this is how the streamer drains the ring into the recorder).
    int proc(PacketFunction function, void* user);

    // The encoders that record; set under the ring's lock, so every claim after it sees the new
    // mask (a Copy that claimed its packet before finishes it, as if it had come a moment earlier).
    void set_record_mask(uint32_t mask);
    uint32_t record_mask() const { return record_mask_.load(); }
    uint32_t consumed() const { return consumed_.load(); }
    // The calling thread holds the next packet: it runs the packet function of its Proc.
    bool held_by_calling_thread() const { return taker_.load() == std::this_thread::get_id(); }
    // The DSP clock was set elsewhere (an encoder or audio start): the refresh counts from now.
    void note_clock_set();

private:
    struct Taken
    {
        uint8_t* packet = nullptr;
        uint32_t length = 0;
        unsigned chip = 0;
    };
    int check_locked(int* running, int* waiting);
    // Waits for a packet and for the other taker to finish, claims the packet under the lock and
    // uses it outside; `chip` (Copy) gets the entry's chip before the repair.
    int take(bool from_copy, int* chip, const std::function<int(const Taken&)>& use);
    int take_video(const std::function<int(const Taken&)>& use, bool from_copy, int* chip);
    int take_audio(const std::function<int(const Taken&)>& use);
    // Ends the claim: the entry (or audio slot) goes back to the DSP.
    void release_video();
    void release_audio(uint32_t next_read);
    int audio_layout(uint32_t* slots, uint32_t* channels, uint32_t* write, uint32_t* read, uint32_t* length);

    const int device_;
    const EncoderRingMemory memory_;
    core::DebugLog& log_;
    packet::RepairState& repair_state_;
    const packet::RepairContext& repair_;
    RingDevice& owner_;
    std::mutex lock_;
    bool claimed_ = false; // a taker holds the next entry (under lock_)
    std::atomic<std::thread::id> taker_{};
    std::atomic<uint32_t> consumed_{0};
    std::atomic<uint32_t> record_mask_{0};
    uint32_t last_clock_ms_;
};

} // namespace qmb::stream
